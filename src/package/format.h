// The package format, defined once: the stub reads through this header and the
// builder writes through it.
//
//   setup.exe:
//   +-----------+-------------------+----------------+---------+---------------------+
//   | PE image  | compressed region | PackageTrailer | gap     | certificate table   |
//   |           | packedSize bytes  | 20 bytes       | 0..16 0 | (signed files only) |
//   +-----------+-------------------+----------------+---------+---------------------+
//                                                              ^ E: the security entry's
//                                                                offset, or the file size
//   compressed region = 5 property bytes (lc + 9 * (lp + 5 * pb), u32 dictionary size)
//                       followed by raw LZMA1 data (end marker optional)
//
//   decoded PackageBlock, pieces back to back, no padding:
//   +-------------+--------------------+--------------------+-------------+-------+-------+
//   | BlockHeader | FileEntry x count  | language sections  | 12 settings | names | data  |
//   | 12 bytes    | 28 bytes each      | LANGID, name, 23 S | UTF-16 each | 8-bit |       |
//   +-------------+--------------------+--------------------+-------------+-------+-------+
//
// Every number is little-endian. The structs below describe the bytes as they lie in
// the block (packed); the writer emits fields one by one at the offsets they give.
#pragma once

#include <stddef.h>
#include <stdint.h>

// ---- Container ------------------------------------------------------------------

enum : uint32_t {
    TRAILER_MAGIC = 0xEFAB574Du,  // bytes 4D 57 AB EF
    TRAILER_SIZE = 20,
    TAIL_SIZE = 36,              // bytes read in front of E to find the trailer
    TRAILER_MAX_GAP = 16,        // zero bytes allowed between trailer and E
    MAGIC_LOWEST_POSITION = 16,  // magic at tail positions 16..32 keeps the trailer inside the tail
    MAGIC_HIGHEST_POSITION = 32,
    LZMA_PROPS_SIZE = 5,
    LZMA_PROPS_LIMIT = 225,  // a properties byte of this or more is invalid
};

#pragma pack(push, 1)
struct PackageTrailer {
    uint32_t checksum;      // sum of every decoded byte, modulo 2^32
    uint32_t unpackedSize;  // size of the PackageBlock
    uint32_t packedSize;    // size of the compressed region, property bytes included
    uint32_t reserved;      // TRAILER_ bits below; 0 from builders that know none
    uint32_t magic;         // TRAILER_MAGIC
};
#pragma pack(pop)
static_assert(sizeof(PackageTrailer) == TRAILER_SIZE, "trailer layout");

// Bits of the trailer's reserved field, read before anything is decoded, so that a
// package whose block is damaged still answers as it asked to. Other bits are ignored.
enum : uint32_t {
    TRAILER_UNATTENDED = 0x01,  // the installer reads its command-line switches
};

// ---- Block header ---------------------------------------------------------------

enum : uint32_t {
    BLOCK_HEADER_SIZE = 12,
    FILE_ENTRY_SIZE = 28,
    LICENSE_NONE = 0xFFFF,
    BH_64BIT_REGISTRY = 0x01,
};

#pragma pack(push, 1)
struct BlockHeader {
    uint32_t fileCount;
    uint16_t osMask;        // OS_ bits unshifted; 0 = every version
    uint16_t licenseIndex;  // FileEntry index of the license text, LICENSE_NONE = none
    uint8_t languageCount;  // 1..255
    uint8_t flags;          // BH_64BIT_REGISTRY; other bits ignored
    uint16_t codePage;      // of the names and the license text; 0 = the machine's ANSI code page
};

struct FileEntry {
    uint64_t lastWriteTime;  // FILETIME
    uint32_t flags;          // FE_ masks and options
    uint32_t reserved;
    uint32_t size;
    uint32_t nameOffset;  // from the start of the names area
    uint32_t dataOffset;  // from the start of the block
};
#pragma pack(pop)
static_assert(sizeof(BlockHeader) == BLOCK_HEADER_SIZE, "block header layout");
static_assert(sizeof(FileEntry) == FILE_ENTRY_SIZE, "file entry layout");

