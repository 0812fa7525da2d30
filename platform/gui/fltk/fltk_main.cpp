// The desktop program's start on X11: the FLTK backend, then the application.
#include <string>

#include "platform/gui/afxwin.h"
#include "platform/gui/desktop_program.h"
#include "platform/gui/fltk/fltk_gui.h"

namespace qsf::gui {
namespace {

// The framework names the application after its module. On Windows that is
// QSF.EXE; here the program file is lower case, so the name the module has
// there (its version resource's InternalName) stands in for it.
std::string ModuleName(int argc, char** argv) {
  if (const VersionInfo* version = Resources().version) {
    for (const VersionEntry& entry : version->strings) {
      if (entry.key == "InternalName" && !entry.value.empty()) return std::string(entry.value);
    }
  }
  std::string module = argc > 0 && argv[0] != nullptr ? argv[0] : "QSF";
  const size_t slash = module.find_last_of('/');
  if (slash != std::string::npos) module = module.substr(slash + 1);
  return module;
}

}  // namespace

int RunDesktopProgram(int argc, char** argv) {
  const std::string module = ModuleName(argc, argv);
  fltk::FltkGui gui;
  CWinApp* app = AfxGetApp();
  gui.set_message_title(app != nullptr && !app->m_pszAppName.empty() ? app->m_pszAppName : module);
  return AfxWinMain(module);
}

}  // namespace qsf::gui
