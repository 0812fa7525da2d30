/*
 * Shows the shell's folder browser and leaves the picked path in the object's own buffer. The
 * constructor prepares the buffers, and Browse clears the results of an earlier call, runs the
 * modal browser and returns 1 for a choice, 2 when nothing was chosen and -1 when the root cannot
 * be found. While it is open, the shell reports events to a static callback, which finds the
 * object again through the pointer passed along and hands them to the hooks.
 */
#include "ui/folder_chooser.h"

#include <algorithm>
#include <cstring>

namespace qsf {

BEGIN_MESSAGE_MAP(CFolderChooser, CWnd)
END_MESSAGE_MAP()

CFolderChooser::CFolderChooser(UINT flags, const char* title, int rootFolderId)
    : rootFolderId(rootFolderId), flags(flags) {
  std::memset(chosenPath, 0, sizeof chosenPath);
  std::memset(this->title, 0, sizeof this->title);
  std::memset(displayName, 0, sizeof displayName);
  if (title != nullptr) {
    // A title too long for the buffer is cut at a character boundary.
    size_t n = std::min(std::strlen(title), sizeof this->title - 1);
    // title[n] is the first byte left out. If it is a UTF-8 continuation byte (10xxxxxx), the cut
    // splits a character, so n moves back to that character's first byte and drops it whole.
    while (n > 0 && n < std::strlen(title) && (static_cast<unsigned char>(title[n]) & 0xC0) == 0x80)
      --n;
    std::memcpy(this->title, title, n);
  }
}

CFolderChooser::~CFolderChooser() { CoTaskMemFree(rootItems); }

int CFolderChooser::Browse() {
  chosenPath[0] = '\0';
  displayName[0] = '\0';

  CWnd* mainWindow = AfxGetMainWnd();
  HWND owner = mainWindow != nullptr ? mainWindow->GetSafeHwnd() : nullptr;
  CoTaskMemFree(rootItems);
  rootItems = nullptr;
  // Folder id 0 skips the lookup and leaves the root null, which the browser takes as the whole
  // namespace.
  if (rootFolderId != 0 && FAILED(SHGetSpecialFolderLocation(owner, rootFolderId, &rootItems))) {
    return -1;
  }

  BROWSEINFOA info{};
  info.hwndOwner = owner;
  info.pidlRoot = rootItems;
  info.pszDisplayName = displayName;
  info.lpszTitle = title;
  info.ulFlags = flags;
  info.lpfn = &CFolderChooser::BrowseCallback;
  info.lParam = reinterpret_cast<LPARAM>(this);

  LPITEMIDLIST chosen = SHBrowseForFolderA(&info);
  CoTaskMemFree(rootItems);
  rootItems = nullptr;
  if (chosen == nullptr) return 2;
  // An item without a file-system path still counts as a choice, so the caller gets 1 with an
  // empty path.
  SHGetPathFromIDListA(chosen, chosenPath);
  CoTaskMemFree(chosen);
  return 1;
}

int CFolderChooser::BrowseCallback(HWND window, UINT message, LPARAM lParam, LPARAM data) {
  CFolderChooser* self = reinterpret_cast<CFolderChooser*>(data);
  switch (message) {
    case BFFM_INITIALIZED:
      // The window exists only from this message on, so this is the earliest point to attach the
      // object to it.
      self->SubclassWindow(window);
      self->OnInitialized();
      break;
    case BFFM_SELCHANGED:
      self->OnSelChanged(window, reinterpret_cast<LPITEMIDLIST>(lParam));
      break;
    case BFFM_VALIDATEFAILEDA:
      self->OnValidateFailed(reinterpret_cast<const char*>(lParam));
      break;
    default:
      break;
  }
  return 0;
}

BOOL CFolderChooser::OnInitialized() { return TRUE; }

void CFolderChooser::OnSelChanged(HWND, LPITEMIDLIST) {}

void CFolderChooser::OnValidateFailed(const char*) {}

}  // namespace qsf
