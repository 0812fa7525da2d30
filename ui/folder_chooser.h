// The folder chooser: the shell's folder browser as a window object, so the
// browser window can be subclassed and extended through three hooks.
//
// Usage:
//   CFolderChooser chooser;                     // flags 0, no title, no root
//   if (chooser.Browse() == 1) use(chooser.ChosenPath());
// Browse returns 1 when a folder was chosen (ChosenPath() is empty for an
// item without a file-system path), 2 when the user cancelled, -1 when
// the root folder id cannot be resolved. A derived class overrides the
// hooks; they run from the browser's callback, after SubclassWindow has
// attached this object to the browser window (m_hWnd is the browser).
#ifndef QSF_UI_FOLDER_CHOOSER_H_
#define QSF_UI_FOLDER_CHOOSER_H_

#include <string>

#include "platform/gui/afxwin.h"
#include "platform/gui/shell.h"

namespace qsf {

class CFolderChooser : public CWnd {
 public:
  // `title` nullptr leaves the title empty; `rootFolderId` 0 browses the
  // whole namespace, otherwise a special folder (CSIDL_PERSONAL, ...).
  explicit CFolderChooser(UINT flags = 0, const char* title = nullptr, int rootFolderId = 0);
  ~CFolderChooser() override;

  int Browse();
  std::string ChosenPath() const { return chosenPath; }

 protected:
  // The browser window exists and this object is attached to it.
  virtual BOOL OnInitialized();
  // The selection changed to `items` (owned by the browser).
  virtual void OnSelChanged(HWND window, LPITEMIDLIST items);
  // The browser rejected the typed name `text`.
  virtual void OnValidateFailed(const char* text);

  DECLARE_MESSAGE_MAP()

 private:
  static int BrowseCallback(HWND window, UINT message, LPARAM lParam, LPARAM data);

  int rootFolderId;
  LPITEMIDLIST rootItems = nullptr;
  char chosenPath[MAX_PATH];
  char title[256];
  char displayName[MAX_PATH];
  UINT flags;
};

}  // namespace qsf

#endif  // QSF_UI_FOLDER_CHOOSER_H_
