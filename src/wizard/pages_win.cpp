// The services the install run uses from the window: page switch, log, prompts.
#include <windows.h>
#include <commctrl.h>
#include <shlwapi.h>

#include "package/strings.h"
#include "startup/state.h"
#include "wizard/pages.h"

// Sets what the dialog shows and says. SetPage is the page switch: it sets the header texts, then
// shows, hides or enables controls, mostly from byte lists that end with 0. The cases are steps
// rather than full resets, so the done and failed pages count on the installing page having come
// before. ProductName is formatted into the subtitles and the launch caption, and it captions the
// prompts. AppendLog writes to the view in g_state.textView, which must be set before the first
// piece arrives.
static const wchar_t* Ui(UINT slot) {
    return reinterpret_cast<const wchar_t*>(GetUiString(slot));
}
static const char16_t* ProductName() {
    return GetSetting(SETTING_PRODUCT_NAME);
}

void ShowControl(HWND hwnd, int id, int showCommand) {
    ShowWindow(GetDlgItem(hwnd, id), showCommand);
}

// Shows (or hides) each control of a list that ends with 0.
static void ShowControls(HWND hwnd, const unsigned char* ids, int showCommand) {
    for (; *ids; ++ids) ShowControl(hwnd, *ids, showCommand);
}

void SetHeaderTexts(HWND hwnd, UINT titleSlot, UINT subtitleSlot) {
    SetDlgItemTextW(hwnd, IDC_TITLE, Ui(titleSlot));
    // The subtitle is a format that takes ProductName as its argument, while the title is shown as
    // it stands.
    char16_t subtitle[SUBTITLE_ROOM];
    FormatSlotText(subtitle, SUBTITLE_ROOM, GetUiString(subtitleSlot), ProductName());
    SetDlgItemTextW(hwnd, IDC_SUBTITLE, reinterpret_cast<wchar_t*>(subtitle));
}

// IDCANCEL doubles as Finish, so the click takes the same path as Cancel. It must be enabled again
// because the installing page disabled it.
static void SetFinishButton(HWND hwnd) {
    SetDlgItemTextW(hwnd, IDCANCEL, Ui(S_FINISH));
    EnableWindow(GetDlgItem(hwnd, IDCANCEL), TRUE);
}

// The text view's id does not fit a byte; it stands in the lists as this value.
enum : unsigned char { LIST_TEXT_VIEW = 0xC8 };
static_assert(IDC_TEXT_VIEW == LIST_TEXT_VIEW, "the text view's id must fit the control lists");

static const unsigned char LICENSE_SHOWN[] = {IDC_ACCEPT, LIST_TEXT_VIEW, IDC_TEXT_FRAME, 0};
static const unsigned char DESTINATION_SHOWN[] = {IDC_BACK, IDC_PATH, IDC_DESKTOP_SHORTCUT, IDC_BROWSE, 0};
// The text view and its frame are left out although the license page shows them: the log goes into
// the same view.
static const unsigned char INSTALLING_HIDDEN[] = {IDC_ACCEPT, IDC_BACK, IDC_PATH, IDC_DESKTOP_SHORTCUT, IDC_BROWSE, 0};
static const unsigned char INSTALLING_SHOWN[] = {LIST_TEXT_VIEW, IDC_TEXT_FRAME, IDC_PROGRESS, 0};

void SetPage(HWND hwnd, int page) {
    switch (page) {
        case PAGE_LICENSE:
            SetHeaderTexts(hwnd, S_LICENSE_TITLE, S_LICENSE_SUBTITLE);
            ShowControls(hwnd, LICENSE_SHOWN, SW_SHOW);
            ShowControls(hwnd, DESTINATION_SHOWN, SW_HIDE);
            break;
        case PAGE_DESTINATION:
            SetHeaderTexts(hwnd, S_DEST_TITLE, S_DEST_SUBTITLE);
            ShowControls(hwnd, LICENSE_SHOWN, SW_HIDE);
            ShowControls(hwnd, DESTINATION_SHOWN, SW_SHOW);
            break;
        case PAGE_INSTALLING:
            SetHeaderTexts(hwnd, S_INSTALLING_TITLE, S_INSTALLING_SUBTITLE);
            ShowControls(hwnd, INSTALLING_HIDDEN, SW_HIDE);
            ShowControls(hwnd, INSTALLING_SHOWN, SW_SHOW);
            ShowControl(hwnd, IDOK, SW_HIDE);
            EnableWindow(GetDlgItem(hwnd, IDCANCEL), FALSE);
            break;
        case PAGE_DONE: {
            SetHeaderTexts(hwnd, S_DONE_TITLE, S_FINISH_SUBTITLE);
            // The failed page has no such line, so its log and progress bar stay in sight.
            ShowControls(hwnd, INSTALLING_SHOWN, SW_HIDE);
            SetFinishButton(hwnd);
            char16_t caption[LAUNCH_CAPTION_ROOM];
            FormatSlotText(caption, LAUNCH_CAPTION_ROOM, GetUiString(S_LAUNCH), ProductName());
            SetDlgItemTextW(hwnd, IDC_LAUNCH, reinterpret_cast<wchar_t*>(caption));
            CheckDlgButton(hwnd, IDC_LAUNCH, BST_CHECKED);
            ShowControl(hwnd, IDC_LAUNCH, SW_SHOW);
            break;
        }
        case PAGE_FAILED: {
            SetHeaderTexts(hwnd, S_FAILED_TITLE, S_FINISH_SUBTITLE);
            HWND progress = GetDlgItem(hwnd, IDC_PROGRESS);
            // With visual styles the bar takes its color from its state and ignores a bar color;
            // without them only the bar color counts. Sending both turns it red either way.
            SendMessageW(progress, PBM_SETSTATE, PBST_ERROR, 0);
            SendMessageW(progress, PBM_SETBARCOLOR, 0, RGB(240, 0, 0));
            SetFinishButton(hwnd);
            break;
        }
    }
}

void AppendLog(const wchar_t* format, ...) {
    wchar_t piece[LOG_PIECE_ROOM];
    va_list args;
    va_start(args, format);
    wvnsprintfW(piece, LOG_PIECE_ROOM, format, args);
    va_end(args);
    // Ends the text even when the format filled the whole buffer.
    piece[LOG_PIECE_ROOM - 1] = 0;
    HWND view = static_cast<HWND>(g_state.textView);
    SetFocus(view);
    // Drops a selection the user made in the log; otherwise the next message would replace the
    // selected text with the piece.
    SendMessageW(view, EM_SETSEL, static_cast<WPARAM>(-1), -1);
    SendMessageW(view, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(piece));
}

// Returns the id of the button pressed, as MessageBoxW does, so type decides which answers a
// caller has to expect.
int ShowPrompt(HWND owner, UINT type, const wchar_t* format, ...) {
    wchar_t text[PROMPT_ROOM];
    va_list args;
    va_start(args, format);
    wvnsprintfW(text, PROMPT_ROOM, format, args);
    va_end(args);
    text[PROMPT_ROOM - 1] = 0;
    return MessageBoxW(owner, text, reinterpret_cast<const wchar_t*>(ProductName()), type);
}
