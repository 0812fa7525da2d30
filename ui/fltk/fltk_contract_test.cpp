// The backend contract suite on FLTK under a real X display (label
// display; without a display it skips). The robot works the windows from
// inside the process, from a timer that runs while each modal loop waits,
// as a user's events would arrive.
#include <gtest/gtest.h>  // first: the toolkit's headers bring X11's macros

#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "platform/gui/fltk/fltk_gui.h"
#include "platform/gui/fltk/fltk_windows.h"
#include "ui/testing/backend_contract.h"

namespace qsf::testing {
namespace {

using gui::fltk::DialogWindow;
using gui::fltk::EditMenuCommand;
using gui::fltk::FileChooserWindow;
using gui::fltk::MessageBoxWindow;

class FltkRobot final : public DialogRobot {
 public:
  FltkRobot() { Fl::add_timeout(kTick, &FltkRobot::Tick, this); }
  ~FltkRobot() override {
    Fl::remove_timeout(&FltkRobot::Tick, this);
    EXPECT_TRUE(scripts_.empty()) << scripts_.size() << " dialog scripts did not run";
  }
  std::string Name() const override { return "fltk"; }

  void OnDialog(int templateId, std::function<void()> script) override {
    scripts_.push_back({templateId, std::move(script)});
  }
  void CancelNextFileChooser() override { choosers_.push_back(""); }
  void ChooseNextFile(const std::string& path) override { choosers_.push_back(path); }

