// The scripted test backend: dialogs, choosers and the folder browser run
// without any display, driven by scripts the test queues beforehand.
//
// Usage:
//   HeadlessGui gui;                      // installed for its lifetime
//   gui.OnDialog(102, [&](ScriptedDialog& d) {
//     d.Type(1012, "1.5");                // focus to 1012, replace its text
//     d.Leave();                          // focus moves on: EN_KILLFOCUS
//     EXPECT_EQ(gui.messages.back(), "Please enter a number between 0 and 1.");
//     d.Click(1001);                      // runs the next chooser answer
//     d.PressEscape();
//   });
//   gui.ChooseFile("/met/site2017.csv");  // answer for the next file chooser
//   dlg.DoModal();                        // runs the script, returns its end
//
// Each dialog, chooser and browser takes the next queued script of its
// kind when it opens. One without a script is recorded in `errors` and
// cancelled. Script actions a user could not do (a disabled or hidden
// control, an id that is not there, a dialog that has ended) return false
// and are recorded in `errors` too. Message boxes are recorded (in
// `messages` and the log) and answered with OK.
//
// The log records, in order: "open <template>", "end <template> <result>",
// "box <text>", "focus <id>" (focus moved to a control; "focus none"),
// "enable <id> on|off", "check <id> on|off", "text <id> <text>" (set by
// the program), "menu <id> <text>", "icon big|small <id>", "file-chooser
// open|save", "folder-browser", "paint ...", "wait begin|end".
#ifndef QSF_PLATFORM_GUI_HEADLESS_HEADLESS_GUI_H_
#define QSF_PLATFORM_GUI_HEADLESS_HEADLESS_GUI_H_

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gui/dialog_keys.h"
#include "platform/gui/window_system.h"
#include "platform/testing/test_platform.h"

namespace qsf::gui::headless {

class HeadlessGui;

// A dialog of the test backend while it runs, as its script sees it.
class ScriptedDialog : public DialogPeer {
 public:
  ScriptedDialog(HeadlessGui* gui, const DialogTemplate& tmpl, DialogSite& site);
  ~ScriptedDialog() override;

  int templateId() const { return tmpl_.id; }
  const DialogTemplate& dialogTemplate() const { return tmpl_; }
  bool ended() const { return ended_; }

  // --- As a user -------------------------------------------------------
  bool Focus(int id);                        // focus to the control
  bool Type(int id, std::string_view text);  // focus to the edit, replace its text
  bool Leave();  // focus moves from the focused control to the next tab stop
  // Focus to the button, then click it, as the mouse does: a box raised by
  // the focus change cancels the click.
  bool Click(int id);
  // Every input above does nothing (and is logged) while a run works off
  // the window thread.
  bool Check(int id, bool checked = true);  // click when its state differs
  // The dialog manager's keys (platform/gui/dialog_keys.h): Tab, the arrow
  // keys, Enter and Space on the focused control, Esc.
  bool PressTab(bool shift = false);
  bool PressArrow(bool forward);  // forward: Right or Down
  bool PressSpace();
  bool PressEnter();
  bool PressEscape();
  bool PressCloseBox();
  bool PickSystemMenu(unsigned commandId);  // false when no item has it
  // The window system asks for a repaint; returns what was drawn, one line
  // per operation ("default", "erase", "icon <id> <x> <y>").
  std::vector<std::string> Paint();
  void SetIconic(bool iconic) { iconic_ = iconic; }
  // What the window's WM_QUERYDRAGICON answers.
  const IconResource* QueryDragIcon();

  // --- What it shows ----------------------------------------------------
  std::string Text(int id) const;
  std::string caption() const { return caption_; }
  bool IsChecked(int id) const;
  bool IsEnabled(int id) const;
  bool IsVisible(int id) const;
  int FocusedId() const;  // kNoId when no control has the focus
  const std::vector<MenuItem>& SystemMenu() const { return menu_; }
  const IconResource* Icon(bool big) const { return big ? bigIcon_ : smallIcon_; }

  // --- DialogPeer ---------------------------------------------------------
  void SetText(int control, std::string_view text) override;
  void SetChecked(int control, bool checked) override;
  void SetEnabled(int control, bool enabled) override;
  void SetVisible(int control, bool visible) override;
  void SetFocus(int control) override;
  void SetSystemMenu(std::span<const MenuItem> items) override;
  void SetIcon(const IconResource* icon, bool big) override;
  bool IsIconic() const override { return iconic_; }
  void ClientSize(int* width, int* height) const override;
  void Invalidate() override {}
  void StartMove() override;
  void RunModal() override;
  void EndModal() override { ended_ = true; }

