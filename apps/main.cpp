// qsf: the desktop program. It starts straight into the main dialog and
// ends when the dialog closes; it takes no command-line options. The build
// links the window system (QSF_GUI_BACKEND).

#include "platform/gui/afxwin.h"
#include "platform/gui/desktop_program.h"
#include "platform/out_of_memory.h"
#include "ui/flux_app.h"

int main(int argc, char** argv) {
  // Out of memory where nothing can be thrown: a message, not an abort.
  qsf::platform::StopOnOutOfMemory();
  // The framework finds the application object by itself; asking for this
  // one here also links it in from the library.
  if (qsf::AfxGetApp() != &qsf::theApp) return 1;
  return qsf::gui::RunDesktopProgram(argc, argv);
}
