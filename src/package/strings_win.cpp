#include <windows.h>

#include "package/strings.h"

void SelectLanguage() {
    SelectLanguageFor(GetUserDefaultLangID());
}
