// The desktop program's start on X11: the FLTK backend, then the application.
#include <string>

#include "platform/gui/afxwin.h"
#include "platform/gui/desktop_program.h"
#include "platform/gui/fltk/fltk_gui.h"

namespace qsf::gui {

int RunDesktopProgram(int argc, char** argv) {
  std::string module = argc > 0 && argv[0] != nullptr ? argv[0] : "QSF";
  size_t slash = module.find_last_of('/');
  if (slash != std::string::npos) module = module.substr(slash + 1);
  fltk::FltkGui gui;
  CWinApp* app = AfxGetApp();
  gui.set_message_title(app != nullptr && !app->m_pszAppName.empty() ? app->m_pszAppName : module);
  return AfxWinMain(module);
}

}  // namespace qsf::gui
