// The Win32 backend: real dialogs from the module's own dialog templates
// (compiled by windres from the resource script made of res/), message
// boxes with one OK button, the open and save choosers, the shell's folder
// browser with its callback, the system menu, window icons and the wait
// cursor. Built for Windows only (cmake/mingw-w64-x86_64.cmake).
//
// Usage (the program's entry, see program.cpp):
//   Win32Gui gui;                 // installed as UserServices and WindowSystem
//   return AfxWinMain(gui.ModuleName());
//
// Texts: what the framework core hands over is UTF-8 for the program's own
// texts (captions, labels, menu items, filter descriptions, the browser's
// title) and the user's bytes for everything a user typed or the file
// system named: edit contents, chosen paths, folder names and message-box
// texts (which are plain ASCII apart from the paths they quote). Those
// bytes are in the ANSI code page (932 on a Japanese system), go to the "A"
// functions unchanged and come back unchanged; see text.h.
//
// This header includes no <windows.h>; handles are passed as void*.
#ifndef QSF_PLATFORM_GUI_WIN32_WIN32_GUI_H_
#define QSF_PLATFORM_GUI_WIN32_WIN32_GUI_H_

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gui/queued_calls.h"
#include "platform/gui/window_system.h"
#include "platform/user_services.h"

namespace qsf::gui::win32 {

class Win32DialogPeer;

class Win32Gui final : public platform::UserServices, public WindowSystem {
 public:
  // `module` holds the resources (nullptr: the program's own .exe).
  // Installs itself for its lifetime.
  explicit Win32Gui(void* module = nullptr);
  ~Win32Gui() override;
  Win32Gui(const Win32Gui&) = delete;
  Win32Gui& operator=(const Win32Gui&) = delete;

  // The program's module name without folder and extension ("QSF").
  std::string ModuleName() const;
  void* module() const { return module_; }
  // The window of a peer this backend made, as an HWND.
  static void* WindowOf(const DialogPeer* peer);
  // The innermost dialog running modally (nullptr when none).
  void* ActiveWindow() const;
  bool waiting() const { return waitCount_ > 0; }
  // The window whose input is ignored while a run works off the window
  // thread (nullptr when none).
  void* busyWindow() const { return busy_; }
  // True for a message (a MSG*) that is keyboard or mouse input for the
  // busy window: the loop drops it (and so must a test's own loop).
  bool IgnoredWhileBusy(const void* message) const;
  // WM_PAINTs the dialogs have answered so far, for tests.
  int paints() const { return paints_; }
  // For tests: the ITaskbarList3 a run's progress goes to, instead of the
  // system's (held for the run, released after it).
  void UseTaskbarForTests(void* taskbarList3) { testTaskbar_ = taskbarList3; }

  // platform::UserServices
  void ShowMessage(std::string_view text) override;
  void WriteStandardOutput(std::string_view text) override;
  void BeginWaitCursor() override;
  void EndWaitCursor() override;

  // WindowSystem
  std::unique_ptr<DialogPeer> CreateDialogPeer(const DialogTemplate& tmpl, DialogSite& site,
                                               DialogPeer* owner) override;
  FileChooserResult ChooseFile(const FileChooserRequest& request) override;
  bool BrowseForFolder(const FolderBrowseRequest& request, FolderBrowseEvents& events,
                       ShellItem* chosen) override;
  bool ResolveSpecialFolder(int folderId, ShellItem* item) override;
  int SystemMetric(Metric metric) override;
  void RunOffTheWindowThread(DialogPeer* busy, const std::function<void()>& work) override;
  void CallOnWindowThread(const std::function<void()>& call) override;
  void ShowProgress(int done, int total) override;

 private:
  friend class Win32DialogPeer;
  void* OwnerWindow(DialogPeer* owner) const;
  bool OnWindowThread() const;
  void ShowTaskbarProgress();

  void* module_;
  bool comInitialized_ = false;
  int waitCount_ = 0;
  void* cursorBeforeWait_ = nullptr;
  std::vector<Win32DialogPeer*> modal_;  // running dialogs, innermost last
  struct Resolved {
    ShellItem item;
    int folderId;
  };
  std::vector<Resolved> resolved_;  // special folders handed out, for roots
  unsigned long windowThread_ = 0;
  void* busy_ = nullptr;
  int paints_ = 0;
  QueuedCalls calls_;                    // from the run's thread, waiting
  std::atomic<long long> progress_{-1};  // done << 32 | total, -1: none new
  void* taskbar_ = nullptr;              // ITaskbarList3, while a run shows progress
  bool taskbarTried_ = false;
  void* testTaskbar_ = nullptr;
  platform::UserServices* previousServices_;
  WindowSystem* previousWindowSystem_;
};

}  // namespace qsf::gui::win32

#endif  // QSF_PLATFORM_GUI_WIN32_WIN32_GUI_H_
