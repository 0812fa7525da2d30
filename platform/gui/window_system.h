// The window-system seam: what a toolkit must do for the dialog framework.
//
// The framework core (afxwin.h) holds every dialog's controls and their
// state, runs the message maps and the data exchange. A backend only shows
// what the core tells it and reports what the user did. Backends: the
// scripted test backend (headless/headless_gui.h), FLTK (fltk/fltk_gui.h)
// and Win32 (win32/win32_gui.h); the build picks one (QSF_GUI_BACKEND). A
// backend also implements platform::UserServices (message boxes with one OK
// button, standard output, the busy cursor) but never the file system.
//
// Controls are addressed by their index in the template (ids repeat: every
// unaddressed static has kNoId); an index out of range is ignored. Texts are
// UTF-8 and borrowed for the call only. Every call, both ways, is made on
// the one thread that runs the windows (ShowProgress and CallOnWindowThread
// excepted), and none throws. A backend calls
// back into the core (DialogSite, FolderBrowseEvents) only from inside one
// of the core's calls to it (RunModal, ChooseFile, BrowseForFolder), and the
// core may call the peer again from such a callback (a handler sets texts,
// opens a box or a nested dialog, or ends the dialog).
#ifndef QSF_PLATFORM_GUI_WINDOW_SYSTEM_H_
#define QSF_PLATFORM_GUI_WINDOW_SYSTEM_H_

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gui/resource.h"

namespace qsf::gui {

struct MenuItem {
  bool separator = false;
  unsigned id = 0;   // the system command it sends
  std::string text;  // '&' marks the mnemonic; "\t" starts an accelerator hint
};

// Drawing during a paint, for a message-map paint handler. Valid only for
// the length of the DialogSite::Paint call that passes it.
class PaintSurface {
 public:
  virtual void DrawDefault() = 0;      // the window's own painting
  virtual void EraseBackground() = 0;  // behind a minimised window's icon
  virtual void DrawIcon(int x, int y, const IconResource& icon) = 0;  // 32x32 image
 protected:
  ~PaintSurface() = default;
};

// What a backend reports for one dialog (implemented by the core). Owned by
// the core; it outlives the peer made for it. Reports come while RunModal
// runs, each after the peer's own state shows the change (the edit's new
// text, the new focus, the button's new check), and a report may end the
// dialog (EndModal) or destroy nothing else: the peer stays valid until the
// core releases it.
class DialogSite {
 public:
  virtual void TextEdited(int control, std::string_view text) = 0;  // each change
  virtual void FocusLeft(int control) = 0;  // focus moved to another control of this dialog
  virtual void Clicked(int control) = 0;    // button, check box or radio button
  virtual void EnterPressed() = 0;
  virtual void EscapePressed() = 0;
  virtual void CloseBoxPressed() = 0;
  virtual void SystemCommand(unsigned id) = 0;  // a system-menu item was picked
  virtual void Paint(PaintSurface& surface) = 0;
  // The icon to show while the minimised window is dragged (may be null).
  virtual const IconResource* QueryDragIcon() = 0;

 protected:
  ~DialogSite() = default;
};

// One shown dialog (implemented by a backend). Built from the template with
// the template's texts and states; afterwards it changes only when told.
// Owned by the core (CreateDialogPeer's unique_ptr); destroyed after
// RunModal returns, never during a report. No setter reports a failure.
class DialogPeer {
 public:
  virtual ~DialogPeer() = default;
  virtual void SetText(int control, std::string_view text) = 0;  // -1: caption
  virtual void SetChecked(int control, bool checked) = 0;
  virtual void SetEnabled(int control, bool enabled) = 0;
  virtual void SetVisible(int control, bool visible) = 0;
  virtual void SetFocus(int control) = 0;
  virtual void SetSystemMenu(std::span<const MenuItem> items) = 0;
  virtual void SetIcon(const IconResource* icon, bool big) = 0;
  virtual bool IsIconic() const = 0;
  virtual void ClientSize(int* width, int* height) const = 0;  // pixels
  virtual void Invalidate() = 0;
  // The system menu's Move: the window system moves the window by keyboard
  // and mouse (with no window manager, nothing happens).
  virtual void StartMove() = 0;
  // Shows the dialog and dispatches events until EndModal (input to the
  // owner given at creation waits meanwhile); returns then, with the window
  // hidden. Called once per peer.
  virtual void RunModal() = 0;
  // Ends RunModal once the current report returns; safe to call from any
  // report, more than once.
  virtual void EndModal() = 0;
};

struct FileFilter {
  std::string description;
  std::string patterns;  // "*.csv", or several joined by ';'
};

struct FileChooserRequest {
  bool open = true;  // false: save
  std::vector<FileFilter> filters;
  int filterIndex = 1;  // 1-based
  std::string initialName;
  std::string initialDir;
  std::string defaultExt;  // without the dot; appended to a name without one
  bool fileMustExist = false;
  bool pathMustExist = false;
  bool overwritePrompt = false;
  unsigned flags = 0;  // every option as given
  DialogPeer* owner = nullptr;
};

struct FileChooserResult {
  bool chosen = false;
  std::string path;  // full path
  int filterIndex = 1;
};

// An item of the shell's namespace: a folder, or a virtual item (such as
// "Computer") that has no file-system path.
struct ShellItem {
  std::string path;  // empty when hasPath is false
  bool hasPath = false;
  std::string displayName;
};

// What the folder browser's callback may do to the browser: valid from
// Initialized until BrowseForFolder returns, used only from the events.
class FolderBrowserControl {
 public:
  virtual void EnableOk(bool enable) = 0;
  virtual void SetSelection(const std::string& path) = 0;

