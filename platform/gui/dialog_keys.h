// The dialog manager's keyboard rules, shared by every backend that has to
// model them (FLTK, the scripted test backend; Win32 gets them from the
// system). They follow the template's styles:
//   - Tab and Shift+Tab move the focus to the next or previous visible,
//     enabled control with WS_TABSTOP, in template order, wrapping; a group
//     of auto radio buttons is entered on its checked button.
//   - A group runs from a control with WS_GROUP to the control before the
//     next one. The arrow keys move the focus within the focused control's
//     group (edits keep their arrows), skipping what takes no focus; an auto
//     radio button moved to is checked, with the notifications of a click.
//   - Enter and Space on a focused push button press it; Enter elsewhere
//     presses the default button (a disabled one swallows it); Esc is
//     Cancel.
#ifndef QSF_PLATFORM_GUI_DIALOG_KEYS_H_
#define QSF_PLATFORM_GUI_DIALOG_KEYS_H_

#include <span>

#include "platform/gui/resource.h"

namespace qsf::gui {

// A control as it is now.
struct ControlNow {
  bool enabled = true;
  bool visible = true;
  bool checked = false;
};

bool TakesKeyboardFocus(ControlKind kind);
bool IsPushButton(ControlKind kind);

// Where Tab (forward) or Shift+Tab moves the focus from control `from` (-1:
// none has it); -1 when no control can take it.
int NextTabStop(const DialogTemplate& tmpl, std::span<const ControlNow> now, int from,
                bool forward);

// Where an arrow key moves the focus from control `from`: the next
// (forward: Right/Down) or previous focusable control of its group,
// wrapping; `from` itself when there is no other, -1 when `from` keeps its
// arrows (an edit) or is not a control.
int NextInGroup(const DialogTemplate& tmpl, std::span<const ControlNow> now, int from,
                bool forward);

}  // namespace qsf::gui

#endif  // QSF_PLATFORM_GUI_DIALOG_KEYS_H_
