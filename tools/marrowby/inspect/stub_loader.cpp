// The installer's loader on an installer's bytes: only its tail and compressed region,
// as the installer reads them, and its catalog walk with the builder's code pages.
#include "inspect/stub_loader.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"
#include "host/registry_rules.h"
#include "os/text.h"
#include "package/catalog.h"
#include "package/strings.h"
#include "pe/container.h"
#include "runtime/memory.h"
#include "runtime/state.h"

namespace marrowby {
namespace {

// The code page the hook decodes with while the loader runs, opened when the catalog
// walk asks whether the header's code page is known (before it decodes any name).
struct HookedCodePage {
    uint32_t machine = 0;  // stands for the machine's ANSI code page
    std::unique_ptr<CodePage> codePage;
    bool named = false;  // the header names it: invalid bytes are refused, as the installer does
};
HookedCodePage g_hooked;

bool HookKnows(uint32_t header) {
    uint32_t number = header ? header : g_hooked.machine;
    g_hooked.named = header != 0;
    g_hooked.codePage.reset();
    if (UnusableCodePage(number)) return false;
    try {
        g_hooked.codePage = std::make_unique<CodePage>(number);
    } catch (const Error&) {
        return false;  // unknown to the system
    }
    return true;
}

int HookDecode(const char* text, int size, char16_t* out, int room) {
    if (!g_hooked.codePage) return TEXT_INVALID;
    size_t length = size < 0 ? std::strlen(text) + 1 : static_cast<size_t>(size);
    std::string_view bytes(text, length);
    std::optional<std::string> utf8 =
        g_hooked.named ? g_hooked.codePage->DecodeStrict(bytes) : std::optional(g_hooked.codePage->Decode(bytes));
    std::optional<std::u16string> units = utf8 ? Utf8ToUtf16(*utf8) : std::nullopt;
    if (!units) return TEXT_INVALID;
    if (units->size() > INT32_MAX) return 0;
    if (room) {
        if (units->size() > static_cast<size_t>(room)) return 0;
        std::copy(units->begin(), units->end(), out);
    }
    return static_cast<int>(units->size());
}

const PackageTextHook HOOK = {HookKnows, HookDecode};

// The hook and the install state for one run of the loader, both put back afterwards:
// the catalog walk fills the one InstallState, whose tables the installer keeps for good.
class LoaderRun {
  public:
    LoaderRun() {
        g_state = InstallState{};
        // Any host: the entry masks and the total do not decide whether a package loads.
        g_state.host.arch = ARCH_X64;
        g_state.host.osClass = OS_WIN10;
    }
    ~LoaderRun() {
        HeapFreeBlock(g_state.languages);
        const char16_t* mainExe = g_state.settings[SETTING_MAIN_EXE];
        auto* at = reinterpret_cast<const uint8_t*>(mainExe);
        if (mainExe && !(g_state.block && at >= g_state.block && at < g_state.block + g_state.blockSize))
            HeapFreeBlock(const_cast<char16_t*>(mainExe));
        g_state = InstallState{};
    }
    LoaderRun(const LoaderRun&) = delete;
    LoaderRun& operator=(const LoaderRun&) = delete;
};

}  // namespace

BuilderTextHook::BuilderTextHook(uint32_t machineCodePage) {
    g_hooked.machine = machineCodePage;
    SetPackageTextHook(&HOOK);
}

BuilderTextHook::~BuilderTextHook() {
    SetPackageTextHook(nullptr);
    g_hooked = HookedCodePage{};
}

namespace {

// The loader's run; loaded, when given, is called while the install state holds the
// package as the installer would hold it.
LoadResult RunLoader(std::span<const uint8_t> file, uint32_t namesCodePage, std::span<uint8_t> block,
                     const std::function<void()>& loaded) {
    PeInfo pe = ReadPeInfo(file);
    if (!pe.isPe) return LOAD_UNREADABLE;  // the installer finds no image headers of its own
    uint64_t end = pe.securityOffset ? pe.securityOffset : file.size();
    if (end < TAIL_SIZE || end > file.size()) return LOAD_UNREADABLE;  // the tail's read fails
    PackageLocation location;
    LocateResult located = LocatePackage(file.data() + end - TAIL_SIZE, static_cast<uint32_t>(end), &location);
    if (located == LOCATE_NO_MAGIC) return LOAD_NO_MAGIC;
    if (located == LOCATE_REGION_TOO_LARGE) return LOAD_REGION_TOO_LARGE;
    // What the installer, a 32-bit process, cannot allocate; and a size no stream of
    // packedSize bytes decodes to, which the decode would refuse after taking it.
    if (uint64_t{location.unpackedSize} + location.packedSize > PACKAGE_MEMORY_LIMIT) return LOAD_NO_MEMORY;
    if (location.unpackedSize > MaxUnpackedSize(location.packedSize)) return LOAD_BLOCK_DAMAGED;

    Bytes own;
    if (block.size() != location.unpackedSize) {
        own.resize(location.unpackedSize ? location.unpackedSize : 1);
        block = own;
    }
    BuilderTextHook text(namesCodePage);
    LoaderRun run;
    LoadResult result = LoadPackageBlock(file.data() + location.regionOffset, location, block.data(), nullptr);
    if (result == LOAD_OK && loaded) loaded();
    return result;
}

}  // namespace

LoadResult RunStubLoader(std::span<const uint8_t> file, uint32_t namesCodePage, std::span<uint8_t> block) {
    return RunLoader(file, namesCodePage, block, nullptr);
}

LoadResult ReadUninstallEntry(std::span<const uint8_t> file, uint32_t namesCodePage, UninstallEntry& entry) {
    return RunLoader(file, namesCodePage, {}, [&entry] {
        const char16_t* name = GetSetting(SETTING_PRODUCT_NAME);
        std::u16string_view nameView(name);
        std::string path(UNINSTALL_KEY_ROOT_LENGTH + nameView.size() + 1, '\0');
        BuildUninstallKeyPathFrom(path.data(), static_cast<uint32_t>(path.size()), name);
        entry.keyName = path.substr(UNINSTALL_KEY_ROOT_LENGTH, nameView.size());
        entry.asciiName = std::all_of(nameView.begin(), nameView.end(), [](char16_t c) { return c < 0x80; });
        char16_t title[PRODUCT_TITLE_ROOM];
        FormatProductTitle(title);
        entry.displayName = title;
        auto text = [](Setting setting) {
            const char16_t* value = GetSetting(setting);
            return value ? std::u16string(value) : std::u16string();
        };
        entry.displayVersion = text(SETTING_PRODUCT_VERSION);
        entry.publisher = text(SETTING_PUBLISHER);
        entry.mainExe = text(SETTING_MAIN_EXE);
        entry.launchCommand = g_state.explicitLaunchCommand;
    });
}

std::string StubVerdictShown(LoadResult result) {
    switch (result) {
        case LOAD_OK:
            return "loads the package";
        case LOAD_NO_MAGIC:
            return "refuses it: no trailer in front of its end";
        case LOAD_REGION_TOO_LARGE:
            return "refuses it: the trailer's packedSize reaches in front of the file";
        case LOAD_UNREADABLE:
            return "refuses it: it cannot read its own headers or the tail";
        case LOAD_NO_MEMORY:
            return "refuses it: it cannot allocate the block and the compressed region";
        case LOAD_BLOCK_DAMAGED:
            return "refuses it: the stream does not decode to the trailer's size and byte sum";
        case LOAD_CATALOG_DAMAGED:
            return "refuses it: the block breaks a limit of the catalog";
    }
    return "refuses it";
}

}  // namespace marrowby
