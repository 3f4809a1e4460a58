// The system's fold of names: the upper-case table the object manager and the file
// systems compare names by, whatever the user's locale. ntdll is in every process.
#include <windows.h>

#include "package/name_list.h"

typedef WCHAR(WINAPI* UpcaseFn)(WCHAR);
static UpcaseFn g_upcase;

char16_t FoldNameUnit(char16_t unit) {
    if (!g_upcase)
        g_upcase = reinterpret_cast<UpcaseFn>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll"), "RtlUpcaseUnicodeChar")));
    return g_upcase(unit);
}
