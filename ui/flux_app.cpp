#include "ui/flux_app.h"

#include "ui/flux_dlg.h"

namespace qsf {

CFluxApp theApp;

// No name of its own: the framework takes the module's.
CFluxApp::CFluxApp() : CWinApp(nullptr) {}

BOOL CFluxApp::InitInstance() {
  AfxEnableControlContainer();
  Enable3dControls();

  CFluxDlg dlg;
  m_pMainWnd = &dlg;
  dlg.DoModal();
  // The dialog ends with this call; nothing may reach it through the
  // application afterwards.
  m_pMainWnd = nullptr;
  return FALSE;
}

}  // namespace qsf
