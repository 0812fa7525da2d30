// The application object: starts straight into the main dialog and ends
// the program when it closes. No command-line options, nothing kept
// between program runs.
//
// Usage (the program's entry): install a window system, then
//   return AfxWinMain("qsf");   // runs theApp.InitInstance()
#ifndef QSF_UI_FLUX_APP_H_
#define QSF_UI_FLUX_APP_H_

#include "platform/gui/afxwin.h"

namespace qsf {

class CFluxApp : public CWinApp {
 public:
  CFluxApp();

  // Runs the main dialog modally as the main window; returns FALSE so that
  // no message loop follows and the program ends with the dialog.
  BOOL InitInstance() override;
};

// The one application object of the program.
extern CFluxApp theApp;

}  // namespace qsf

#endif  // QSF_UI_FLUX_APP_H_
