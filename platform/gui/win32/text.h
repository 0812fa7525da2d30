// Text at the Win32 boundary. The program's own texts (captions, labels,
// menu items, chooser filter descriptions) are UTF-8 in the source; what
// users type and the paths the file system and the shell hand out are byte
// strings in the ANSI code page (932 on a Japanese system) and pass through
// the program unchanged, so a path reaches the C library exactly as the
// chooser gave it. Windows shows either kind through UTF-16.
#ifndef QSF_PLATFORM_GUI_WIN32_TEXT_H_
#define QSF_PLATFORM_GUI_WIN32_TEXT_H_

#include <string>
#include <string_view>

namespace qsf::gui::win32 {

std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);
// The ANSI code page of the machine: characters it cannot hold become '?',
// as in any ANSI program.
std::wstring AnsiToWide(std::string_view bytes);
std::string WideToAnsi(std::wstring_view text);
// A program text in the ANSI code page, for the "A" functions.
std::string Utf8ToAnsi(std::string_view text);

}  // namespace qsf::gui::win32

#endif  // QSF_PLATFORM_GUI_WIN32_TEXT_H_
