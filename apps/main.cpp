// qsf: the desktop program. It starts straight into the main dialog and
// ends when the dialog closes; it takes no command-line options.

#include "platform/gui/afxwin.h"
#include "platform/gui/fltk/fltk_gui.h"
#include "platform/platform.h"
#include "ui/flux_app.h"

int main(int argc, char** argv) {
  // The framework finds the application object by itself; asking for this
  // one here also links it in from the library.
  if (qsf::AfxGetApp() != &qsf::theApp) return 1;
  return qsf::gui::fltk::RunProgram(argc, argv);
}
