// The About box: icon 128, the version line and the authorship line on
// template 100. It closes with OK, Esc or its close box and changes nothing.
//
// Usage: CAboutDlg about; about.DoModal();
#ifndef QSF_UI_ABOUT_DLG_H_
#define QSF_UI_ABOUT_DLG_H_

#include "platform/gui/afxwin.h"

namespace qsf {

class CAboutDlg : public CDialog {
 public:
  CAboutDlg();

 protected:
  DECLARE_MESSAGE_MAP()
};

}  // namespace qsf

#endif  // QSF_UI_ABOUT_DLG_H_
