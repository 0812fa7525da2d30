// The program's start on Windows: the Win32 backend installed, then the
// application object run (AfxWinMain). Shared by QSF.EXE and its test build.
#ifndef QSF_PLATFORM_GUI_WIN32_PROGRAM_H_
#define QSF_PLATFORM_GUI_WIN32_PROGRAM_H_

namespace qsf::gui::win32 {

// `module` holds the resources (nullptr: the program's own .exe). Returns
// the program's exit code.
int RunProgram(void* module = nullptr);

}  // namespace qsf::gui::win32

#endif  // QSF_PLATFORM_GUI_WIN32_PROGRAM_H_
