// What the wizard and the install run use of the window: the page switch, the log,
// prompts and the destination folder's normal form. These sit below both and never call
// up into the dialog procedure.
#pragma once

#include <windows.h>

#include "ui/ids.h"

void SetPage(HWND hwnd, int page);
// Appends one formatted piece (and writes it to the run's log file, g_state.runLog,
// when there is one) (cut to LOG_PIECE_ROOM - 1 units, which every line of the
// install run fits) to the log. Pieces are collected and
// reach the text view in batches: when the batch is full, LOG_FLUSH_MS after the last
// batch (longer when appending has grown slow), and at every FlushLog, prompt and
// page change.
void AppendLog(const wchar_t* format, ...);
void FlushLog();
// Flushes the log batch when it is due (see AppendLog): the install run's file thread
// calls it while it writes a large file.
void FlushLogWhenDue();
// Called often during long work on the window's thread (the remover's): at most every
// few tens of milliseconds it lets the system see the thread as responsive and repaints
// the dialog, without dispatching input or commands. Also flushes a log batch that is due.
void KeepResponsive();
// Removes the input queued for the thread. Input that arrived while the install run
// wrote files was meant for the page it saw, not for the page the run ends on: Enter
// pressed while writing must not press Finish.
void DropQueuedInput();
// A message box over owner, captioned with ProductName; the text is format with its
// arguments, cut to 511 units. Package texts go through FormatSlotText first and are
// passed here as "%s" arguments.
int ShowPrompt(HWND owner, UINT type, const wchar_t* format, ...);
// An error message over owner, captioned with the window title, with an OK button;
// the text as for ShowPrompt.
void ShowError(HWND owner, const wchar_t* format, ...);
// After the language is chosen: for one that reads right to left (Hebrew, Arabic) every
// window made from then on is mirrored, and every message box reads and aligns right to
// left (boxFlags). The wizard keeps the icon and the path field left to right.
void UseReadingOrder();
// Ends the process with code, which the log gets as its last line.
[[noreturn]] void EndRun(UINT code);

// Waits for handle while the window keeps answering and repainting: every message is
// dispatched, and the dialog procedure turns away what would start more work. The
// configuration command's wait, RunBeside's, and the remover's clean-up run's.
void WaitWithMessagePump(HANDLE handle);
// Runs work(parameter) on a thread of its own while this one dispatches, as in
// WaitWithMessagePump; in place when no thread can be made. What the work shows (the
// log, the bar) reaches the window through messages that this thread handles.
void RunBeside(LPTHREAD_START_ROUTINE work, void* parameter);
// IDC_PATH in its normal form (in a run without a window, the destination it was
// given) (blanks trimmed, one trailing backslash); returns its
// length, backslash included; 0 when empty or when the normal form does not fit.
UINT ReadInstallPath(HWND hwnd, wchar_t* buffer, UINT capacity);
