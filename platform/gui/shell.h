// The shell's folder browser and item lists, shaped as the shell offers them.
//
// Usage:
//   BROWSEINFOA info{};
//   info.pszDisplayName = name;          // MAX_PATH bytes
//   info.lpfn = Callback;                 // BFFM_INITIALIZED, BFFM_SELCHANGED,
//   info.lParam = context;                // BFFM_VALIDATEFAILEDA
//   if (LPITEMIDLIST items = SHBrowseForFolderA(&info)) {
//     SHGetPathFromIDListA(items, path);  // MAX_PATH bytes; "" without a path
//     CoTaskMemFree(items);
//   }
// During the callback, SendMessage(window, BFFM_ENABLEOK, 0, enable) and
// SendMessage(window, BFFM_SETSELECTIONA, TRUE, (LPARAM)path) act on the
// browser. Item lists come from SHBrowseForFolderA and
// SHGetSpecialFolderLocation and are released with CoTaskMemFree.
#ifndef QSF_PLATFORM_GUI_SHELL_H_
#define QSF_PLATFORM_GUI_SHELL_H_

#include "platform/gui/afxwin.h"

namespace qsf {

inline constexpr int MAX_PATH = 260;

struct ITEMIDLIST;  // one item of the shell's namespace
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;

using HRESULT = long;
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT NOERROR = 0;
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u - 0x100000000ll);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u - 0x100000000ll);
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

using BFFCALLBACK = int (*)(HWND window, UINT message, LPARAM lParam, LPARAM data);

struct BROWSEINFOA {
  HWND hwndOwner = nullptr;
  LPCITEMIDLIST pidlRoot = nullptr;  // nullptr: the whole namespace
  char* pszDisplayName = nullptr;    // MAX_PATH bytes, filled on a choice
  const char* lpszTitle = nullptr;   // shown above the tree
  UINT ulFlags = 0;
  BFFCALLBACK lpfn = nullptr;
  LPARAM lParam = 0;  // passed to lpfn
  int iImage = 0;
};
using LPBROWSEINFOA = BROWSEINFOA*;

// Browser options.
inline constexpr UINT BIF_RETURNONLYFSDIRS = 0x0001;  // OK only on folders with a path
inline constexpr UINT BIF_EDITBOX = 0x0010;
inline constexpr UINT BIF_VALIDATE = 0x0020;  // report typed names that are no folder
// Callback events.
inline constexpr UINT BFFM_INITIALIZED = 1;
inline constexpr UINT BFFM_SELCHANGED = 2;       // lParam: the new LPITEMIDLIST
inline constexpr UINT BFFM_VALIDATEFAILEDA = 3;  // lParam: the typed text (char*)
// Messages to the browser.
inline constexpr UINT BFFM_ENABLEOK = WM_USER + 101;       // lParam: enable
inline constexpr UINT BFFM_SETSELECTIONA = WM_USER + 102;  // wParam TRUE: lParam is a path
// Special folders.
inline constexpr int CSIDL_DESKTOP = 0x0000;   // the namespace's root
inline constexpr int CSIDL_PERSONAL = 0x0005;  // documents
inline constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
inline constexpr int CSIDL_DRIVES = 0x0011;   // "Computer", no file-system path
inline constexpr int CSIDL_PROFILE = 0x0028;  // home

// Runs the browser modally; the chosen item (caller releases it), or
// nullptr when the user cancelled.
LPITEMIDLIST SHBrowseForFolderA(LPBROWSEINFOA info);
// Copies the item's file-system path into `path` (MAX_PATH bytes). FALSE,
// with `path` empty, when the item has none or it does not fit.
BOOL SHGetPathFromIDListA(LPCITEMIDLIST items, char* path);
HRESULT SHGetSpecialFolderLocation(HWND owner, int folderId, LPITEMIDLIST* items);
// Releases an item list (nullptr is fine).
void CoTaskMemFree(void* memory);

namespace gui {
// Item lists not yet released, for tests.
int LiveItemLists();
// An item list of `item`, as the shell would hand it out.
LPITEMIDLIST NewItemList(const ShellItem& item);
}  // namespace gui

}  // namespace qsf

#endif  // QSF_PLATFORM_GUI_SHELL_H_
