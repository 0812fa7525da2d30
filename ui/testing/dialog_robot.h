// A user at the keyboard and mouse of one backend, for the backend contract
// suite (ui/testing/backend_contract.h). Each backend's test build
// implements it over its own windows; the suite never names a backend.
//
// Dialogs are worked from scripts queued with OnDialog before the program
// opens them (dlg.DoModal()); a script runs while its dialog is open and
// on top, and may queue the scripts of dialogs it opens. Message boxes are
// answered with OK as they open, and recorded.
#ifndef QSF_UI_TESTING_DIALOG_ROBOT_H_
#define QSF_UI_TESTING_DIALOG_ROBOT_H_

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace qsf::testing {

enum class RobotKey { kTab, kShiftTab, kLeft, kRight, kEnter, kSpace, kEscape };

// The edit menu's commands, as a native edit names them; kNone stands for a
// separator (and, as a pick, for closing the menu with Esc).
enum class EditCommand { kNone, kUndo, kCut, kCopy, kPaste, kDelete, kSelectAll };

struct EditMenuItem {
  EditCommand command = EditCommand::kNone;
  char mnemonic = 0;  // the underlined letter, lower case (0: none)
  bool enabled = false;
};

struct ShownBox {
  std::string text;
  std::string caption;
  bool exclamationIcon = false;
};

class DialogRobot {
 public:
  virtual ~DialogRobot() = default;
  virtual std::string Name() const = 0;

  virtual void OnDialog(int templateId, std::function<void()> script) = 0;
  // The next file chooser is cancelled (every backend asks for a script).
  virtual void CancelNextFileChooser() = 0;
  // The next file chooser gets `path` typed as its name, then OK.
  virtual void ChooseNextFile(const std::string& path) = 0;

  // --- In the dialog on top ---------------------------------------------
  virtual void Focus(int id) = 0;  // as a click on it would, without clicking
  virtual void Type(int id, const std::string& text) = 0;  // focus, replace the text
  virtual void Key(RobotKey key) = 0;
  virtual void Click(int id) = 0;
  virtual bool PickSystemMenu(unsigned command) = 0;
  virtual std::vector<unsigned> SystemMenuCommands() = 0;  // 0 for a separator

  // A right click on edit `id`: the menu that opens, item by item, and
  // `pick` chosen in it by its mnemonic (kNone: closed with Esc). Empty
  // where the backend shows no menus (those keep no selection either).
  virtual std::vector<EditMenuItem> RightClickEdit(int id, EditCommand pick) = 0;

  virtual int FocusedId() = 0;  // -1 when no control has the focus
  // Edit `id`'s selection as {start, end} (equal for a bare caret); empty
  // where the backend keeps none.
  virtual std::vector<int> Selection(int id) = 0;
  virtual std::string Text(int id) = 0;
  virtual bool IsChecked(int id) = 0;

  // The dialog on top's window and the work area, on the screen: x, y,
  // width, height (all 0 where the backend has no screen).
  virtual std::vector<int> DialogRect() = 0;
  virtual std::vector<int> WorkArea() = 0;

  // The dialog on top's client area as drawn now (RGB rows, `width`
  // pixels wide), and a control's rectangle in it (x, y, width, height);
  // empty where the backend draws nothing.
  virtual std::vector<unsigned char> DialogPixels(int* width) = 0;
  virtual std::vector<int> ControlRect(int id) = 0;

  // Every box shown since the robot was made, in order.
  virtual std::vector<ShownBox> Boxes() = 0;

  // --- While a run works off the window thread ----------------------------
  // `probe` runs on the window thread while the next run started from the
  // dialog is working, about every tenth of a second until the run ends
  // (once where the backend only scripts the run; never, when the run
  // blocks the window thread).
  virtual void WhileBusy(std::function<void()> probe) = 0;
  // Inside a probe: asks the dialog on top for a repaint, or moves it a few
  // pixels (and back), and waits for the answer: the milliseconds it took
  // on the test's own clock, or -1 when none came within two seconds.
  virtual double RepaintMs() = 0;
  virtual double MoveMs() = 0;
};

// A backend for the suite: makes a robot installed for its lifetime, or
// nullptr with `why` set when this machine cannot run the backend.
struct RobotFactory {
  std::string name;
  std::function<std::unique_ptr<DialogRobot>(std::string* why)> make;
};
// What the test names print for a parameter.
inline void PrintTo(const RobotFactory& factory, std::ostream* os) { *os << factory.name; }

}  // namespace qsf::testing

#endif  // QSF_UI_TESTING_DIALOG_ROBOT_H_
