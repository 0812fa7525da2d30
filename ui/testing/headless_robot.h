// The contract suite's robot on the scripted test backend.
#ifndef QSF_UI_TESTING_HEADLESS_ROBOT_H_
#define QSF_UI_TESTING_HEADLESS_ROBOT_H_

#include <memory>
#include <string>
#include <vector>

#include "platform/gui/headless/headless_gui.h"
#include "ui/testing/dialog_robot.h"

namespace qsf::testing {

// Answers the suite's calls by forwarding them to a scripted GUI that the robot owns. Dialog
// scripts and file chooser answers are queued in that GUI before the program opens the window they
// are meant for. Calls that work a dialog go through Top(), so they belong inside a running
// script. Questions about carets, pixels, positions and timing get fixed answers, because nothing
// is drawn here. Errors the GUI has gathered become test failures when the robot is destroyed.
class HeadlessRobot final : public DialogRobot {
 public:
  ~HeadlessRobot() override {
    for (const std::string& e : gui_.errors) ADD_FAILURE() << "scripted backend: " << e;
  }
  std::string Name() const override { return "headless"; }
  void OnDialog(int templateId, std::function<void()> script) override {
    // The dialog handed over by the backend is ignored: the script works through the robot, whose
    // Top() finds the dialog at each call. The script is captured by copy, so it outlives this
    // call.
    gui_.OnDialog(templateId, [script](gui::headless::ScriptedDialog&) { script(); });
  }
  void CancelNextFileChooser() override { gui_.CancelFileChooser(); }
  void ChooseNextFile(const std::string& path) override { gui_.ChooseFile(path); }
  void Focus(int id) override {
    if (auto* d = Top()) d->Focus(id);
  }
  void Type(int id, const std::string& text) override {
    if (auto* d = Top()) d->Type(id, text);
  }
  void Key(RobotKey key) override {
    // Top() records a failure each time it finds no dialog, so leaving here gives one failure per
    // key and keeps the reference below from being bound to null.
    if (Top() == nullptr) return;
    gui::headless::ScriptedDialog& d = *Top();
    switch (key) {
      case RobotKey::kTab:
        d.PressTab(false);
        break;
      case RobotKey::kShiftTab:
        d.PressTab(true);
        break;
      case RobotKey::kLeft:
        d.PressArrow(false);
        break;
      case RobotKey::kRight:
        d.PressArrow(true);
        break;
      case RobotKey::kEnter:
        d.PressEnter();
        break;
      case RobotKey::kSpace:
        d.PressSpace();
        break;
      case RobotKey::kEscape:
        d.PressEscape();
        break;
    }
  }
  void Click(int id) override {
    if (auto* d = Top()) d->Click(id);
  }
  bool PickSystemMenu(unsigned command) override {
    return Top() != nullptr && Top()->PickSystemMenu(command);
  }
  std::vector<unsigned> SystemMenuCommands() override {
    std::vector<unsigned> ids;
    if (Top() == nullptr) return ids;
    // A separator becomes 0 whatever id its item carries, as the interface promises.
    for (const gui::MenuItem& m : Top()->SystemMenu()) ids.push_back(m.separator ? 0 : m.id);
    return ids;
  }
  // The scripted backend keeps no caret and shows no menus.
  std::vector<EditMenuItem> RightClickEdit(int, EditCommand) override { return {}; }
  std::vector<int> Selection(int) override { return {}; }
  int FocusedId() override { return Top() != nullptr ? Top()->FocusedId() : -1; }
  std::string Text(int id) override { return Top() != nullptr ? Top()->Text(id) : ""; }
  bool IsChecked(int id) override { return Top() != nullptr && Top()->IsChecked(id); }
  std::vector<int> DialogRect() override { return {0, 0, 0, 0}; }
  std::vector<unsigned char> DialogPixels(int* width) override {
    *width = 0;
    return {};
  }
  std::vector<int> ControlRect(int) override { return {0, 0, 0, 0}; }
  std::vector<int> WorkArea() override { return {0, 0, 0, 0}; }
  void WhileBusy(std::function<void()> probe) override { gui_.whileBusy = std::move(probe); }
  // The scripted backend paints and moves nothing: answered at once.
  double RepaintMs() override { return 0; }
  double MoveMs() override { return 0; }
  std::vector<ShownBox> Boxes() override {
    std::vector<ShownBox> boxes;
    // The GUI holds one caption rather than one per message, so every box gets the value at the
    // time of this call. The icon flag is a constant, not something read back.
    for (const std::string& m : gui_.messages) boxes.push_back({m, gui_.messageCaption, true});
    return boxes;
  }

 private:
  // The dialog on top; with none, a failed expectation (and the call does
  // nothing) rather than a crash of the whole test program.
  gui::headless::ScriptedDialog* Top() {
    if (gui_.openDialogs.empty()) {
      ADD_FAILURE() << "no dialog on top";
      return nullptr;
    }
    return gui_.openDialogs.back();
  }
  // Held by value, so queued scripts and recorded messages last exactly as long as the robot.
  gui::headless::HeadlessGui gui_;
};

// Needs no display, so it neither returns nullptr nor sets the reason.
inline RobotFactory HeadlessRobots() {
  return {"Headless", [](std::string*) -> std::unique_ptr<DialogRobot> {
            return std::make_unique<HeadlessRobot>();
          }};
}

}  // namespace qsf::testing

#endif  // QSF_UI_TESTING_HEADLESS_ROBOT_H_
