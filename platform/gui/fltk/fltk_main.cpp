// The desktop program's start on X11: the FLTK backend, then the application.
#include <string>

#include "platform/gui/afxwin.h"
#include "platform/gui/desktop_program.h"
#include "platform/gui/fltk/fltk_gui.h"

namespace qsf::gui {

int RunDesktopProgram(int, char**) {
  fltk::FltkGui gui;
  // The framework names the application after its module. On Windows that
  // is QSF.EXE; here the program file is lower case, so the name the module
  // has there stands in for it (the boxes' caption too).
  return AfxWinMain(std::string(ProgramName()));
}

}  // namespace qsf::gui
