// Checks a finished installer against the format and every limit the stub trusts.
#include <algorithm>
#include <memory>
#include <optional>

#include "pe/authenticode.h"
#include "pe/container.h"
#include "base/error.h"
#include "inspect/inspect.h"
#include "inspect/stub_loader.h"
#include "pe/resources.h"
#include "os/text.h"

namespace marrowby {

namespace {

// The builder's stub with the installer's resource section in place of its own: the
// stub an unchanged installer starts with, whatever icon and version it was given.
Bytes StampedAs(std::span<const uint8_t> stub, std::span<const uint8_t> prefix) {
    try {
        Bytes section = ResourceSectionBytes(prefix);
        if (!section.empty() && !ResourceSectionBytes(stub).empty()) return ReplaceResourceSection(stub, section);
    } catch (const Error&) {
        // damaged headers: compared as they are, and found to differ
    }
    return Bytes(stub.begin(), stub.end());
}

// Whether the bytes in front of the package are the stub's. Signing rewrites two
// header fields (the image checksum and the security entry), which are left out of
// the comparison of a signed file.
bool SameStub(std::span<const uint8_t> file, uint32_t regionOffset, std::span<const uint8_t> builderStub) {
    Bytes stub = StampedAs(builderStub, file.first(std::min<size_t>(regionOffset, file.size())));
    if (regionOffset != stub.size()) return false;
    PeInfo pe = ReadPeInfo(file);
    auto rewritten = [&](size_t at) {
        return pe.securityOffset && ((at >= pe.checksumField && at < pe.checksumField + 4u) ||
                                     (at >= pe.securityEntryField && at < pe.securityEntryField + 8u));
    };
    for (size_t at = 0; at < stub.size(); ++at)
        if (file[at] != stub[at] && !rewritten(at)) return false;
    return true;
}

// The installer decodes names and the license text in the header's code page and
// refuses the package when it cannot; nullptr when the names cannot be checked.
std::unique_ptr<CodePage> OpenCodePage(const ParsedBlock& block, uint32_t number, std::vector<std::string>& problems) {
    if (const char* why = UnusableCodePage(block.codePage)) {
        problems.push_back("header: code page " + std::to_string(block.codePage) + " " + why);
        return nullptr;
    }
    try {
        return std::make_unique<CodePage>(number);
    } catch (const Error& e) {
        problems.push_back("header: " + std::string(e.what()) + ", so the names cannot be checked");
        return nullptr;
    }
}

// Each entry's contents within the block, its name a relative name in the code page,
// and the license text text in it.
void CheckEntries(const ParsedBlock& block, std::span<const uint8_t> data, const CodePage* codePage, uint32_t number,
                  std::vector<std::string>& problems) {
    for (size_t i = 0; i < block.entries.size(); ++i) {
        const ParsedEntry& e = block.entries[i];
        std::string where = "entry " + std::to_string(i);
        bool inBlock = uint64_t{e.dataOffset} + e.size <= block.size;
        if (!inBlock)
            problems.push_back(where + ": its contents (" + std::to_string(e.size) + " bytes at " +
                               std::to_string(e.dataOffset) + ") run past the end of the block");
        if (!codePage) continue;
        std::optional<std::string> decoded = codePage->DecodeStrict(e.name);
        if (!decoded) {
            problems.push_back(where + ": its name is no text in code page " + std::to_string(number));
            continue;
        }
        std::optional<std::u16string> name = Utf8ToUtf16(*decoded);
        if (Problem p = CheckRelativeName(*name, e.flags & FE_DIRECTORY_ONLY)) problems.push_back(where + ": " + *p);
        if (i == block.licenseIndex && inBlock) {
            std::string_view text(reinterpret_cast<const char*>(data.data()) + e.dataOffset, e.size);
            if (!codePage->DecodeStrict(text))
                problems.push_back(where + ": the license text is no text in code page " + std::to_string(number));
        }
    }
}

// The settings and the languages' texts against what the installer's buffers hold;
// leftToBuilder counts the lines the installer does not refuse.
void CheckBlockTexts(const ParsedBlock& block, std::vector<std::string>& problems, size_t* leftToBuilder) {
    auto languageName = [&](size_t l) {
        return "language " + std::to_string(l) + " (LANGID " + std::to_string(block.languages[l].langId) + ")";
    };
    TextKeys keys{
        [](Setting s) { return std::string(SETTING_NAMES[s]); },
        [&](size_t l) { return languageName(l) + " name"; },
        [&](size_t l, UiSlot s) { return languageName(l) + " " + std::string(SLOT_KEYS[s]); },
        "header: languageCount",
    };
    CheckTexts(block.settings, block.languages, keys, problems, leftToBuilder);
}

// The second judge: the installer's own loader on the same bytes must come to the same
// verdict as the builder's reader, which found damage (the installer refuses the package)
// when damage holds the first such line. A disagreement names both verdicts.
void CompareWithStubLoader(std::span<const uint8_t> file, uint32_t namesCodePage, std::span<uint8_t> block,
                           const std::optional<std::string>& damage, std::vector<std::string>& problems) {
    LoadResult result = RunStubLoader(file, namesCodePage, block);
    if ((result == LOAD_OK) == !damage) return;
    problems.push_back("the installer's loader and the builder's reader disagree: the loader " +
                       StubVerdictShown(result) + "; the reader " +
                       (damage ? "finds it damaged: " + *damage : std::string("finds it sound")));
}

}  // namespace

std::vector<std::string> Verify(std::span<const uint8_t> file, const VerifyOptions& options) {
    std::vector<std::string> problems;
    if (file.size() >= INSTALLER_LIMIT)
        problems.push_back("the installer is " + std::to_string(file.size()) + " bytes long; it must stay below 2 GiB");
    if (file.size() < 2 || file[0] != 'M' || file[1] != 'Z') problems.push_back("the file does not start with \"MZ\"");
    // Before the package, whose damage ends the checks below: the signature tells whether the
    // file changed after it was signed. The stub runs without one, so only a gate that asks
    // for a signature fails on it; otherwise the caller warns (SignatureProblems).
    if (options.requireSignature) {
        std::optional<AuthenticodeReport> own;
        const AuthenticodeReport& signature =
            options.signature ? *options.signature : own.emplace(ReadAuthenticode(file));
        for (std::string& p : SignatureProblems(signature)) problems.push_back(std::move(p));
        if (!signature.signedFile) problems.push_back("the installer is not signed (--require-signature)");
    }

    // What the installer refuses too: not being an image at all, and every fault below but
    // the limits it leaves to the builder and the comparison with this builder's stub.
    std::optional<std::string> damage;
    if (file.size() < 2 || file[0] != 'M' || file[1] != 'Z') damage = problems.back();

    Installer installer;
    ParsedBlock block;
    try {
        installer = ReadInstaller(file);  // refuses lc + lp above 4 as the stub's decoder does
        block = ReadBlock(installer.block);
    } catch (const Error& e) {
        problems.push_back(e.what());
        CompareWithStubLoader(file, NamesCodePage(0, options), {}, problems.back(), problems);
        return problems;
    }
    const TrailerLocation& t = installer.trailer;

    if (!options.stub.empty() && !SameStub(file, t.regionOffset, options.stub))
        problems.push_back("the stub (the " + std::to_string(t.regionOffset) +
                           " bytes in front of the package) differs from this builder's stub " + options.stubName +
                           " (" + std::to_string(options.stub.size()) +
                           " bytes): the installer was made by another version of marrowby, or changed afterwards");

    size_t before = problems.size(), leftToBuilder = 0;
    if (block.licenseIndex != LICENSE_NONE && block.licenseIndex >= block.fileCount)
        problems.push_back("header: the license index " + std::to_string(block.licenseIndex) + " names no entry of " +
                           std::to_string(block.fileCount));
    uint32_t number = NamesCodePage(block.codePage, options);
    std::unique_ptr<CodePage> codePage = OpenCodePage(block, number, problems);
    CheckEntries(block, installer.block, codePage.get(), number, problems);
    CheckBlockTexts(block, problems, &leftToBuilder);
    if (!damage && problems.size() - before > leftToBuilder) damage = problems[before];
    // The installer does not read the remover's data; the remover refuses what is wrong here.
    if (std::optional<RemoverReport> remover = ReadRemoverReport(block, installer.block)) {
        for (std::string& p : remover->problems) problems.push_back(std::move(p));
        for (std::string& p : RemoverSignatureProblems(*remover, ReadPeInfo(file).securityOffset != 0))
            problems.push_back(std::move(p));
    }
    // Last: the loader decodes over the block, which a sound package leaves as it was.
    CompareWithStubLoader(file, NamesCodePage(0, options), installer.block, damage, problems);
    return problems;
}

}  // namespace marrowby