// ---- Host bits and entry flags --------------------------------------------------

enum : uint32_t {
    OS_2000 = 0x01,
    OS_XP = 0x02,
    OS_VISTA = 0x04,
    OS_WIN7 = 0x08,
    OS_WIN8 = 0x10,
    OS_WIN10 = 0x20,
    OS_LATER = 0x40,

    ARCH_X86 = 1,
    ARCH_X64 = 2,
    ARCH_ARM64 = 4,

    FE_ARCH_MASK = 0xF,    // bits 0-3: ARCH_ bits; 0 = every architecture
    FE_OS_MASK = 0xFFFF0,  // bits 4-19: OS_ bits << FE_OS_SHIFT; 0 = every version
    FE_OS_SHIFT = 4,
    // Bit 20, ignored by installers that predate it: the entry is the product's builtin
    // remover. The installer then registers it as the uninstall command; an older one
    // writes the file and registers the main program, as for any package.
    FE_UNINSTALLER = 0x100000,
    FE_DIRECTORY_ONLY = 0x400000,
    FE_REPLACE_IN_USE = 0x800000,
};

// An entry's masks as the installer takes them: an empty mask stands for every bit.
inline uint32_t NormalisedEntryFlags(uint32_t flags) {
    if (!(flags & FE_ARCH_MASK)) flags |= FE_ARCH_MASK;
    if (!(flags & FE_OS_MASK)) flags |= FE_OS_MASK;
    return flags;
}
// Whether an entry with these (normalised) flags is written on a host of that
// architecture (one ARCH_ bit) and OS class (one OS_ bit).
inline bool EntryAppliesTo(uint32_t normalisedFlags, uint32_t arch, uint32_t osClass) {
    return ((normalisedFlags >> FE_OS_SHIFT) & osClass & (FE_OS_MASK >> FE_OS_SHIFT)) &&
           (normalisedFlags & arch & FE_ARCH_MASK);
}

// ---- Settings -------------------------------------------------------------------

enum Setting : uint32_t {
    SETTING_PRODUCT_NAME,
    SETTING_PRODUCT_VERSION,
    SETTING_MAIN_EXE,
    SETTING_LAUNCH_COMMAND,
    SETTING_MUTEX_NAME,
    SETTING_WINDOW_CLASS,
    SETTING_WINDOW_TITLE,
    SETTING_PUBLISHER,
    SETTING_DEFAULT_DIR,
    SETTING_CONFIG_ARGS,
    SETTING_UNINSTALL_ARGS,
    SETTING_UNSUPPORTED_OS_TARGET,
    SETTING_COUNT
};

// ---- UI string slots ------------------------------------------------------------

enum UiSlot : uint32_t {
    S_WINDOW_TITLE,
    S_BACK,
    S_NEXT,
    S_INSTALL,
    S_CANCEL,
    S_LICENSE_TITLE,
    S_LICENSE_SUBTITLE,
    S_ACCEPT,
    S_DEST_TITLE,
    S_DEST_SUBTITLE,
    S_BROWSE,
    S_INSTALLING_TITLE,
    S_INSTALLING_SUBTITLE,
    S_DONE_TITLE,
    S_FAILED_TITLE,
    S_FINISH_SUBTITLE,
    S_FINISH,
    S_LAUNCH,
    S_BROWSE_PROMPT,
    S_DESKTOP_SHORTCUT,
    S_FOLDER_EXISTS,
    S_NEED_ADMIN,
    S_APP_RUNNING,
    UI_STRING_COUNT
};

// ---- The remover's data --------------------------------------------------------
//
//   uninstall.dat, beside uninstall.exe in the installation folder:
//   +-------------------+-------------------------------------------------------+
//   | RemoverDataHeader | a PackageBlock: the package's settings, every entry's |
//   | 16 bytes          | name and flags (no contents), the remover's texts     |
//   +-------------------+-------------------------------------------------------+
//
// The block is stored as it is, uncompressed: it holds names and texts only. Its
// language sections carry the remover's texts in the slots below (Cancel, Close and
// the admin and running-copy prompts keep the wizard's slots); the other slots are
// empty. Its UninstallArgs setting carries [uninstall] main_args, the product's own
// clean-up run (a package with the builtin remover has no uninstall arguments).

