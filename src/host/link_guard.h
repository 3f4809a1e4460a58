// Links below the installation folder: a junction or symbolic link there could send the
// install run's writes, or the remover's deletions, somewhere else, so each one met is judged.
#pragma once

#include <stdint.h>

#include "package/format.h"

// The relative folder, with its trailing backslash, that the last check found free of
// links; entries of one folder follow each other, so its components are not asked again.
struct CheckedFolder {
    char16_t name[PATH_ROOM];
    uint32_t length;
};

// Whether path names a link (a name surrogate: junction, symbolic link). folder: path is a
// folder on the way to the entry's name, not that name itself. The install run's makes such
// a folder that is missing first: a folder just made is none.
typedef bool (*IsLinkFn)(const char16_t* path, bool folder);

// path holds the folder and then, at rel, an entry's relative name. Asks isLink about
// each component of rel in turn (the folder itself and its parents never), skipping
// those of checked and, unless askName, the entry's own name after its last backslash,
// and returns true at the first link. Otherwise checked becomes the entry's folder.
// rel is changed during the call and restored.
bool HasLinkBelow(const char16_t* path, char16_t* rel, CheckedFolder* checked, IsLinkFn isLink, bool askName);

// Whether path lies below folder: folder is its beginning, the case of the letters A to Z
// aside, and ends on a backslash of path (or with one of its own). Both are final paths
// as the system resolves them, so other letters compare exactly.
bool LiesBelow(const char16_t* path, const char16_t* folder);

// An existing file of the installation is moved aside, in its own folder, to its name with
// ".tmp" and a letter, until the run succeeded; a run that dies leaves it. Whether name is
// entry's name in that form (the case of A to Z aside): the next run and the remover
// delete such names, and no others.
bool IsAsideOf(const char16_t* name, const char16_t* entry);
