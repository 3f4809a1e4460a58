// Hello, the example product: a small window that keeps the contract its installer relies
// on. It holds its mutex while it runs and closes when the installer or the remover asks
// (WM_CLOSE); started with /configure, as the installer's configuration command, it
// writes its settings file beside itself and ends; started with /cleanup, as the
// remover's clean-up run, it removes that file again and ends, so that nothing of it is
// left once the product is removed.
#include <windows.h>

#include <string>

namespace {

const wchar_t WINDOW_CLASS[] = L"HelloMarrowbyExample";
const wchar_t MUTEX_NAME[] = L"HelloMarrowbyExampleRunning";
const wchar_t SETTINGS_NAME[] = L"Hello.ini";

std::wstring SettingsPath() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring self(path, n);
    return self.substr(0, self.find_last_of(L'\\') + 1) + SETTINGS_NAME;
}

// What the configuration run leaves for the program: a greeting it shows.
bool WriteSettings() {
    HANDLE file = CreateFileW(SettingsPath().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    const char text[] = "[Hello]\r\ngreeting=Hello from an installed product!\r\n";
    DWORD written = 0;
    bool ok = WriteFile(file, text, sizeof text - 1, &written, nullptr) && written == sizeof text - 1;
    CloseHandle(file);
    return ok;
}

std::wstring Greeting() {
    wchar_t text[256];
    GetPrivateProfileStringW(L"Hello", L"greeting", L"Hello! (not configured yet)", text, 256, SettingsPath().c_str());
    return text;
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(hwnd, &paint);
        RECT area;
        GetClientRect(hwnd, &area);
        std::wstring greeting = Greeting();
        SetBkMode(dc, TRANSPARENT);
        DrawTextW(dc, greeting.c_str(), -1, &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
        EndPaint(hwnd, &paint);
        return 0;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    // WM_CLOSE, from the title bar or from the installer, goes to the default: the window closes.
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR arguments, int show) {
    std::wstring args = arguments;
    if (args.find(L"/configure") == 0) return WriteSettings() ? 0 : 1;
    if (args.find(L"/cleanup") == 0)
        return DeleteFileW(SettingsPath().c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : 1;

    HANDLE mutex = CreateMutexW(nullptr, TRUE, MUTEX_NAME);
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    windowClass.lpszClassName = WINDOW_CLASS;
    RegisterClassW(&windowClass);
    HWND hwnd = CreateWindowExW(0, WINDOW_CLASS, L"Hello", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 420, 200,
                                nullptr, nullptr, instance, nullptr);
    ShowWindow(hwnd, show);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    if (mutex) CloseHandle(mutex);
    return 0;
}
