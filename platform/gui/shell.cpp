// The shell's folder browser over the window system, with item lists that
// own their item and are released with CoTaskMemFree.
#include "platform/gui/shell.h"

#include <algorithm>
#include <cstring>

#include "platform/gui/core.h"

namespace qsf {

struct ITEMIDLIST {
  gui::ShellItem item;
};

namespace gui {

namespace {

int liveItemLists = 0;

// Copies `text` into `buffer` of `size` bytes, cutting at a character
// boundary (UTF-8) when it does not fit.
void CopyCut(std::string_view text, char* buffer, size_t size) {
  size_t n = std::min(text.size(), size - 1);
  if (n < text.size()) {
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

// The browser window while SHBrowseForFolderA runs: it forwards the
// browser's events to the caller's callback and carries out the messages
// the callback sends back.
class BrowserWindow final : public WindowHandle, public FolderBrowseEvents {
 public:
  explicit BrowserWindow(const BROWSEINFOA& info) : info_(info) {}

  LRESULT DefaultProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (control_ == nullptr) return 0;
    if (message == BFFM_ENABLEOK) {
      control_->EnableOk(lParam != 0);
    } else if (message == BFFM_SETSELECTIONA && lParam != 0) {
      if (wParam) {
        control_->SetSelection(reinterpret_cast<const char*>(lParam));
      } else {
        const ITEMIDLIST* items = reinterpret_cast<const ITEMIDLIST*>(lParam);
        if (items->item.hasPath) control_->SetSelection(items->item.path);
      }
    }
    return 0;
  }

  void Initialized(FolderBrowserControl& browser) override {
    control_ = &browser;
    Call(BFFM_INITIALIZED, 0);
  }

  void SelectionChanged(const ShellItem& item) override {
    ITEMIDLIST items{item};  // the browser's own, valid during the call
    Call(BFFM_SELCHANGED, reinterpret_cast<LPARAM>(&items));
  }

  bool ValidateFailed(std::string_view text) override {
    if (info_.lpfn == nullptr) return true;  // nobody asked to dismiss it
    std::string copy(text);
    return Call(BFFM_VALIDATEFAILEDA, reinterpret_cast<LPARAM>(copy.c_str())) != 0;
  }

 private:
  int Call(UINT message, LPARAM lParam) {
    return info_.lpfn != nullptr ? info_.lpfn(this, message, lParam, info_.lParam) : 0;
  }

  const BROWSEINFOA& info_;
  FolderBrowserControl* control_ = nullptr;
};

}  // namespace

int LiveItemLists() { return liveItemLists; }

LPITEMIDLIST NewItemList(const ShellItem& item) {
  ++liveItemLists;
  return new ITEMIDLIST{item};
}

}  // namespace gui

LPITEMIDLIST SHBrowseForFolderA(LPBROWSEINFOA info) {
  gui::FolderBrowseRequest request;
  request.title = info->lpszTitle != nullptr ? info->lpszTitle : "";
  request.flags = info->ulFlags;
  request.root = info->pidlRoot != nullptr ? &info->pidlRoot->item : nullptr;
  request.owner = gui::PeerOf(info->hwndOwner);

  gui::ShellItem chosen;
  bool picked;
  {
    gui::BrowserWindow window(*info);
    picked = gui::CurrentWindowSystem().BrowseForFolder(request, window, &chosen);
  }  // the window goes, and with it any subclassing
  if (!picked) return nullptr;
  if (info->pszDisplayName != nullptr) {
    gui::CopyCut(chosen.displayName, info->pszDisplayName, MAX_PATH);
  }
  return gui::NewItemList(chosen);
}

BOOL SHGetPathFromIDListA(LPCITEMIDLIST items, char* path) {
  path[0] = '\0';
  if (items == nullptr || !items->item.hasPath) return FALSE;
  // A path is never cut short: a folder that does not fit has no path here.
  if (items->item.path.size() + 1 > static_cast<size_t>(MAX_PATH)) return FALSE;
  std::memcpy(path, items->item.path.c_str(), items->item.path.size() + 1);
  return TRUE;
}

HRESULT SHGetSpecialFolderLocation(HWND, int folderId, LPITEMIDLIST* items) {
  *items = nullptr;
  gui::ShellItem item;
  if (!gui::CurrentWindowSystem().ResolveSpecialFolder(folderId, &item)) return E_FAIL;
  *items = gui::NewItemList(item);
  return S_OK;
}

void CoTaskMemFree(void* memory) {
  if (memory == nullptr) return;
  --gui::liveItemLists;
  delete static_cast<ITEMIDLIST*>(memory);
}

}  // namespace qsf