enum : uint32_t {
    REMOVER_DATA_MAGIC = 0x44524D4Du,  // bytes 4D 4D 52 44, "MMRD"
    REMOVER_DATA_HEADER_SIZE = 16,
    REMOVER_DATA_LIMIT = 64u << 20,  // a block of names and texts never nears it
};

#pragma pack(push, 1)
struct RemoverDataHeader {
    uint32_t magic;      // REMOVER_DATA_MAGIC
    uint32_t blockSize;  // bytes after this header
    uint32_t checksum;   // sum of the block's bytes, modulo 2^32
    uint32_t reserved;   // written as 0
};
#pragma pack(pop)
static_assert(sizeof(RemoverDataHeader) == REMOVER_DATA_HEADER_SIZE, "remover data header layout");

enum RemoverSlot : uint32_t {
    R_CONFIRM = 0,  // %s = product title: the question before anything is removed
    R_REMOVED = 1,  // %s = product title: the done message
    R_STAYED = 2,   // %s = the installation folder: files the product or the user added
    R_FAILED = 3,   // %s = the first file of the package that could not be removed
    R_CANCEL = S_CANCEL,
    R_REMOVE = 5,  // the button that starts the removal
    R_STALE = 6,   // %s = a file an update removed: the installed version listed it, the new one does not
    R_CLOSE = S_FINISH,
    R_NEED_ADMIN = S_NEED_ADMIN,
    R_APP_RUNNING = S_APP_RUNNING,
};

// Room, in UTF-16 units with the terminator, of the buffers that show the texts.
enum : uint32_t {
    PATH_ROOM = 260,           // MAX_PATH
    PRODUCT_TITLE_ROOM = 128,  // ProductName, one space, ProductVersion
    WINDOW_TITLE_ROOM = 260,
    SUBTITLE_ROOM = 256,
    LAUNCH_CAPTION_ROOM = 128,
    PROMPT_ROOM = 512,
    LOG_PIECE_ROOM = 303,        // the longest log line whole: see the install run's log lines
    PREVIOUS_VERSION_ROOM = 32,  // 64 bytes
    COMMAND_ROOM = 268,
    LAUNCH_FILE_ROOM = 388,
    UNINSTALL_KEY_ROOM = 128,  // bytes, ANSI
    PRODUCT_NAME_MAX = 75,     // units that fit the uninstall key path
};

// Which slots are formatted with one string argument, and the room of each.
// A room of 0 means the text is shown as stored, with no formatting and no bound.
struct UiSlotRule {
    uint8_t formatted;
    uint16_t room;
};
static constexpr UiSlotRule UI_SLOT_RULES[UI_STRING_COUNT] = {
    {1, WINDOW_TITLE_ROOM},  // S_WINDOW_TITLE: %s = product title
    {0, 0},
    {0, 0},
    {0, 0},
    {0, 0},
    {0, 0},
    {1, SUBTITLE_ROOM},  // S_LICENSE_SUBTITLE
    {0, 0},
    {0, 0},
    {1, SUBTITLE_ROOM},  // S_DEST_SUBTITLE
    {0, 0},
    {0, 0},
    {1, SUBTITLE_ROOM},  // S_INSTALLING_SUBTITLE
    {0, 0},
    {0, 0},
    {1, SUBTITLE_ROOM},  // S_FINISH_SUBTITLE
    {0, 0},
    {1, LAUNCH_CAPTION_ROOM},  // S_LAUNCH
    {0, 0},
    {0, 0},
    {1, PROMPT_ROOM},  // S_FOLDER_EXISTS: %s = destination folder
    {0, 0},
    {1, PROMPT_ROOM},  // S_APP_RUNNING
};
