#include "platform/gui/win32/program.h"

#include "platform/gui/afxwin.h"
#include "platform/gui/win32/win32_gui.h"

namespace qsf::gui::win32 {

int RunProgram(void* module) {
  Win32Gui gui(module);
  return AfxWinMain(gui.ModuleName());
}

}  // namespace qsf::gui::win32
