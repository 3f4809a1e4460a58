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
    std::error_code ec;
    if (!fs::is_regular_file(remover, ec))
        throw Error("uninstall.builtin: the remover " + remover.string() +
                    " is missing; it is installed beside the stub");
    return remover;
}

namespace {

struct BuiltInRemoverTexts {
    uint16_t langId;
    const char16_t* confirm;
    const char16_t* removed;
    const char16_t* stayed;
    const char16_t* failed;
};

// English first: the fallback of every other LANGID.
constexpr BuiltInRemoverTexts REMOVER_TEXTS[] = {
    {0x0409, u"Remove %s from this computer?", u"%s has been removed.",
     u"Files that were not part of the installation stay in %s",
     u"Some files could not be removed, the first of them: %s\r\n\r\nClose the programs that use them and try "
     u"again."},
};

}  // namespace

UiStrings RemoverTexts(uint16_t langId, const UiStrings& wizard) {
    const BuiltInRemoverTexts* texts = &REMOVER_TEXTS[0];
    for (const BuiltInRemoverTexts& t : REMOVER_TEXTS)
        if (t.langId == langId) texts = &t;
    UiStrings strings;
    strings[R_CONFIRM] = texts->confirm;
    strings[R_REMOVED] = texts->removed;
    strings[R_STAYED] = texts->stayed;
    strings[R_FAILED] = texts->failed;
    strings[R_NEED_ADMIN] = wizard[S_NEED_ADMIN];
    strings[R_APP_RUNNING] = wizard[S_APP_RUNNING];
    return strings;
}

Bytes RemoverData(const PackageSpec& package) {
    PackageSpec data;
    data.osMask = package.osMask;
    data.codePage = package.codePage;
    data.flags = package.flags;
    data.licenseIndex = LICENSE_NONE;
    data.settings = package.settings;
    for (const LanguageTexts& language : package.languages)
        data.languages.push_back({language.langId, language.name, RemoverTexts(language.langId, language.strings)});
    for (const EntrySpec& entry : package.entries)
        data.entries.push_back({entry.name, entry.flags, entry.lastWriteTime, Bytes{}});
    Bytes block = WriteBlock(data, REMOVER_DATA_LIMIT - REMOVER_DATA_HEADER_SIZE);
    Bytes out;
    auto put = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    put(REMOVER_DATA_MAGIC);
    put(static_cast<uint32_t>(block.size()));
    put(ByteSum(block.data(), static_cast<uint32_t>(block.size())));
    put(0);
    out.insert(out.end(), block.begin(), block.end());
    return out;
}

void FillRemover(PackageSpec& package, const Bytes& program) {
    EntrySpec* data = nullptr;
    for (EntrySpec& entry : package.entries) {
        if (entry.flags & FE_UNINSTALLER) entry.content = program;
        if (entry.name == REMOVER_DATA_NAME) data = &entry;
    }
    if (data) data->content = RemoverData(package);
}

}  // namespace marrowby
