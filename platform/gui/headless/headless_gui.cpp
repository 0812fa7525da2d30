/*
 * Plays the part of a window system for tests by replaying queued scripts. CreateDialogPeer hands
 * out a ScriptedDialog, whose RunModal takes the next script from the gui and calls it. The
 * script's user actions name controls by id; they are turned into template indexes and passed to
 * the DialogSite, whose handlers may call back into the same object through the index-based
 * setters. Focus, text, enabled and ended state can therefore change in the middle of an action,
 * and has to be read again after a site call. Folder browsers and file choosers take their answers
 * from queues of their own. The gui's log and errors vectors collect the results from all of them
 * in order.
 */
#include "platform/gui/headless/headless_gui.h"

#include <filesystem>

namespace qsf::gui::headless {

namespace {

std::string IdText(const ControlTemplate& c) { return std::to_string(c.id); }

// Decides what Focus accepts. Static text, icons and group boxes are refused, and any other kind,
// check boxes included, is allowed.
bool TakesFocus(ControlKind kind) {
  return kind != ControlKind::kStatic && kind != ControlKind::kIcon &&
         kind != ControlKind::kGroupBox;
}

// Covers the kinds that react to a mouse click or Space, so check boxes and radio buttons count.
// PressEnter uses IsPushButton instead.
bool IsButton(ControlKind kind) {
  return kind == ControlKind::kPushButton || kind == ControlKind::kDefPushButton ||
         kind == ControlKind::kAutoCheckBox || kind == ControlKind::kAutoRadioButton;
}

// Windows rounds dialog units to pixels half away from zero.
int Scale(int units, int base, int divisor) { return (units * base + divisor / 2) / divisor; }

// Turns drawing calls into text a test can compare: an icon with id 128 drawn at 104, 67 becomes
// "icon 128 104 67".
class RecordingSurface final : public PaintSurface {
 public:
  std::vector<std::string> ops;
  void DrawDefault() override { ops.push_back("default"); }
  void EraseBackground() override { ops.push_back("erase"); }
  void DrawIcon(int x, int y, const IconResource& icon) override {
    ops.push_back("icon " + std::to_string(icon.id) + " " + std::to_string(x) + " " +
                  std::to_string(y));
  }
};

}  // namespace

// --- ScriptedDialog ------------------------------------------------------------

ScriptedDialog::ScriptedDialog(HeadlessGui* gui, const DialogTemplate& tmpl, DialogSite& site)
    : gui_(gui), tmpl_(tmpl), site_(site), caption_(tmpl.caption) {
  // states_ is built in template order, so one index serves both states_ and tmpl_.controls. The
  // template and the site are held by reference and must outlive the dialog.
  for (const ControlTemplate& c : tmpl.controls) {
    State s;
    s.text = std::string(c.text);
    // The two style bits work in opposite senses: a control starts enabled unless kDisabled is
    // set, but hidden unless kVisible is set.
    s.enabled = (c.style & style::kDisabled) == 0;
    s.visible = (c.style & style::kVisible) != 0;
    states_.push_back(s);
  }
}

ScriptedDialog::~ScriptedDialog() = default;

// When an id occurs twice, the first control in the template wins.
int ScriptedDialog::IndexOf(int id) const {
  for (size_t i = 0; i < tmpl_.controls.size(); ++i) {
    if (tmpl_.controls[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

// The constant false lets a caller record the error and fail in one statement. The template id in
// front tells nested dialogs apart.
bool ScriptedDialog::Refuse(const std::string& what) {
  gui_->errors.push_back("dialog " + std::to_string(tmpl_.id) + ": " + what);
  return false;
}

// The gate for actions aimed at a control by id. Ended and covered dialogs are turned away before
// *index is written, so callers must not read it after a false return. The lookup comes before the
// two state checks because -1 must not index states_.
bool ScriptedDialog::Usable(int id, const char* action, int* index) {
  std::string what = std::string(action) + " " + std::to_string(id);
  if (ended_) return Refuse(what + ": the dialog has ended");
  if (gui_->openDialogs.empty() || gui_->openDialogs.back() != this) {
    return Refuse(what + ": another dialog is on top");
  }
  *index = IndexOf(id);
  if (*index < 0) return Refuse(what + ": no such control");
  if (!states_[*index].visible) return Refuse(what + ": the control is hidden");
  if (!states_[*index].enabled) return Refuse(what + ": the control is disabled");
  return true;
}

// Common path for focus changes from the user and from the program. focus_ is updated before the
// site hears of the loss, so a handler may call SetFocus from inside FocusLeft and start a nested
// move. For example, leaving edit 20 for button 22 logs "focus 22"; if the handler sends the focus
// back, "focus 20" follows and the button gets its own FocusLeft before the outer call returns.
void ScriptedDialog::MoveFocus(int index) {
  // Without a real change there is no log line and no FocusLeft, so clicking a button that already
  // has the focus runs no focus handler.
  if (index == focus_) return;
  int previous = focus_;
  focus_ = index;
  gui_->log.push_back(index >= 0 ? "focus " + IdText(tmpl_.controls[index]) : "focus none");
  if (previous >= 0) site_.FocusLeft(previous);
}

// True tells the caller to stop and report success: ignored input leaves a line in the log, not an
// error.
bool ScriptedDialog::Inert(const char* what) {
  // While a run works off the window thread the dialog takes no input.
  if (!gui_->busy_) return false;
  gui_->log.push_back(std::string("inert ") + what);
  return true;
}

bool ScriptedDialog::Focus(int id) {
  if (Inert("Focus")) return true;
  int index;
  if (!Usable(id, "focus", &index)) return false;
  if (!TakesFocus(tmpl_.controls[index].kind))
    return Refuse("focus " + std::to_string(id) + ": takes no focus");
  MoveFocus(index);
  return true;
}

// Replaces the whole text as one edit, so the site gets one TextEdited however long the text is.
bool ScriptedDialog::Type(int id, std::string_view text) {
  if (Inert("Type")) return true;
  int index;
  if (!Usable(id, "type into", &index)) return false;
  if (tmpl_.controls[index].kind != ControlKind::kEdit) {
    return Refuse("type into " + std::to_string(id) + ": not an edit");
  }
  MoveFocus(index);
  // Moving the focus may have run a handler that ended the dialog. The text is then dropped, but
  // the action still counts as done.
  if (ended_) return true;
  // Stored before the site is told, so a handler that reads the control sees the new text.
  states_[index].text = std::string(text);
  site_.TextEdited(index, text);
  return true;
}

// Takes a fresh snapshot in template order for each navigation key, because handlers may have
// enabled or hidden controls since the last one.
std::vector<ControlNow> ScriptedDialog::Now() const {
  std::vector<ControlNow> now;
  for (const State& s : states_) now.push_back({s.enabled, s.visible, s.checked});
  return now;
}

// Makes the same forward move as PressTab, but insists on a focused control and logs no key.
bool ScriptedDialog::Leave() {
  if (Inert("Leave")) return true;
  if (ended_) return Refuse("leave: the dialog has ended");
  if (focus_ < 0) return Refuse("leave: no control has the focus");
  MoveFocus(NextTabStop(tmpl_, Now(), focus_, true));
  return true;
}

void ScriptedDialog::StartMove() { gui_->log.push_back("move"); }

bool ScriptedDialog::PressTab(bool shift) {
  if (Inert("PressTab")) return true;
  if (ended_) return Refuse("tab: the dialog has ended");
  gui_->log.push_back(shift ? "key shift+tab" : "key tab");
  // The last argument means forward, hence the negated shift. Unlike Leave, this also runs with no
  // focus, passing -1 as the starting point.
  MoveFocus(NextTabStop(tmpl_, Now(), focus_, !shift));
  return true;
}

bool ScriptedDialog::PressArrow(bool forward) {
  if (Inert("PressArrow")) return true;
  if (ended_) return Refuse("arrow: the dialog has ended");
  gui_->log.push_back(forward ? "key right" : "key left");
  const int to = NextInGroup(tmpl_, Now(), focus_, forward);
  // With no target, or the same control as before, the key has no effect but still succeeds.
  if (to < 0 || to == focus_) return true;
  MoveFocus(to);
  // Arrowing onto a radio button also clicks it. The state is tested again because the FocusLeft
  // handler run by MoveFocus may have ended the dialog or disabled the button.
  if (!ended_ && tmpl_.controls[to].kind == ControlKind::kAutoRadioButton && states_[to].enabled) {
    site_.Clicked(to);
  }
  return true;
}

bool ScriptedDialog::PressSpace() {
  if (Inert("PressSpace")) return true;
  if (ended_) return Refuse("space: the dialog has ended");
  gui_->log.push_back("key space");
  // Space on anything but an enabled button is logged and otherwise ignored.
  if (focus_ >= 0 && IsButton(tmpl_.controls[focus_].kind) && states_[focus_].enabled)
    site_.Clicked(focus_);
  return true;
}

// Returns false when the user could not have pressed the button at all. A press that is cancelled
// halfway still returns true.
bool ScriptedDialog::Click(int id) {
  if (Inert("Click")) return true;
  int index;
  if (!Usable(id, "click", &index)) return false;
  if (!IsButton(tmpl_.controls[index].kind))
    return Refuse("click " + std::to_string(id) + ": not a button");
  gui_->log.push_back("click " + std::to_string(id));
  // Taken before the focus moves, so that a box raised by the old control's handler shows as a
  // difference: 0 here and 1 afterwards means the click is dropped.
  const size_t boxes = gui_->messages.size();
  MoveFocus(index);
  // What the focus change set off may have ended the dialog or disabled
  // the button; then the click goes nowhere. A box it raised takes the
  // mouse from the pressed button, as on Windows: the press is cancelled.
  if (ended_ || !states_[index].enabled || gui_->messages.size() != boxes) return true;
  site_.Clicked(index);
  return true;
}

// Reaches the wanted state by clicking, so the handlers run as they would for a user. The click
// does not set `checked` here; that field changes when the site calls SetChecked.
bool ScriptedDialog::Check(int id, bool checked) {
  int index;
  if (!Usable(id, "check", &index)) return false;
  ControlKind kind = tmpl_.controls[index].kind;
  if (kind != ControlKind::kAutoCheckBox && kind != ControlKind::kAutoRadioButton) {
    return Refuse("check " + std::to_string(id) + ": not a check box or radio button");
  }
  if (states_[index].checked == checked) return true;
  // A click cannot clear a radio button, so asking for that is an error in the script.
  if (!checked && kind == ControlKind::kAutoRadioButton) {
    return Refuse("check " + std::to_string(id) + ": a radio button is cleared by another");
  }
  return Click(id);
}

bool ScriptedDialog::PressEnter() {
  if (Inert("PressEnter")) return true;
  if (ended_) return Refuse("enter: the dialog has ended");
  gui_->log.push_back("key enter");
  // A focused, enabled push button takes Enter itself. In other cases, no focus included, the site
  // decides what the key does.
  if (focus_ >= 0 && IsPushButton(tmpl_.controls[focus_].kind) && states_[focus_].enabled) {
    site_.Clicked(focus_);
  } else {
    site_.EnterPressed();
  }
  return true;
}

// Sends the key on and leaves ended_ alone. The dialog ends when the site answers with EndModal,
// so a handler can keep it open.
bool ScriptedDialog::PressEscape() {
  if (Inert("PressEscape")) return true;
  if (ended_) return Refuse("escape: the dialog has ended");
  gui_->log.push_back("key escape");
  site_.EscapePressed();
  return true;
}

bool ScriptedDialog::PressCloseBox() {
  if (Inert("PressCloseBox")) return true;
  if (ended_) return Refuse("close box: the dialog has ended");
  gui_->log.push_back("close box");
  site_.CloseBoxPressed();
  return true;
}

bool ScriptedDialog::PickSystemMenu(unsigned commandId) {
  if (ended_) return Refuse("system menu: the dialog has ended");
  for (const MenuItem& item : menu_) {
    // A separator is skipped even if its id equals the command.
    if (!item.separator && item.id == commandId) {
      gui_->log.push_back("system menu " + std::to_string(commandId));
      site_.SystemCommand(commandId);
      return true;
    }
  }
  return Refuse("system menu: no item " + std::to_string(commandId));
}

std::vector<std::string> ScriptedDialog::Paint() {
  RecordingSurface surface;
  site_.Paint(surface);
  // The operations are logged after the site has finished painting, so lines its handler adds to
  // the log come before the "paint" lines.
  for (const std::string& op : surface.ops) gui_->log.push_back("paint " + op);
  return surface.ops;
}

const IconResource* ScriptedDialog::QueryDragIcon() { return site_.QueryDragIcon(); }

// As in the three queries below, an unknown id gives an empty or false answer and records no
// error.
std::string ScriptedDialog::Text(int id) const {
  int i = IndexOf(id);
  return i >= 0 ? states_[i].text : std::string();
}

bool ScriptedDialog::IsChecked(int id) const {
  int i = IndexOf(id);
  return i >= 0 && states_[i].checked;
}

bool ScriptedDialog::IsEnabled(int id) const {
  int i = IndexOf(id);
  return i >= 0 && states_[i].enabled;
}

bool ScriptedDialog::IsVisible(int id) const {
  int i = IndexOf(id);
  return i >= 0 && states_[i].visible;
}

int ScriptedDialog::FocusedId() const { return focus_ >= 0 ? tmpl_.controls[focus_].id : kNoId; }

// A negative index means the caption; other values index states_ without a check. The site is not
// told, so text set by the program raises no edit event.
void ScriptedDialog::SetText(int control, std::string_view text) {
  if (control < 0) {
    caption_ = std::string(text);
    gui_->log.push_back("caption " + caption_);
    return;
  }
  states_[control].text = std::string(text);
  gui_->log.push_back("text " + IdText(tmpl_.controls[control]) + " " + std::string(text));
}

void ScriptedDialog::SetChecked(int control, bool checked) {
  // Setting the same state again leaves no log line, whereas SetEnabled and SetVisible log each
  // call.
  if (states_[control].checked == checked) return;
  states_[control].checked = checked;
  gui_->log.push_back("check " + IdText(tmpl_.controls[control]) + (checked ? " on" : " off"));
}

void ScriptedDialog::SetEnabled(int control, bool enabled) {
  states_[control].enabled = enabled;
  gui_->log.push_back("enable " + IdText(tmpl_.controls[control]) + (enabled ? " on" : " off"));
  // A disabled control cannot keep the focus. The new state is stored first, so the FocusLeft
  // handler already sees the control as disabled.
  if (!enabled && focus_ == control) MoveFocus(-1);
}

void ScriptedDialog::SetVisible(int control, bool visible) {
  states_[control].visible = visible;
  gui_->log.push_back("show " + IdText(tmpl_.controls[control]) + (visible ? " on" : " off"));
}

void ScriptedDialog::SetFocus(int control) {
  // A request for a disabled or hidden control is dropped without an error, since it comes from
  // the program and not the script. -1 passes through and clears the focus.
  if (control >= 0 && (!states_[control].enabled || !states_[control].visible)) return;
  MoveFocus(control);
}

// The items replace the whole menu, so adding one entry delivers the old ones again. Each is
// compared with the gui's log and written if its line is not there yet: after "About..." with id
// 16 is appended, "menu 16 About..." is the one new line. The log outlives the dialog, so a later
// dialog with the same items adds none.
void ScriptedDialog::SetSystemMenu(std::span<const MenuItem> items) {
  menu_.assign(items.begin(), items.end());
  for (const MenuItem& item : menu_) {
    if (item.separator) continue;
    bool known = false;
    for (const std::string& line : gui_->log) {
      if (line == "menu " + std::to_string(item.id) + " " + item.text) known = true;
    }
    if (!known) gui_->log.push_back("menu " + std::to_string(item.id) + " " + item.text);
  }
}

// Keeps the pointer, not a copy, so the icon must outlive its use here. Null is logged as "none".
void ScriptedDialog::SetIcon(const IconResource* icon, bool big) {
  (big ? bigIcon_ : smallIcon_) = icon;
  gui_->log.push_back(std::string("icon ") + (big ? "big " : "small ") +
                      (icon != nullptr ? std::to_string(icon->id) : "none"));
}

// Converts the template size with the gui's base units, adding half the divisor to round. At 6
// pixels per 4 units, a width of 5 gives (30 + 2) / 4 = 8, where plain division would give 7.
void ScriptedDialog::ClientSize(int* width, int* height) const {
  *width = Scale(tmpl_.cx, gui_->baseUnitX, 4);
  *height = Scale(tmpl_.cy, gui_->baseUnitY, 8);
}

// Runs the whole life of the dialog inside one call; it returns after the script has finished and
// the dialog is closed.
void ScriptedDialog::RunModal() {
  gui_->log.push_back("open " + std::to_string(tmpl_.id));
  // Has to happen before the script runs, because Usable refuses actions on a dialog that is not
  // last in this list.
  gui_->openDialogs.push_back(this);
  if (gui_->dialogScripts_.empty()) {
    gui_->errors.push_back("dialog " + std::to_string(tmpl_.id) + " opened without a script");
  } else {
    // Taken off the queue before it runs: the script may open a nested dialog, which must find the
    // next script at the front.
    HeadlessGui::PendingDialog pending = std::move(gui_->dialogScripts_.front());
    gui_->dialogScripts_.pop_front();
    // Template id 0 fits any dialog. A mismatch is recorded, but the script still runs.
    if (pending.templateId != 0 && pending.templateId != tmpl_.id) {
      gui_->errors.push_back("dialog " + std::to_string(tmpl_.id) + " opened where a script for " +
                             std::to_string(pending.templateId) + " waited");
    }
    pending.script(*this);
    if (!ended_) {
      gui_->errors.push_back("dialog " + std::to_string(tmpl_.id) + " still open after its script");
    }
  }
  // A dialog left open is cancelled through its handlers, the same way as by the Esc key.
  if (!ended_) site_.EscapePressed();
  ended_ = true;  // whatever its handlers did, the window goes now
  // Nested dialogs have removed themselves by now, since their RunModal returned first, so the
  // last entry is this one.
  gui_->openDialogs.pop_back();
  gui_->log.push_back("close " + std::to_string(tmpl_.id));
}

// --- ScriptedFolderBrowser ---------------------------------------------------------

ScriptedFolderBrowser::ScriptedFolderBrowser(HeadlessGui* gui, const FolderBrowseRequest& request,
                                             FolderBrowseEvents& events)
    : gui_(gui), request_(request), events_(events) {
  // The root is copied and the stored request pointed at the copy, so it does not depend on the
  // caller's object. Without a root the selection starts at an item that has no path.
  if (request.root != nullptr) {
    root_ = *request.root;
    request_.root = &root_;
    selection_ = root_;
  } else {
    selection_ = ShellItem{"", false, "Computer"};
  }
}

void ScriptedFolderBrowser::Select(const std::string& path) {
  std::filesystem::path p(path);
  // A path ending in a separator has no file name, so "/met/" is displayed whole while "/met/site"
  // is displayed as "site".
  SelectItem(ShellItem{path, true, p.filename().empty() ? path : p.filename().string()});
}

void ScriptedFolderBrowser::SelectItem(const ShellItem& item) {
  if (done_) {
    gui_->errors.push_back("folder browser: select after it closed");
    return;
  }
  selection_ = item;
  gui_->log.push_back("folder select " + (item.hasPath ? item.path : "<" + item.displayName + ">"));
  // With the flag set, an item without a path turns OK off. This is worked out before the event is
  // sent, so a callback that calls EnableOk has the last word until the next selection.
  okEnabled_ = !(request_.flags & 0x0001) || item.hasPath;  // BIF_RETURNONLYFSDIRS
  ++selections_;
  events_.SelectionChanged(item);
}

bool ScriptedFolderBrowser::SubmitName(std::string_view text) {
  if (done_) {
    gui_->errors.push_back("folder browser: submit after it closed");
    return false;
  }
  std::string name(text);
  std::error_code ec;
  // The error_code overload reports a failed lookup as false instead of throwing, so a bad name
  // takes the rejection path below.
  if (std::filesystem::is_directory(name, ec)) {
    Select(name);
    // Ok returns true when it closes the browser, hence the negation. If the callback turned OK
    // off during Select, Ok records an error and the browser stays open.
    return !Ok();
  }
  gui_->log.push_back("folder rejected " + name);
  if (request_.flags & 0x0020) {  // BIF_VALIDATE
    // A false answer dismisses the browser with nothing chosen. Without the flag the rejected name
    // is just logged and the browser stays open.
    if (!events_.ValidateFailed(name)) {
      done_ = true;
      chosen_ = false;
    }
  }
  return !done_;
}

bool ScriptedFolderBrowser::Ok() {
  if (done_) {
    gui_->errors.push_back("folder browser: OK after it closed");
    return false;
  }
  if (!okEnabled_) {
    gui_->errors.push_back("folder browser: OK is disabled");
    return false;
  }
  gui_->log.push_back("folder ok");
  // Ok and Cancel just set the two flags; BrowseForFolder reads them once the script returns.
  done_ = true;
  chosen_ = true;
  return true;
}

void ScriptedFolderBrowser::Cancel() {
  if (done_) {
    gui_->errors.push_back("folder browser: cancel after it closed");
    return;
  }
  gui_->log.push_back("folder cancel");
  done_ = true;
  chosen_ = false;
}

void ScriptedFolderBrowser::EnableOk(bool enable) {
  okEnabled_ = enable;
  gui_->log.push_back(std::string("folder ok ") + (enable ? "on" : "off"));
}

// Goes through Select, so a choice made by the callback raises SelectionChanged like one made by
// the user.
void ScriptedFolderBrowser::SetSelection(const std::string& path) {
  gui_->log.push_back("folder set selection " + path);
  Select(path);
}

// --- HeadlessGui ---------------------------------------------------------------

HeadlessGui::HeadlessGui() : servicesInstalled_(this), installed_(this) {}
HeadlessGui::~HeadlessGui() = default;

void HeadlessGui::OnDialog(DialogScript script) {
  dialogScripts_.push_back({0, std::move(script)});
}

void HeadlessGui::OnDialog(int templateId, DialogScript script) {
  dialogScripts_.push_back({templateId, std::move(script)});
}

void HeadlessGui::ChooseFile(std::string path) {
  // The path is captured by value because the answer runs later, when a chooser opens. The
  // request's filter index is handed back unchanged.
  fileAnswers_.push_back([path](const FileChooserRequest& request) {
    return FileChooserResult{true, path, request.filterIndex};
  });
}

void HeadlessGui::CancelFileChooser() {
  fileAnswers_.push_back([](const FileChooserRequest&) { return FileChooserResult{}; });
}

void HeadlessGui::OnFileChooser(FileAnswer answer) { fileAnswers_.push_back(std::move(answer)); }

void HeadlessGui::OnFolderBrowser(FolderScript script) {
  folderScripts_.push_back(std::move(script));
}

void HeadlessGui::ShowMessage(std::string_view text) {
  RecordingServices::ShowMessage(text);
  log.push_back("box " + std::string(text));
  if (onMessageBox) onMessageBox(text);
}

void HeadlessGui::BeginWaitCursor() {
  RecordingServices::BeginWaitCursor();
  log.push_back("wait begin");
}

void HeadlessGui::EndWaitCursor() {
  RecordingServices::EndWaitCursor();
  log.push_back("wait end");
}

// The owner is not used; nesting is tracked through openDialogs instead.
std::unique_ptr<DialogPeer> HeadlessGui::CreateDialogPeer(const DialogTemplate& tmpl,
                                                          DialogSite& site, DialogPeer*) {
  return std::make_unique<ScriptedDialog>(this, tmpl, site);
}

FileChooserResult HeadlessGui::ChooseFile(const FileChooserRequest& request) {
  fileChoosers.push_back(request);
  log.push_back(request.open ? "file-chooser open" : "file-chooser save");
  if (fileAnswers_.empty()) {
    errors.push_back("file chooser opened without an answer");
    return {};
  }
  // Removed from the queue before it is called, so an answer that opens another chooser gets the
  // next one.
  FileAnswer answer = std::move(fileAnswers_.front());
  fileAnswers_.pop_front();
  FileChooserResult result = answer(request);
  if (result.chosen) {
    std::error_code ec;
    // Applies to a chosen path when the request demands an existing file. A directory fails too,
    // since the test is for a regular file.
    if (request.fileMustExist && !std::filesystem::is_regular_file(result.path, ec)) {
      // The chooser itself refuses such a name; the user would cancel.
      errors.push_back("file chooser: " + result.path + " does not exist");
      return {};
    }
    log.push_back("file-chooser chose " + result.path);
  } else {
    log.push_back("file-chooser cancel");
  }
  return result;
}

bool HeadlessGui::BrowseForFolder(const FolderBrowseRequest& request, FolderBrowseEvents& events,
                                  ShellItem* chosen) {
  folderBrowsers.push_back(request);
  // The root is saved by value at the same index as its request, and the request's pointer is
  // cleared, so tests can read the records after the caller's root is gone.
  folderRoots.push_back(request.root != nullptr ? *request.root : ShellItem{});
  folderBrowsers.back().root = nullptr;
  log.push_back("folder-browser");
  ScriptedFolderBrowser browser(this, request, events);
  events.Initialized(browser);
  // The first selection is announced unless the callback already chose one.
  if (!browser.done_ && browser.selections_ == 0) browser.SelectItem(browser.selection_);
  if (folderScripts_.empty()) {
    errors.push_back("folder browser opened without a script");
  } else {
    FolderScript script = std::move(folderScripts_.front());
    // Used up even if the browser has already closed, which keeps later scripts matched to later
    // browsers.
    folderScripts_.pop_front();
    if (!browser.done_) script(browser);
    if (!browser.done_) errors.push_back("folder browser still open after its script");
  }
  if (!browser.done_) browser.Cancel();
  // *chosen is written on OK alone; after a cancel the caller's item is untouched.
  if (browser.chosen_) *chosen = browser.selection_;
  return browser.chosen_;
}

// The unresolvable list wins over specialFolders, so a test can make a folder fail even when it
// has an entry there.
bool HeadlessGui::ResolveSpecialFolder(int folderId, ShellItem* item) {
  for (int id : unresolvableFolders) {
    if (id == folderId) return false;
  }
  auto it = specialFolders.find(folderId);
  if (it != specialFolders.end()) {
    *item = it->second;
    return true;
  }
  return ResolvePosixSpecialFolder(folderId, item);
}

int HeadlessGui::SystemMetric(Metric metric) {
  return metric == Metric::kIconWidth || metric == Metric::kIconHeight ? 32 : 16;
}

void HeadlessGui::RunOffTheWindowThread(DialogPeer* busy, const std::function<void()>& work) {
  (void)busy;
  log.push_back("run off the window thread");
  if (whileBusy) {
    // Moved out and cleared before the call, so it runs once and may itself set a new probe for
    // the next run.
    std::function<void()> probe = std::move(whileBusy);
    whileBusy = nullptr;
    // True while the probe runs and false again before the work starts, so dialog input made by
    // the work itself is not ignored.
    busy_ = true;
    probe();
    busy_ = false;
  }
  work();
}

}  // namespace qsf::gui::headless
