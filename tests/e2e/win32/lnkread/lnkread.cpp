// lnkread LINK: prints the link's target, arguments, working folder and icon as
// key=value lines (UTF-8), exactly as the Shell Link object reports them. Exit code 1
// when the link cannot be loaded.
#include <windows.h>
#include <shlobj.h>
#include <stdio.h>

static void Print(const char* key, const wchar_t* value) {
    char utf8[4 * MAX_PATH];
    WideCharToMultiByte(CP_UTF8, 0, value, -1, utf8, sizeof utf8, NULL, NULL);
    printf("%s=%s\n", key, utf8);
}

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: lnkread LINK\n");
        return 2;
    }
    CoInitialize(NULL);
    IShellLinkW* link = NULL;
    IPersistFile* file = NULL;
    HRESULT hr =
        CoCreateInstance(CLSID_ShellLink, NULL, CLSCTX_INPROC_SERVER, IID_IShellLinkW, reinterpret_cast<void**>(&link));
    if (SUCCEEDED(hr)) hr = link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file));
    if (SUCCEEDED(hr)) hr = file->Load(argv[1], STGM_READ);
    if (FAILED(hr)) {
        fprintf(stderr, "cannot load %ls: 0x%08lx\n", argv[1], static_cast<unsigned long>(hr));
        return 1;
    }
    wchar_t text[1024];
    int index = 0;
    text[0] = 0;
    link->GetPath(text, 1024, NULL, SLGP_RAWPATH);
    Print("target", text);
    text[0] = 0;
    link->GetArguments(text, 1024);
    Print("arguments", text);
    text[0] = 0;
    link->GetWorkingDirectory(text, 1024);
    Print("workdir", text);
    text[0] = 0;
    link->GetIconLocation(text, 1024, &index);
    Print("icon", text);
    printf("iconindex=%d\n", index);
    file->Release();
    link->Release();
    CoUninitialize();
    return 0;
}
