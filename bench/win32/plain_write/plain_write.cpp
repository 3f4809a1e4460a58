// plain_write.exe SOURCE DEST [--existing]: the floor under an installer's extraction.
// Reads every file below SOURCE into memory first, then times only what any installer must
// do to put them down: create the folders, and for each file CreateFileW, one WriteFile,
// SetFileTime (its original last-write time) and CloseHandle, into DEST, which must not
// exist yet. With --existing, DEST holds the same files already (an earlier plain write):
// its folders stand and each file is overwritten in place (CREATE_ALWAYS truncates it), the
// floor under an update. Prints files=, dirs=, bytes=, read_ms=, write_ms=; error= and exit
// code 1 on a failure.
#include <windows.h>

#include <algorithm>
#include <stdio.h>
#include <string>
#include <vector>

namespace {

struct Item {
    std::wstring name;  // relative, with backslashes
    bool directory;
    FILETIME lastWrite;
    DWORD size;
    BYTE* data;
};

int Fail(const char* what, const std::wstring& path) {
    printf("error=%s: %ls (code %lu)\n", what, path.c_str(), GetLastError());
    return 1;
}

double Milliseconds(const LARGE_INTEGER& start) {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return 1000.0 * double(now.QuadPart - start.QuadPart) / double(frequency.QuadPart);
}

bool ReadWhole(const std::wstring& path, Item* item) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
    if (file == INVALID_HANDLE_VALUE) return false;
    item->data = static_cast<BYTE*>(HeapAlloc(GetProcessHeap(), 0, item->size ? item->size : 1));
    DWORD got = 0;
    bool ok =
        item->data && (item->size == 0 || (ReadFile(file, item->data, item->size, &got, NULL) && got == item->size));
    CloseHandle(file);
    return ok;
}

// Every file and folder below root\relative, files read into memory.
bool Collect(const std::wstring& root, const std::wstring& relative, std::vector<Item>* items) {
    std::wstring pattern = root + L"\\" + relative + (relative.empty() ? L"*" : L"\\*");
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return false;
    bool ok = true;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        Item item = {relative.empty() ? name : relative + L"\\" + name, false, found.ftLastWriteTime,
                     found.nFileSizeLow, NULL};
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            item.directory = true;
            items->push_back(item);
            ok = Collect(root, item.name, items);
        } else {
            ok = found.nFileSizeHigh == 0 && ReadWhole(root + L"\\" + item.name, &item);
            if (ok)
                items->push_back(item);
            else
                Fail("cannot read", item.name);
        }
    } while (ok && FindNextFileW(search, &found));
    FindClose(search);
    return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    bool existing = argc == 4 && std::wstring(argv[3]) == L"--existing";
    if (argc != 3 && !existing) {
        fprintf(stderr, "usage: plain_write.exe SOURCE DEST [--existing]\n");
        return 2;
    }
    std::wstring source = argv[1], dest = argv[2];
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    std::vector<Item> items;
    if (!Collect(source, L"", &items)) return Fail("cannot list", source);
    // The builder stores the entries sorted by name; the writes go in the same order.
    std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.name < b.name; });
    double readMs = Milliseconds(start);
    // Over an earlier write, a folder that stands already is the ordinary case.
    auto makeFolder = [existing](const std::wstring& path) {
        return CreateDirectoryW(path.c_str(), NULL) || (existing && GetLastError() == ERROR_ALREADY_EXISTS);
    };
    if (!makeFolder(dest)) return Fail("cannot create", dest);

    unsigned long files = 0, dirs = 0;
    unsigned long long bytes = 0;
    QueryPerformanceCounter(&start);
    for (const Item& item : items) {
        std::wstring path = dest + L"\\" + item.name;
        if (item.directory) {
            if (!makeFolder(path)) return Fail("cannot create", path);
            ++dirs;
            continue;
        }
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
        if (file == INVALID_HANDLE_VALUE) return Fail("cannot create", path);
        DWORD written = 0;
        if (item.size && (!WriteFile(file, item.data, item.size, &written, NULL) || written != item.size))
            return Fail("cannot write", path);
        SetFileTime(file, NULL, NULL, &item.lastWrite);
        CloseHandle(file);
        ++files;
        bytes += item.size;
    }
    double writeMs = Milliseconds(start);
    printf("files=%lu\ndirs=%lu\nbytes=%llu\nread_ms=%.1f\nwrite_ms=%.1f\n", files, dirs, bytes, readMs, writeMs);
    return 0;
}
