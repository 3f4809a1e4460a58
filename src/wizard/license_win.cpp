// The license page: the license text in the text view and the accept box.
#include "wizard/license.h"

#include "package/package.h"
#include "runtime/state.h"
#include "runtime/wide.h"
#include "wizard/destination.h"
#include "ui/window_services.h"

void LoadLicenseText() {
    const BlockHeader* header = PackageHeader();
    // An index that names no entry of the catalog counts as no license text.
    if (header->licenseIndex == LICENSE_NONE || header->licenseIndex >= header->fileCount) return;
    const FileEntry* entry = PackageEntry(header->licenseIndex);
    uint32_t size = entry->size;
    if (!size) return;
    // The entry's bytes are not terminated in the block: the view gets a terminated
    // copy, decoded in the package's code page (the loader has checked that it decodes).
    auto* bytes = reinterpret_cast<const char*>(g_state.block + entry->dataOffset);
    int units = DecodePackageText(bytes, static_cast<int>(size), nullptr, 0);
    if (units <= 0) return;
    auto* text = static_cast<wchar_t*>(LocalAlloc(LMEM_FIXED, (units + 1) * sizeof(wchar_t)));
    if (!text) return;
    DecodePackageText(bytes, static_cast<int>(size), AsUtf16(text), units);
    text[units] = 0;
    SetWindowTextW(static_cast<HWND>(g_state.textView), text);
    LocalFree(text);
}

void OnAcceptToggled(HWND hwnd) {
    bool accepted = IsDlgButtonChecked(hwnd, IDC_ACCEPT) == BST_CHECKED;
    if (g_state.freshInstall) {
        SetPage(hwnd, accepted ? PAGE_DESTINATION : PAGE_LICENSE);
        ValidateInstallPath(hwnd);
    } else {
        EnableWindow(GetDlgItem(hwnd, IDOK), accepted);
    }
}