  void Focus(int id) override {
    Fl_Widget* w = Control(id);
    if (w == nullptr) return;
    Fl::focus(w);
    Settle();
  }
  void Type(int id, const std::string& text) override {
    Focus(id);
    auto* edit = dynamic_cast<Fl_Input*>(Control(id));
    if (edit == nullptr) return;
    edit->value(text.c_str());
    edit->do_callback();
    Settle();
  }
  void Key(RobotKey key) override {
    DialogWindow* w = Top();
    if (w == nullptr) return;
    int sym = 0, state = 0;
    const char* text = "";
    switch (key) {
      case RobotKey::kTab:
        sym = FL_Tab;
        text = "\t";
        break;
      case RobotKey::kShiftTab:
        sym = FL_Tab;
        state = FL_SHIFT;
        break;
      case RobotKey::kLeft:
        sym = FL_Left;
        break;
      case RobotKey::kRight:
        sym = FL_Right;
        break;
      case RobotKey::kEnter:
        sym = FL_Enter;
        text = "\r";
        break;
      case RobotKey::kSpace:
        sym = ' ';
        text = " ";
        break;
      case RobotKey::kEscape:
        sym = FL_Escape;
        text = "\x1b";
        break;
    }
    Fl::e_keysym = sym;
    Fl::e_state = state;
    Fl::e_text = const_cast<char*>(text);
    Fl::e_length = static_cast<int>(std::char_traits<char>::length(text));
    Fl::handle(FL_KEYBOARD, w);
    Fl::e_state = 0;
    // A space presses a button on its release.
    if (key == RobotKey::kSpace) Fl::handle(FL_KEYUP, w);
    Settle();
  }
  // The left button pressed and released over the control's middle, as a
  // user clicks: the focus moves as the button goes down.
  void Click(int id) override {
    DialogWindow* w = Top();
    Fl_Widget* c = Control(id);
    if (w == nullptr || c == nullptr) return;
    Fl::e_x = c->x() + c->w() / 2;
    Fl::e_y = c->y() + c->h() / 2;
    Fl::e_x_root = w->x_root() + Fl::e_x;
    Fl::e_y_root = w->y_root() + Fl::e_y;
    Fl::e_keysym = FL_Button + FL_LEFT_MOUSE;
    Fl::e_state = FL_BUTTON1;
    Fl::e_clicks = 0;
    Fl::e_is_click = 1;
    Fl::handle(FL_PUSH, w);
    Fl::e_state = 0;
    // A box that opened on the press took the mouse; the release then
    // reaches no pressed button.
    if (TopDialog() == w) Fl::handle(FL_RELEASE, w);
    Settle();
  }
  // A right click over the edit's middle; the menu's own loop runs inside
  // the press until the timer has read it and picked.
  std::vector<EditMenuItem> RightClickEdit(int id, EditCommand pick) override {
    DialogWindow* w = Top();
    Fl_Widget* c = Control(id);
    if (w == nullptr || c == nullptr) return {};
    menuRead_.clear();
    menuPick_ = pick;
    menuPending_ = true;
    Fl::e_x = c->x() + c->w() / 2;
    Fl::e_y = c->y() + c->h() / 2;
    Fl::e_x_root = w->x_root() + Fl::e_x;
    Fl::e_y_root = w->y_root() + Fl::e_y;
    Fl::e_keysym = FL_Button + FL_RIGHT_MOUSE;
    Fl::e_state = FL_BUTTON3;
    Fl::handle(FL_PUSH, w);
    Fl::e_state = 0;
    EXPECT_FALSE(menuPending_) << "no edit menu opened";
    menuPending_ = false;
    if (TopDialog() == w) Fl::handle(FL_RELEASE, w);
    // The menu's grab of the keyboard took the window's X focus; the focus
    // is back on the edit once the server's FocusIn for the ungrab is read.
    for (int round = 0; round < 100 && Fl::focus() == nullptr; ++round) {
      XSync(fl_display, False);
      Fl::wait(0.01);
    }
    Settle();
    return menuRead_;
  }
  bool PickSystemMenu(unsigned command) override {
    DialogWindow* w = Top();
    if (w == nullptr) return false;
    for (const gui::MenuItem& m : w->systemMenu()) {
      if (!m.separator && m.id == command) {
        w->site().SystemCommand(command);
        Settle();
        return true;
      }
    }
    return false;
  }
  std::vector<unsigned> SystemMenuCommands() override {
    std::vector<unsigned> ids;
    if (Top() == nullptr) return ids;
    for (const gui::MenuItem& m : Top()->systemMenu()) ids.push_back(m.separator ? 0 : m.id);
    return ids;
  }
  int FocusedId() override {
    DialogWindow* w = Top();
    if (w == nullptr) return -1;
    const auto& controls = w->dialogTemplate().controls;
    for (size_t i = 0; i < controls.size(); ++i) {
      if (w->control(static_cast<int>(i)) == Fl::focus()) return controls[i].id;
    }
    return -1;
  }
  std::vector<int> Selection(int id) override {
    auto* edit = dynamic_cast<Fl_Input*>(Control(id));
    if (edit == nullptr) return {-1, -1};
    return {std::min(edit->position(), edit->mark()), std::max(edit->position(), edit->mark())};
  }
  std::string Text(int id) override {
    Fl_Widget* w = Control(id);
    if (w == nullptr) return "";
    if (auto* edit = dynamic_cast<Fl_Input*>(w)) return edit->value();
    return w->label() != nullptr ? w->label() : "";
  }
  bool IsChecked(int id) override {
    auto* b = dynamic_cast<Fl_Button*>(Control(id));
    return b != nullptr && b->value() != 0;
  }
  std::vector<ShownBox> Boxes() override { return boxes_; }

