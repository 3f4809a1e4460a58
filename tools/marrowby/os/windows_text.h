// UTF-8 and UTF-16 for the Windows files of the builder (*_win.cpp), and Windows' own
// messages for its error codes.
#pragma once

#include <string>
#include <string_view>

namespace marrowby {

std::string WideToUtf8(std::wstring_view wide);
std::wstring Utf8ToWide(std::string_view utf8);
// "Access is denied" for ERROR_ACCESS_DENIED: the system's message without its full stop.
std::string WindowsError(unsigned long code);
std::string LastWindowsError();  // for GetLastError()

}  // namespace marrowby