 private:
  struct State {
    std::string text;
    bool checked = false;
    bool enabled = true;
    bool visible = true;
  };
  int IndexOf(int id) const;  // -1 when absent
  bool Usable(int id, const char* action, int* index);
  void MoveFocus(int index);  // -1: none
  std::vector<ControlNow> Now() const;
  bool Inert(const char* what);
  bool Refuse(const std::string& what);

  HeadlessGui* gui_;
  const DialogTemplate& tmpl_;
  DialogSite& site_;
  std::vector<State> states_;
  std::string caption_;
  int focus_ = -1;
  bool ended_ = false;
  bool iconic_ = false;
  std::vector<MenuItem> menu_;
  const IconResource* bigIcon_ = nullptr;
  const IconResource* smallIcon_ = nullptr;
};

// The folder browser of the test backend while it runs.
class ScriptedFolderBrowser : public FolderBrowserControl {
 public:
  const FolderBrowseRequest& request() const { return request_; }
  const ShellItem* root() const { return request_.root ? &root_ : nullptr; }
  const ShellItem& selection() const { return selection_; }
  bool okEnabled() const { return okEnabled_; }
  bool open() const { return !done_; }

  // The user selects a folder (or any item, e.g. one without a path).
  void Select(const std::string& path);
  void SelectItem(const ShellItem& item);
  // The user types `text` into the path field and presses OK: an existing
  // folder is chosen; otherwise, with BIF_VALIDATE, the callback hears of
  // it and may dismiss the browser. Returns whether the browser is open.
  bool SubmitName(std::string_view text);
  // False (recorded) when OK is disabled.
  bool Ok();
  void Cancel();

  // FolderBrowserControl (what the callback does).
  void EnableOk(bool enable) override;
  void SetSelection(const std::string& path) override;

 private:
  friend class HeadlessGui;
  ScriptedFolderBrowser(HeadlessGui* gui, const FolderBrowseRequest& request,
                        FolderBrowseEvents& events);
  HeadlessGui* gui_;
  FolderBrowseRequest request_;
  ShellItem root_;
  FolderBrowseEvents& events_;
  ShellItem selection_;
  bool okEnabled_ = true;
  bool done_ = false;
  bool chosen_ = false;
  int selections_ = 0;  // selection events so far
};

class HeadlessGui : public platform::RecordingServices, public WindowSystem {
 public:
  // Installs itself as the user services and the window system; files stay
  // as they are (tests that fail files install a FaultyFileSystem).
  HeadlessGui();
  ~HeadlessGui() override;

  using DialogScript = std::function<void(ScriptedDialog&)>;
  using FolderScript = std::function<void(ScriptedFolderBrowser&)>;
  using FileAnswer = std::function<FileChooserResult(const FileChooserRequest&)>;

  // Scripts for the windows about to open, each kind in order.
  void OnDialog(DialogScript script);
  void OnDialog(int templateId, DialogScript script);  // records a mismatch
  void ChooseFile(std::string path);
  void CancelFileChooser();
  void OnFileChooser(FileAnswer answer);
  void OnFolderBrowser(FolderScript script);
  // Runs while each message box is shown (after it is recorded).
  std::function<void(std::string_view text)> onMessageBox;
  // Runs once, at the start of the next RunOffTheWindowThread, with the
  // busy dialog's input ignored (logged "inert ..."); the work itself runs
  // in place, after it.
  std::function<void()> whileBusy;
  bool busy() const { return busy_; }
  // The boxes are modelled on the framework's: one OK button, the
  // exclamation icon and this caption (the program's name).
  std::string messageCaption = std::string(ProgramName());

  // Records.
  std::vector<std::string> log;
  std::vector<std::string> errors;
  std::vector<FileChooserRequest> fileChoosers;
  std::vector<FolderBrowseRequest> folderBrowsers;  // root copied into folderRoots
  std::vector<ShellItem> folderRoots;
  // The dialogs now running, innermost last.
  std::vector<ScriptedDialog*> openDialogs;

  // Special folders this backend resolves; ids not listed go to
  // ResolvePosixSpecialFolder.
  std::map<int, ShellItem> specialFolders;
  std::vector<int> unresolvableFolders;
  // Dialog base units (pixels per 4 horizontal and 8 vertical dialog units).
  int baseUnitX = 6;
  int baseUnitY = 12;

  // platform::UserServices
  void ShowMessage(std::string_view text) override;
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

 private:
  friend class ScriptedDialog;
  friend class ScriptedFolderBrowser;
  struct PendingDialog {
    int templateId;  // 0: any
    DialogScript script;
  };
  std::deque<PendingDialog> dialogScripts_;
  std::deque<FileAnswer> fileAnswers_;
  std::deque<FolderScript> folderScripts_;
  bool busy_ = false;
  platform::ScopedServices servicesInstalled_;
  ScopedWindowSystem installed_;
};

}  // namespace qsf::gui::headless

#endif  // QSF_PLATFORM_GUI_HEADLESS_HEADLESS_GUI_H_
