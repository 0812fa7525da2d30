// The FLTK 1.3 backend: real windows on Linux for the dialog framework.
//
// The desktop program's start on this backend (RunDesktopProgram, see
// platform/gui/desktop_program.h) opens the display, installs the backend as
// the user services and the window system, and starts the application
// object (AfxWinMain). Files are not this backend's business: they stay
// with platform::Files().
//
// Every window draws its texts with one font that has the Japanese glyphs
// (IPA P Gothic stands in for the templates' font), lays out templates in
// dialog units from that font's metrics, and leaves the process's
// LC_NUMERIC at "C" whatever the toolkit does at start-up. Message boxes
// have one OK button. The file choosers and the folder browser are our own
// windows, so tests and the folder chooser's hooks see every event.
//
// Windows carry X classes for finding them from outside ("xdotool search
// --class"): "qsf_dialog_<template id>", "qsf_message", "qsf_file_open",
// "qsf_file_save", "qsf_folder". Their titles are the captions (UTF-8).
#ifndef QSF_PLATFORM_GUI_FLTK_FLTK_GUI_H_
#define QSF_PLATFORM_GUI_FLTK_FLTK_GUI_H_

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/gui/queued_calls.h"
#include "platform/gui/window_system.h"
#include "platform/user_services.h"

class Fl_Window;

namespace qsf::gui::fltk {

// The font every text is drawn with; the leading space keeps FLTK from
// reading the first letter as a style code.
inline constexpr const char* kFontName = " IPAPGothic";

class FltkGui final : public platform::UserServices, public WindowSystem {
 public:
  // Opens the display (FLTK ends the process when there is none), selects
  // the font and installs itself; one at a time.
  FltkGui();
  ~FltkGui() override;
  FltkGui(const FltkGui&) = delete;
  FltkGui& operator=(const FltkGui&) = delete;

  static FltkGui* Instance();

  // Title of the message boxes (the application's name).
  void set_message_title(std::string title) { messageTitle_ = std::move(title); }
  const std::string& message_title() const { return messageTitle_; }
  // Nesting of the busy cursor.
  int wait_depth() const { return waitDepth_; }
  // Message boxes shown so far: a press during which one opened is
  // cancelled, as the box takes the mouse.
  int boxes_shown() const { return boxesShown_; }
  // True while a run works off the window thread: the busy dialog's input
  // and close box are ignored.
  bool busy() const { return busy_ != nullptr; }
  // _NET_WM_PING events answered so far, for tests.
  static int pings_answered();
  // Pixels of the dialog font for a template's point size, and its dialog
  // base units (average character width, character height).
  int FontPixels(int pointSize) const;
  void BaseUnits(int pointSize, int* x, int* y) const;
  // The last folder a file chooser showed, where the next one starts.
  std::string& last_folder() { return lastFolder_; }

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

 private:
  bool OnWindowThread() const { return std::this_thread::get_id() == windowThread_; }
  static int Dispatch(int event, Fl_Window* window);

  std::string messageTitle_ = std::string(ProgramName());
  std::string lastFolder_;
  int waitDepth_ = 0;
  int boxesShown_ = 0;
  std::thread::id windowThread_ = std::this_thread::get_id();
  Fl_Window* busy_ = nullptr;
  QueuedCalls calls_;  // from the run's thread, waiting
  platform::ScopedServices servicesInstalled_;
  ScopedWindowSystem windowsInstalled_;
};

}  // namespace qsf::gui::fltk

#endif  // QSF_PLATFORM_GUI_FLTK_FLTK_GUI_H_