 protected:
  ~FolderBrowserControl() = default;
};

// The folder browser's callback events, in the order the shell sends them:
// Initialized once, SelectionChanged for the first selection and every
// change, ValidateFailed for a typed name that is not a folder (only with
// the validate flag); its false dismisses the browser as cancelled.
class FolderBrowseEvents {
 public:
  virtual void Initialized(FolderBrowserControl& browser) = 0;
  virtual void SelectionChanged(const ShellItem& item) = 0;
  virtual bool ValidateFailed(std::string_view text) = 0;

 protected:
  ~FolderBrowseEvents() = default;
};

struct FolderBrowseRequest {
  std::string title;
  unsigned flags = 0;
  const ShellItem* root = nullptr;  // nullptr: the whole namespace
  DialogPeer* owner = nullptr;
};

enum class Metric { kIconWidth, kIconHeight, kSmallIconWidth, kSmallIconHeight };

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;
  // A peer for `tmpl`, not yet shown; `tmpl` and `site` must outlive it,
  // `owner` (may be null) must outlive its RunModal. nullptr when the
  // dialog cannot be made (no display, a control the backend cannot build):
  // the core's DoModal then returns -1 and nothing is left behind.
  virtual std::unique_ptr<DialogPeer> CreateDialogPeer(const DialogTemplate& tmpl, DialogSite& site,
                                                       DialogPeer* owner) = 0;
  // A modal open or save chooser over request.owner; returns when it is
  // closed. Cancelled, or not shown at all, is chosen == false with the rest
  // unspecified; the path of a pick exists (open with fileMustExist) or has
  // an existing folder (pathMustExist), and overwriting was confirmed when
  // asked.
  virtual FileChooserResult ChooseFile(const FileChooserRequest& request) = 0;
  // A modal folder browser; `events` is called during the call only. True
  // with *chosen set when the user picked an item; false (and *chosen as it
  // was) when cancelled or not shown.
  virtual bool BrowseForFolder(const FolderBrowseRequest& request, FolderBrowseEvents& events,
                               ShellItem* chosen) = 0;
  // A special folder by its shell id (desktop, documents, home, computer).
  // False, with *item as it was, for an unknown id or one this machine has
  // not got.
  virtual bool ResolveSpecialFolder(int folderId, ShellItem* item) = 0;
  // Pixels; a backend without the figure answers Windows' default (32 or
  // 16).
  virtual int SystemMetric(Metric metric) = 0;

  // --- A long run, off the window thread ------------------------------------
  // Runs `work` on another thread and returns when it has returned (an
  // exception it throws comes out here). Meanwhile this, the window thread,
  // keeps every window painted, movable and answering the window manager's
  // and the system's pings, with the wait cursor over them; the input of
  // `busy` (the dialog that started the run; may be null) and its close box
  // are ignored, as they would be while the run blocked the window. While it
  // runs, UserServices calls from `work` are made on the window thread, as
  // are CallOnWindowThread calls. The default runs `work` in place.
  virtual void RunOffTheWindowThread(DialogPeer* busy, const std::function<void()>& work) {
    (void)busy;
    work();
  }
  // Runs `call` on the window thread and returns after it; on that thread
  // (or outside RunOffTheWindowThread), at once.
  virtual void CallOnWindowThread(const std::function<void()>& call) { call(); }
  // The progress of the run in RunOffTheWindowThread, from any thread: `done`
  // of `total`, shown where the platform shows a window's progress (the
  // taskbar button on Windows) and nowhere else. Cheap: only the latest
  // value is kept.
  virtual void ShowProgress(int done, int total) {
    (void)done;
    (void)total;
  }
};

// The installed backend; until one is installed, a null backend serves that
// makes no dialogs (DoModal returns -1) and cancels every chooser.
WindowSystem& CurrentWindowSystem();
// Installs `system` (not owned: it must outlive its installation), returns
// the one it replaces; nullptr restores the null backend. Install before
// any dialog opens and uninstall after the last one closed.
WindowSystem* InstallWindowSystem(WindowSystem* system);

class ScopedWindowSystem {
 public:
  explicit ScopedWindowSystem(WindowSystem* system) : previous_(InstallWindowSystem(system)) {}
  ~ScopedWindowSystem() { InstallWindowSystem(previous_); }
  ScopedWindowSystem(const ScopedWindowSystem&) = delete;
  ScopedWindowSystem& operator=(const ScopedWindowSystem&) = delete;

 private:
  WindowSystem* previous_;
};

// This machine's special folders for backends that have no shell of their
// own: desktop and documents from the XDG user folders (falling back to
// ~/Desktop and ~/Documents), home from $HOME, and a virtual "Computer"
// over the whole file system. False for an unknown id or a folder that does
// not exist.
bool ResolvePosixSpecialFolder(int folderId, ShellItem* item);

}  // namespace qsf::gui

#endif  // QSF_PLATFORM_GUI_WINDOW_SYSTEM_H_
