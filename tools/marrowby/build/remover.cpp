// The remover's data: the package's catalog without contents, the remover's texts in
// the language sections, behind a header with its size and byte sum.
#include "build/remover.h"

#include "base/error.h"
#include "os/file_io.h"

#include "package/package.h"  // the stub's byte sum, shared

namespace marrowby {
namespace fs = std::filesystem;

fs::path FindRemover(const fs::path& stubPath) {
    fs::path remover = stubPath.parent_path() / REMOVER_PROGRAM_NAME;
    // With an error_code, a look-up that fails counts as a missing remover instead of throwing
    // filesystem_error.
    std::error_code ec;
    if (!fs::is_regular_file(remover, ec))
        throw Error("uninstall.builtin: the remover " + remover.string() +
                    " is missing; it is installed beside the stub");
    return remover;
}

UiStrings RemoverTexts(const LanguageTexts& language) {
    UiStrings strings;
    // The fallback goes text by text, so a language lacking one translation keeps its others.
    for (size_t t = 0; t < REMOVER_TEXT_COUNT; ++t)
        strings[REMOVER_SLOTS[t]] = language.remover[t].empty() ? BuiltInRemoverEnglish()[t] : language.remover[t];
    // These four are copied as they are, with no English fallback here.
    strings[R_CANCEL] = language.strings[R_CANCEL];
    strings[R_CLOSE] = language.strings[R_CLOSE];
    strings[R_NEED_ADMIN] = language.strings[R_NEED_ADMIN];
    strings[R_APP_RUNNING] = language.strings[R_APP_RUNNING];
    return strings;
}

Bytes RemoverData(const PackageSpec& package, const std::u16string& mainArgs) {
    PackageSpec data;
    data.osMask = package.osMask;
    data.codePage = package.codePage;
    data.flags = package.flags;
    data.licenseIndex = LICENSE_NONE;
    data.settings = package.settings;
    // Replaces whatever the package's own settings hold here, even when mainArgs is empty.
    data.settings[SETTING_UNINSTALL_ARGS] = mainArgs;
    for (const LanguageTexts& language : package.languages)
        data.languages.push_back({language.langId, language.name, RemoverTexts(language), {}});
    for (const EntrySpec& entry : package.entries)
        data.entries.push_back({entry.name, entry.flags, entry.lastWriteTime, Bytes{}});
    // The limit covers header and block together, so the block gets what the header leaves.
    Bytes block = WriteBlock(data, REMOVER_DATA_LIMIT - REMOVER_DATA_HEADER_SIZE);
    Bytes out;
    auto put = [&](uint32_t v) {
        // Least significant byte first on every host: 0x01020304 goes out as 04 03 02 01.
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put(REMOVER_DATA_MAGIC);
    put(static_cast<uint32_t>(block.size()));
    put(ByteSum(block.data(), static_cast<uint32_t>(block.size())));
    put(0);
    out.insert(out.end(), block.begin(), block.end());
    return out;
}

void FillRemover(PackageSpec& package, const Bytes& program, const std::u16string& mainArgs) {
    EntrySpec* data = nullptr;
    for (EntrySpec& entry : package.entries) {
        if (entry.flags & FE_UNINSTALLER) entry.content = program;
        if (entry.name == REMOVER_DATA_NAME) data = &entry;
    }
    // Made after the loop, and only when the package has that entry. RemoverData reads names,
    // flags and times but no contents, so it does not matter that this entry is still unfilled.
    if (data) data->content = RemoverData(package, mainArgs);
}

}  // namespace marrowby