  std::vector<int> DialogRect() override {
    DialogWindow* w = Top();
    if (w == nullptr) return {0, 0, 0, 0};
    return {w->x_root(), w->y_root(), w->w(), w->h()};
  }
  std::vector<unsigned char> DialogPixels(int* width) override {
    DialogWindow* w = Top();
    *width = 0;
    if (w == nullptr) return {};
    Fl::flush();
    XSync(fl_display, False);
    w->make_current();
    std::vector<unsigned char> pixels(static_cast<size_t>(w->w()) * w->h() * 3);
    fl_read_image(pixels.data(), 0, 0, w->w(), w->h());
    *width = w->w();
    return pixels;
  }
  std::vector<int> ControlRect(int id) override {
    Fl_Widget* c = Control(id);
    if (c == nullptr) return {0, 0, 0, 0};
    return {c->x(), c->y(), c->w(), c->h()};
  }
  std::vector<int> WorkArea() override {
    int x, y, w, h;
    Fl::screen_work_area(x, y, w, h);
    return {x, y, w, h};
  }
  void WhileBusy(std::function<void()> probe) override { busyProbe_ = std::move(probe); }
  double RepaintMs() override {
    DialogWindow* w = Top();
    if (w == nullptr) return -1;
    const int before = w->paints();
    const Clock::time_point start = Clock::now();
    w->redraw();
    return WaitMs(start, [&] { return w->paints() != before; });
  }
  double MoveMs() override {
    DialogWindow* w = Top();
    if (w == nullptr) return -1;
    const int fromX = w->x(), fromY = w->y();
    const int rootX = RootX(w);
    const Clock::time_point start = Clock::now();
    w->position(fromX + 8, fromY);
    // Answered when the display has the window where it was asked to go.
    const double ms = WaitMs(start, [&] { return RootX(w) == rootX + 8; });
    w->position(fromX, fromY);
    Fl::flush();
    return ms;
  }

 private:
  static constexpr double kTick = 0.02;
  struct Pending {
    int templateId;
    std::function<void()> script;
  };

  using Clock = std::chrono::steady_clock;
  // Lets the window thread work until `answered`, for at most two seconds.
  static double WaitMs(Clock::time_point start, const std::function<bool()>& answered) {
    for (;;) {
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (answered()) return ms;
      if (ms > 2000) return -1;
      Fl::wait(0.001);
    }
  }
  static int RootX(Fl_Window* w) {
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(fl_display, fl_xid(w), RootWindow(fl_display, fl_screen), 0, 0, &x, &y,
                          &child);
    return x;
  }

  static DialogWindow* TopDialog() { return dynamic_cast<DialogWindow*>(Fl::modal()); }
  // The dialog on top, and one of its controls; without either, a failed
  // expectation and nullptr, which every caller checks (a crash would end
  // the whole test program).
  DialogWindow* Top() {
    DialogWindow* w = TopDialog();
    EXPECT_NE(w, nullptr) << "no dialog on top";
    return w;
  }
  Fl_Widget* Control(int id) {
    DialogWindow* w = Top();
    if (w == nullptr) return nullptr;
    Fl_Widget* control = w->controlById(id);
    EXPECT_NE(control, nullptr) << "no control " << id;
    return control;
  }
  // Lets what the last event set off happen: a focus change's report, the
  // redraws, a box that opens (answered from the timer).
  void Settle() {
    if (DialogWindow* w = TopDialog()) w->FlushFocusLeft();
    Fl::check();
  }

  // The edit menu that is up, item by item (a divider after an item is a
  // separator of its own), then the pick's mnemonic or Esc pressed in it.
  void ReadAndPickEditMenu() {
    menuPending_ = false;
    char key = 0;
    for (const Fl_Menu_Item* m = gui::fltk::ShownEditMenu(); m->text != nullptr; ++m) {
      EditMenuItem item;
      switch (static_cast<EditMenuCommand>(reinterpret_cast<std::uintptr_t>(m->user_data_))) {
        case EditMenuCommand::kUndo:
          item.command = EditCommand::kUndo;
          break;
        case EditMenuCommand::kCut:
          item.command = EditCommand::kCut;
          break;
        case EditMenuCommand::kCopy:
          item.command = EditCommand::kCopy;
          break;
        case EditMenuCommand::kPaste:
          item.command = EditCommand::kPaste;
          break;
        case EditMenuCommand::kDelete:
          item.command = EditCommand::kDelete;
          break;
        case EditMenuCommand::kSelectAll:
          item.command = EditCommand::kSelectAll;
          break;
      }
      if (const char* amp = std::strchr(m->text, '&'); amp != nullptr && amp[1] != '\0')
        item.mnemonic = static_cast<char>(std::tolower(static_cast<unsigned char>(amp[1])));
      item.enabled = m->active() != 0;
      if (item.command == menuPick_ && item.enabled) key = item.mnemonic;
      menuRead_.push_back(item);
      if (m->flags & FL_MENU_DIVIDER) menuRead_.push_back({});
    }
    char text[2] = {key, 0};
    Fl::e_keysym = key != 0 ? key : FL_Escape;
    Fl::e_state = 0;
    Fl::e_text = key != 0 ? text : const_cast<char*>("\x1b");
    Fl::e_length = 1;
    Fl::handle(FL_KEYBOARD, Fl::grab());
  }

