// Two versions' lists of entry names, compared as Windows compares names: what an update
// finds installed by the earlier version and no longer in the package it installs.
#pragma once

#include <stdint.h>

// A name list: each name with its terminator, one after another, then an empty name. A
// folder entry's name keeps its trailing backslash.

// Every entry's name of the catalog in g_state (every OS and architecture: what its
// remover would remove), in a list from the heap; null when there is no memory.
char16_t* ListEntryNames();
const char16_t* NextName(const char16_t* name);

// The system's upper case of one unit, the table the file system folds names with. Each
// platform file supplies it: the system's own on Windows, a stand-in in native builds.
char16_t FoldNameUnit(char16_t unit);
// Whether a and b name the same file or folder: equal unit by unit once folded, a
// folder's trailing backslash aside (a file and a folder cannot share a name).
bool SameEntryName(const char16_t* a, const char16_t* b);
bool ListsName(const char16_t* list, const char16_t* name);
// Keeps in installed, in place and in order, only the names that current does not list.
void KeepStaleNames(char16_t* installed, const char16_t* current);
// Cuts rel (a relative name) at its last backslash: the folder above it. False when rel
// has none, so that the walk ends below the installation folder.
bool CutToParent(char16_t* rel);
