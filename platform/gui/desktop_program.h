// The desktop program's start, whichever window system the build uses.
//
// Declared here once; each GUI backend defines it (fltk/fltk_main.cpp,
// win32/program.cpp) and the build links the one QSF_GUI_BACKEND names, so
// apps/ names no backend.
#ifndef QSF_PLATFORM_GUI_DESKTOP_PROGRAM_H_
#define QSF_PLATFORM_GUI_DESKTOP_PROGRAM_H_

namespace qsf::gui {

// Opens the window system, installs the backend as the user services and
// the window system (files stay with platform::Files()), runs the
// application object (AfxWinMain) and returns the program's exit code. The
// module name comes from argv[0] on X11 and from the .exe on Windows.
int RunDesktopProgram(int argc, char** argv);

}  // namespace qsf::gui

#endif  // QSF_PLATFORM_GUI_DESKTOP_PROGRAM_H_
