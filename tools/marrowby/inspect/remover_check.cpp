// The builtin remover's data as inspect shows it and verify checks it: the data file
// beside the remover must be what the remover accepts, and list what the package lists.
#include <algorithm>

#include "base/error.h"
#include "inspect/inspect.h"
#include "os/text.h"
#include "pe/authenticode.h"

#include "package/remover_data.h"  // the remover's own header check, shared

namespace marrowby {

namespace {

// The four-iterator form of std::equal also compares the lengths, so a name that only starts like
// the other does not match. Without the casts, a byte of 0x80 or above could reach tolower as a
// negative value, which is undefined. UNINSTALL.DAT matches uninstall.dat.
bool SameName(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

}  // namespace

std::optional<RemoverReport> ReadRemoverReport(const ParsedBlock& block, std::span<const uint8_t> blockBytes) {
    // The first flagged entry is taken. A package without one yields nullopt, and Verify then
    // skips the signature check of the remover too.
    auto program = std::find_if(block.entries.begin(), block.entries.end(),
                                [](const ParsedEntry& e) { return e.flags & FE_UNINSTALLER; });
    if (program == block.entries.end()) return std::nullopt;
    RemoverReport report;
    report.program = static_cast<size_t>(program - block.entries.begin());
    report.programName = program->name;
    // The sum is widened to 64 bits because it could wrap in 32: an offset of 0xFFFFFFF0 plus 0x20
    // bytes would come out as 0x10 and pass. When the range does not fit, programBytes stays
    // empty, which RemoverSignatureProblems takes as its sign to stop.
    if (uint64_t{program->dataOffset} + program->size <= blockBytes.size())
        report.programBytes = blockBytes.subspan(program->dataOffset, program->size);
    // The loop does not stop at a match, so of several entries with this name the last one is
    // used.
    for (size_t i = 0; i < block.entries.size(); ++i)
        if (SameName(block.entries[i].name, "uninstall.dat")) report.data = i;
    if (!report.data) {
        report.problems.push_back("the builtin remover (entry " + std::to_string(report.program) +
                                  ") has no data file uninstall.dat beside it: it would refuse to run (1620)");
        return report;
    }
    const ParsedEntry& data = block.entries[*report.data];
    std::string where = "uninstall.dat (entry " + std::to_string(*report.data) + ")";
    if (uint64_t{data.dataOffset} + data.size > blockBytes.size()) return report;  // the entries' check says so
    std::span<const uint8_t> bytes = blockBytes.subspan(data.dataOffset, data.size);
    // This has to come before ReadBlock: the subspan below skips REMOVER_DATA_HEADER_SIZE bytes
    // and is undefined on a shorter span.
    if (!AcceptRemoverData(bytes.data(), static_cast<uint32_t>(bytes.size()))) {
        report.problems.push_back(where + ": its header, size or byte sum is damaged: the remover refuses it (1620)");
        return report;
    }
    try {
        // An Error is turned into a problem line here, so Verify can go on with its remaining
        // checks. report.block then stays empty.
        report.block = ReadBlock(bytes.subspan(REMOVER_DATA_HEADER_SIZE));
    } catch (const Error& e) {
        report.problems.push_back(where + ": " + e.what());
        return report;
    }
    const ParsedBlock& listed = *report.block;
    // The remover removes what its data lists and opens the key its product name gives.
    bool sameNames = listed.entries.size() == block.entries.size();
    // Entries are compared by index, so order counts: a package of A, B whose data lists B, A is
    // reported, with 2 names on both sides. Unlike SameName, this compares exact bytes. The size
    // test above keeps the index within both lists.
    for (size_t i = 0; sameNames && i < listed.entries.size(); ++i)
        sameNames =
            listed.entries[i].name == block.entries[i].name && listed.entries[i].flags == block.entries[i].flags;
    if (!sameNames)
        report.problems.push_back(where + ": lists " + std::to_string(listed.entries.size()) +
                                  " names that are not the package's " + std::to_string(block.entries.size()) +
                                  ": the remover would remove other files than the installer wrote");
    // This and the next check run whatever the names gave, so one data file can add up to three
    // lines.
    if (listed.settings[SETTING_PRODUCT_NAME] != block.settings[SETTING_PRODUCT_NAME])
        report.problems.push_back(where + ": names the product \"" +
                                  Utf16ToUtf8(listed.settings[SETTING_PRODUCT_NAME]) +
                                  "\", whose uninstall key is not the installer's");
    // Both sides are masked to the one bit, so a difference in other header flags is not reported.
    if ((listed.flags & BH_64BIT_REGISTRY) != (block.flags & BH_64BIT_REGISTRY))
        report.problems.push_back(where + ": takes the other registry view than the installer");
    return report;
}

// Verify passes installerSigned as true when the image has a security entry, so the entry's
// presence counts here and not whether the signature holds.
std::vector<std::string> RemoverSignatureProblems(const RemoverReport& remover, bool installerSigned) {
    std::vector<std::string> problems;
    if (!installerSigned || remover.programBytes.empty())
        return problems;  // the entries' check names bytes past the block
    std::string where =
        "the builtin remover " + remover.programName + " (entry " + std::to_string(remover.program) + ")";
    AuthenticodeReport signature = ReadAuthenticode(remover.programBytes);
    if (!signature.signedFile)
        problems.push_back(where +
                           " is not signed, though the installer is (its elevation prompt would name no "
                           "publisher); build with --sign or --sign-command, which sign both");
    for (const std::string& p : SignatureProblems(signature, false)) problems.push_back(where + ": " + p);
    return problems;
}

}  // namespace marrowby
