// The front-coded table of libraries and function names: the bytes the coder writes at
// compile time, and the names the binder's decoder gets back from them.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "host/name_table.h"

namespace {

using Library = std::pair<std::string, std::vector<std::string>>;  // mode and name, its functions

// A plain table as the libraries' macros write it.
std::string Plain(const std::vector<Library>& libraries) {
    std::string plain;
    for (const auto& [library, functions] : libraries) {
        plain += library + '\0';
        for (const std::string& name : functions) plain += name + '\0';
        plain += '\0';
    }
    return plain;  // its c_str() adds the table's terminator
}

// Walks a coded table the way BindSystemLibraries does.
std::vector<Library> Decode(const char* record) {
    std::vector<Library> libraries;
    char name[NAME_ROOM];
    while (*record) {
        Library library{record, {}};
        record += library.first.size() + 1;
        for (uint32_t kept = 0; *record;) {
            record = NextName(record, name, &kept);
            library.second.push_back(name);
        }
        record++;
        libraries.push_back(library);
    }
    return libraries;
}

constexpr char SMALL[] =
    "uuxtheme\0\0"
    "skernel32\0CloseHandle\0CreateFileW\0CreateProcessW\0Sleep\0\0"
    "nuser32\0GetDlgItem\0GetDlgItemTextW\0\0";

TEST(NameTable, StoresWhatANameDoesNotShareWithTheOneBefore) {
    constexpr auto coded = FrontCode<FrontCodedSize(SMALL)>(SMALL);  // made at compile time
    const char expected[] =
        "uuxtheme\0\0"
        "skernel32\0CloseHandle\x02reateFileW\x07ProcessW\x01Sleep\x01\0"
        "nuser32\0GetDlgItem\x0bTextW\x01\0";
    ASSERT_EQ(sizeof coded.bytes, sizeof expected);
    EXPECT_EQ(std::string(coded.bytes, sizeof coded.bytes), std::string(expected, sizeof expected));
}

TEST(NameTable, DecodesToThePlainNames) {
    const std::string longest(NAME_ROOM - 1, 'A');  // shares more with itself than a name may keep
    const std::vector<std::vector<Library>> cases = {
        {{"uuxtheme", {}}, {"skernel32", {"CloseHandle", "CreateFileW", "CreateProcessW", "Sleep"}}},
        {{"sshell32", {"SHGetSpecialFolderLocation", "SHGetSpecialFolderPathW", "ShellExecuteW"}}},
        // A name the next one extends, the same name twice, one that is the start of the one before.
        {{"suser32", {"GetDlgItem", "GetDlgItemTextW", "GetDlgItemTextW", "GetDlg", "A"}}},
        {{"sx", {longest, longest, longest.substr(0, NAME_KEPT_LIMIT) + "B"}}, {"ny", {"Z"}}},
        {{"sa", {}}, {"sb", {}}},
    };
    for (const std::vector<Library>& libraries : cases) {
        std::string plain = Plain(libraries);
        std::vector<char> coded(FrontCodedSize(plain.c_str()));
        EXPECT_EQ(FrontCodeInto(plain.c_str(), coded.data()), coded.size());
        EXPECT_LE(coded.size(), plain.size() + 1);
        EXPECT_EQ(coded.back(), 0);
        EXPECT_EQ(Decode(coded.data()), libraries) << libraries[0].first;
    }
}

}  // namespace
