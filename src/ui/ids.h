// Control identifiers and page states; shared by the dialog template and the code.
#pragma once

#define IDC_BACK 3
#define IDC_HEADER 4
#define IDC_TITLE 5
#define IDC_SUBTITLE 6
#define IDC_BROWSE 8
#define IDC_ACCEPT 9
#define IDC_DESKTOP_SHORTCUT 10
#define IDC_LAUNCH 11
#define IDC_PATH 21
#define IDC_PROGRESS 22
// winuser.h names a system cursor IDC_ICON; here it is the header band's icon control.
#ifdef IDC_ICON
#undef IDC_ICON
#endif
#define IDC_ICON 23
#define IDC_TEXT_FRAME 24
#define IDC_TEXT_VIEW 200

#define IDD_WIZARD 1
#define IDI_MAIN 1

#define PAGE_LICENSE 1
#define PAGE_DESTINATION 2
#define PAGE_INSTALLING 3
#define PAGE_DONE 4
#define PAGE_FAILED 5
