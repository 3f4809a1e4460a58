// The texts' one system call: the user's language, which picks the package's language.
#include <windows.h>

#include "package/strings.h"

void SelectLanguage() {
    SelectLanguageFor(GetUserDefaultLangID());
}
