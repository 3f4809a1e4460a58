"""The positions of a PE image's headers, sections and data directories, read once for the
build's scripts and the tests (pe_compact, stub_size, the e2e harness, pe_rebase, the
command-line tests). It reads; a script that rewrites a header writes at the positions it
gives. PE32 and PE32+ alike; only what these scripts use is read."""
import struct

E_LFANEW = 0x3C  # the DOS header's pointer to the PE signature
FILE_HEADER_SIZE = 24  # the signature and the COFF file header
SECTION_ENTRY_SIZE = 40
PE32_MAGIC, PE32_PLUS_MAGIC = 0x10B, 0x20B

# Offsets in the optional header (the same in PE32 and PE32+ up to the checksum, but for
# the image base, which is 8 bytes wide in PE32+ and starts 4 bytes earlier).
OPT_IMAGE_BASE_PE32 = 28
OPT_SECTION_ALIGNMENT = 32
OPT_FILE_ALIGNMENT = 36
OPT_SIZE_OF_IMAGE = 56
OPT_SIZE_OF_HEADERS = 60
OPT_CHECKSUM = 64
# Where the count of data directories and the directories start, by magic.
OPT_DIRECTORY_COUNT = {PE32_MAGIC: 92, PE32_PLUS_MAGIC: 108}
OPT_DIRECTORIES = {PE32_MAGIC: 96, PE32_PLUS_MAGIC: 112}

# Offsets in a section table entry.
SECTION_VIRTUAL_SIZE = 8
SECTION_RAW_SIZE = 16
SECTION_RAW_POINTER = 20
SECTION_CHARACTERISTICS = 36

DIRECTORY_IMPORT = 1
DIRECTORY_RESOURCE = 2
DIRECTORY_SECURITY = 4
DIRECTORY_BASERELOC = 5
DIRECTORY_IAT = 12


class NotAnImage(ValueError):
    pass


class Section:
    """One section table entry; entry is its file offset."""

    def __init__(self, data, entry):
        self.entry = entry
        self.name = bytes(data[entry:entry + 8]).rstrip(b"\0").decode("ascii", "replace")
        (self.virtual_size, self.virtual_address, self.raw_size,
         self.raw_pointer) = struct.unpack_from("<IIII", data, entry + SECTION_VIRTUAL_SIZE)


class PeImage:
    """The header positions of the image in data (bytes or bytearray, not copied)."""

    def __init__(self, data):
        if len(data) < 0x40 or data[:2] != b"MZ":
            raise NotAnImage("no MZ header")
        self.data = data
        self.nt = struct.unpack_from("<I", data, E_LFANEW)[0]
        if self.nt + FILE_HEADER_SIZE > len(data) or data[self.nt:self.nt + 4] != b"PE\0\0":
            raise NotAnImage("no PE signature")
        self.section_count, self.optional_size = struct.unpack_from("<H12xH", data, self.nt + 6)
        self.optional = self.nt + FILE_HEADER_SIZE
        self.section_table = self.optional + self.optional_size
        self.headers_end = self.section_table + SECTION_ENTRY_SIZE * self.section_count
        if self.optional_size < 2 or self.headers_end > len(data):
            raise NotAnImage("section table outside the file")
        self.magic = self.u16(self.optional)
        self.sections = [Section(data, self.section_table + SECTION_ENTRY_SIZE * n) for n in range(self.section_count)]

    def u16(self, offset):
        return struct.unpack_from("<H", self.data, offset)[0]

    def u32(self, offset):
        return struct.unpack_from("<I", self.data, offset)[0]

    def optional_u32(self, field):
        """A 32-bit field of the optional header, by its OPT_ offset."""
        if field + 4 > self.optional_size:
            raise NotAnImage("optional header too short")
        return self.u32(self.optional + field)

    @property
    def section_alignment(self):
        return self.optional_u32(OPT_SECTION_ALIGNMENT)

    @property
    def file_alignment(self):
        return self.optional_u32(OPT_FILE_ALIGNMENT)

    @property
    def size_of_image(self):
        return self.optional_u32(OPT_SIZE_OF_IMAGE)

    @property
    def size_of_headers(self):
        return self.optional_u32(OPT_SIZE_OF_HEADERS)

    def directory_offset(self, index):
        """The file offset of data directory index (its RVA, then its size), or None when
        the optional header has no such directory."""
        if self.magic not in OPT_DIRECTORIES:
            raise NotAnImage(f"unknown optional header magic {self.magic:#x}")
        count_at = OPT_DIRECTORY_COUNT[self.magic]
        at = OPT_DIRECTORIES[self.magic] + 8 * index
        if at + 8 > self.optional_size or self.optional_u32(count_at) <= index:
            return None
        return self.optional + at

    def directory(self, index):
        """(RVA, size) of data directory index; (0, 0) when there is none."""
        at = self.directory_offset(index)
        return struct.unpack_from("<II", self.data, at) if at is not None else (0, 0)

    def file_offset(self, rva):
        """The file offset of an RVA that has file bytes in a section."""
        for s in self.sections:
            if s.virtual_address <= rva < s.virtual_address + max(s.virtual_size, s.raw_size):
                if rva - s.virtual_address >= s.raw_size:
                    raise NotAnImage(f"RVA {rva:#x} has no file bytes")
                return s.raw_pointer + rva - s.virtual_address
        raise NotAnImage(f"RVA {rva:#x} lies in no section")
