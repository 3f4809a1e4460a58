// The walk that keeps the install run from following a junction or symbolic link below
// the installation folder.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "host/link_guard.h"

namespace {

std::set<std::u16string> g_links;
std::vector<std::u16string> g_asked;

bool FakeIsLink(const char16_t* path, bool) {
    g_asked.push_back(path);
    return g_links.count(path) > 0;
}

struct Walk {
    std::u16string rel;
    std::set<std::u16string> links;
    bool found;
    std::vector<std::u16string> asked;  // below the folder C:\P\ (which is never asked)
    std::u16string checkedAfter;        // the folder remembered for the next entry
};

TEST(HasLinkBelow, AsksEachComponentOnceAlongASortedCatalog) {
    // One run over a catalog: the remembered folder carries from entry to entry.
    const Walk walks[] = {
        {u"a\\b\\c.txt", {}, false, {u"a", u"a\\b", u"a\\b\\c.txt"}, u"a\\b\\"},
        {u"a\\b\\d.txt", {}, false, {u"a\\b\\d.txt"}, u"a\\b\\"},
        {u"a\\x\\e", {}, false, {u"a", u"a\\x", u"a\\x\\e"}, u"a\\x\\"},
        {u"top.exe", {}, false, {u"top.exe"}, u""},
        {u"dir\\", {}, false, {u"dir"}, u"dir\\"},
        // A link where the remembered folder ends is found on the next entry below it.
        {u"dir\\sub\\f", {u"dir\\sub"}, true, {u"dir\\sub"}, u"dir\\"},
        {u"l\\f", {u"l"}, true, {u"l"}, u"dir\\"},
        // A link at the file itself.
        {u"dir\\f.dll", {u"dir\\f.dll"}, true, {u"dir\\f.dll"}, u"dir\\"},
        // A link deeper down, after ordinary folders.
        {u"p\\q\\r\\s", {u"p\\q\\r"}, true, {u"p", u"p\\q", u"p\\q\\r"}, u"dir\\"},
    };
    const std::u16string folder = u"C:\\P\\";
    CheckedFolder checked = {};
    for (const Walk& w : walks) {
        std::u16string path = folder + w.rel;
        path.push_back(0);
        g_links.clear();
        for (const auto& l : w.links) g_links.insert(folder + l);
        g_asked.clear();
        bool found = HasLinkBelow(path.data(), path.data() + folder.size(), &checked, FakeIsLink, true);
        std::string what(w.rel.begin(), w.rel.end());
        EXPECT_EQ(found, w.found) << what;
        std::vector<std::u16string> asked;
        for (const auto& a : w.asked) asked.push_back(folder + a);
        EXPECT_EQ(g_asked, asked) << what;
        EXPECT_EQ(std::u16string(path.c_str()), folder + w.rel) << what << ": the path is restored";
        EXPECT_EQ(std::u16string(checked.name, checked.length), w.checkedAfter) << what;
    }
}

TEST(HasLinkBelow, LeavesTheNameToTheCallerWhenAsked) {
    // The install run makes new files without following a link and asks about the name
    // only when it is taken: the folders are still asked, the name is not, whatever it is.
    const std::u16string folder = u"C:\\P\\";
    CheckedFolder checked = {};
    std::u16string path = folder + u"a\\b\\c.txt";
    path.push_back(0);
    g_links = {folder + u"a\\b\\c.txt"};
    g_asked.clear();
    EXPECT_FALSE(HasLinkBelow(path.data(), path.data() + folder.size(), &checked, FakeIsLink, false));
    EXPECT_EQ(g_asked, (std::vector<std::u16string>{folder + u"a", folder + u"a\\b"}));
    EXPECT_EQ(std::u16string(checked.name, checked.length), u"a\\b\\");
    // A link among the folders is still found.
    std::u16string below = folder + u"l\\d.txt";
    below.push_back(0);
    g_links = {folder + u"l"};
    EXPECT_TRUE(HasLinkBelow(below.data(), below.data() + folder.size(), &checked, FakeIsLink, false));
}

TEST(LiesBelow, OnlyBelowTheFolderOnABackslashBoundary) {
    struct Case {
        const char16_t* path;
        const char16_t* folder;
        bool below;
    };
    const Case cases[] = {
        {u"\\\\?\\C:\\Dest\\a.txt", u"\\\\?\\C:\\Dest", true},
        {u"\\\\?\\C:\\Dest\\sub\\g.txt", u"\\\\?\\C:\\Dest", true},
        {u"\\\\?\\c:\\dest\\a.txt", u"\\\\?\\C:\\Dest", true},  // letters' case aside
        {u"\\\\?\\C:\\x", u"\\\\?\\C:\\", true},                // a drive's root ends on its backslash
        // A link's target elsewhere, or beside the folder with a name that begins alike.
        {u"\\\\?\\C:\\elsewhere\\g.txt", u"\\\\?\\C:\\Dest", false},
        {u"\\\\?\\C:\\Destination\\a.txt", u"\\\\?\\C:\\Dest", false},
        {u"\\\\?\\C:\\Dest", u"\\\\?\\C:\\Dest", false},                 // the folder itself
        {u"\\\\?\\C:\\De", u"\\\\?\\C:\\Dest", false},                   // shorter than the folder
        {u"\\\\?\\C:\\\u00c4pfel\\a", u"\\\\?\\C:\\\u00e4pfel", false},  // other letters exactly
        {u"\\\\?\\C:\\Dest\\a.txt", u"", false},
        // The install run keeps the folder with its backslash.
        {u"\\\\?\\C:\\Dest\\a.txt", u"\\\\?\\C:\\Dest\\", true},
        // A volume mounted below the folder whose files' final paths name the volume itself
        // (its own drive letter, or its volume name) counts as a link to outside; one whose
        // files' paths run through the mount folder lies below.
        {u"\\\\?\\Volume{0b1c2d3e-0000-0000-0000-100000000000}\\a.txt", u"\\\\?\\C:\\Dest\\", false},
        {u"\\\\?\\E:\\a.txt", u"\\\\?\\C:\\Dest\\", false},
        {u"\\\\?\\C:\\Dest\\mounted\\a.txt", u"\\\\?\\C:\\Dest\\", true},
        // The NT forms, compared where a volume has no DOS form.
        {u"\\Device\\HarddiskVolume2\\Dest\\a.txt", u"\\Device\\HarddiskVolume2\\Dest\\", true},
        {u"\\Device\\HarddiskVolume5\\a.txt", u"\\Device\\HarddiskVolume2\\Dest\\", false},
        {u"\\Device\\HarddiskVolume2\\Destination\\a", u"\\Device\\HarddiskVolume2\\Dest\\", false},
    };
    for (const Case& c : cases) EXPECT_EQ(LiesBelow(c.path, c.folder), c.below) << std::u16string(c.path).size();
}

TEST(IsAsideOf, OnlyTheEntrysNameWithTheSuffixAndOneLetter) {
    struct Case {
        const char16_t* name;
        const char16_t* entry;
        bool aside;
    };
    const Case cases[] = {
        {u"a.txt.tmpa", u"a.txt", true},
        {u"sub\\deep\\a.txt.tmpz", u"sub\\deep\\a.txt", true},
        {u"SUB\\A.TXT.TMPb", u"sub\\a.txt", true},  // names are compared as the system does
        {u"a.txt", u"a.txt", false},                // the file itself
        {u"a.txt.tmp", u"a.txt", false},            // no letter
        {u"a.txt.tmpab", u"a.txt", false},          // more after it
        {u"a.txt.tmp1", u"a.txt", false},           // no letter
        {u"a.txt.tmpA", u"a.txt", false},           // the run writes a small one
        {u"a.txt.bak", u"a.txt", false},
        {u"b.txt.tmpa", u"a.txt", false},  // another entry's
        {u"xa.txt.tmpa", u"a.txt", false},
        {u"sub\\a.txt.tmpa", u"a.txt", false},  // another folder's
        {u"a.txt.tmpa", u"sub\\a.txt", false},
        {u"a.tmpa", u"a.txt", false},  // shorter than the entry
        {u".tmpa", u"", false},        // no entry at all
    };
    for (const Case& c : cases) EXPECT_EQ(IsAsideOf(c.name, c.entry), c.aside) << "case " << (&c - cases);
}

}  // namespace
