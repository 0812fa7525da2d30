// The desktop program's start on Windows: the Win32 backend with the
// resources of the program's own .exe, then the application object.
#include "platform/gui/afxwin.h"
#include "platform/gui/desktop_program.h"
#include "platform/gui/win32/win32_gui.h"

namespace qsf::gui {

int RunDesktopProgram(int, char**) {
  win32::Win32Gui gui;
  return AfxWinMain(gui.ModuleName());
}

}  // namespace qsf::gui