  static void Tick(void* data) {
    auto* self = static_cast<FltkRobot*>(data);
    Fl::repeat_timeout(kTick, &FltkRobot::Tick, data);
    if (self->menuPending_ && gui::fltk::ShownEditMenu() != nullptr && Fl::grab() != nullptr) {
      self->ReadAndPickEditMenu();
      return;
    }
    if (auto* box = dynamic_cast<MessageBoxWindow*>(Fl::modal())) {
      self->boxes_.push_back(
          {box->said(), box->label() != nullptr ? box->label() : "", box->icon() != nullptr});
      box->ok()->do_callback();
      return;
    }
    if (auto* chooser = dynamic_cast<FileChooserWindow*>(Fl::modal())) {
      if (!self->choosers_.empty()) {
        const std::string path = self->choosers_.front();
        self->choosers_.pop_front();
        if (path.empty()) {
          chooser->cancelButton()->do_callback();
        } else {
          chooser->nameInput()->value(path.c_str());
          chooser->Accept();
        }
      }
      return;
    }
    if (self->busyProbe_) {
      const bool busy = gui::fltk::FltkGui::Instance()->busy();
      if (busy && Clock::now() - self->lastProbe_ >= std::chrono::milliseconds(100)) {
        self->probing_ = true;
        self->busyProbe_();
        self->lastProbe_ = Clock::now();
        return;
      }
      if (!busy && self->probing_) {  // that run is over
        self->busyProbe_ = nullptr;
        self->probing_ = false;
      }
    }
    DialogWindow* w = TopDialog();
    if (w == nullptr || w->ended() || self->scripts_.empty() || w == self->running_) return;
    if (self->scripts_.front().templateId != w->dialogTemplate().id) return;
    Pending next = std::move(self->scripts_.front());
    self->scripts_.pop_front();
    DialogWindow* outer = self->running_;
    self->running_ = w;
    next.script();
    self->running_ = outer;
  }

  std::deque<Pending> scripts_;
  std::vector<ShownBox> boxes_;
  DialogWindow* running_ = nullptr;
  std::deque<std::string> choosers_;  // "" cancels
  std::function<void()> busyProbe_;
  bool probing_ = false;  // the probe ran in the run now working
  Clock::time_point lastProbe_;
  bool menuPending_ = false;  // a right click waits for its menu
  EditCommand menuPick_ = EditCommand::kNone;
  std::vector<EditMenuItem> menuRead_;
};

RobotFactory FltkRobots() {
  return {"Fltk", [](std::string* why) -> std::unique_ptr<DialogRobot> {
            if (std::getenv("DISPLAY") == nullptr) {
              *why = "needs an X display (run under xvfb-run)";
              return nullptr;
            }
            static gui::fltk::FltkGui* gui = new gui::fltk::FltkGui;  // one for the process
            (void)gui;
            return std::make_unique<FltkRobot>();
          }};
}

INSTANTIATE_TEST_SUITE_P(Fltk, BackendContract, ::testing::Values(FltkRobots()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qsf::testing
