/*
 * Works out where Tab and the arrow keys move the focus in a dialog, from the template's styles
 * and a snapshot of each control's current state. Nothing is stored or changed here: callers pass
 * the state in, get an index back and move the focus themselves. The snapshot must have one entry
 * per template control, in the same order, because both are read with the same index.
 */
#include "platform/gui/dialog_keys.h"

namespace qsf::gui {
namespace {

bool Usable(const DialogTemplate& tmpl, std::span<const ControlNow> now, int i) {
  return TakesKeyboardFocus(tmpl.controls[i].kind) && now[i].enabled && now[i].visible;
}

// The first control of the group `index` belongs to.
int GroupStart(const DialogTemplate& tmpl, int index) {
  while (index > 0 && !(tmpl.controls[index].style & style::kGroup)) --index;
  // Without any kGroup before it, the group starts at control 0.
  return index;
}

// One past the last control of the group that starts at `start`.
int GroupEnd(const DialogTemplate& tmpl, int start) {
  const int n = static_cast<int>(tmpl.controls.size());
  int end = start + 1;
  while (end < n && !(tmpl.controls[end].style & style::kGroup)) ++end;
  return end;
}

}  // namespace

bool TakesKeyboardFocus(ControlKind kind) {
  return kind != ControlKind::kStatic && kind != ControlKind::kIcon &&
         kind != ControlKind::kGroupBox;
}

bool IsPushButton(ControlKind kind) {
  return kind == ControlKind::kPushButton || kind == ControlKind::kDefPushButton;
}

int NextTabStop(const DialogTemplate& tmpl, std::span<const ControlNow> now, int from,
                bool forward) {
  const int n = static_cast<int>(tmpl.controls.size());
  if (n == 0) return -1;
  int start = from;
  // With no focus, the start is chosen so that the first step lands on control 0 going forward, or
  // on the last one going back.
  if (start < 0) start = forward ? n - 1 : 0;
  for (int step = 1; step <= n; ++step) {
    // The second addition of n keeps the remainder from being negative: from 0 backwards with n =
    // 5, -1 % 5 is -1, and (-1 + 5) % 5 gives 4. The last step comes back to `from` itself.
    const int i = ((forward ? start + step : start - step) % n + n) % n;
    if (!(tmpl.controls[i].style & style::kTabStop) || !Usable(tmpl, now, i)) continue;
    // A checked button is preferred even when it has no tab stop of its own; if it is disabled or
    // hidden, the button just found is used.
    if (tmpl.controls[i].kind == ControlKind::kAutoRadioButton) {
      const int first = GroupStart(tmpl, i);
      const int end = GroupEnd(tmpl, first);
      for (int j = first; j < end; ++j) {
        if (tmpl.controls[j].kind == ControlKind::kAutoRadioButton && now[j].checked &&
            Usable(tmpl, now, j))
          return j;
      }
    }
    return i;
  }
  return -1;
}

int NextInGroup(const DialogTemplate& tmpl, std::span<const ControlNow> now, int from,
                bool forward) {
  const int n = static_cast<int>(tmpl.controls.size());
  if (from < 0 || from >= n || tmpl.controls[from].kind == ControlKind::kEdit) return -1;
  const int first = GroupStart(tmpl, from);
  const int count = GroupEnd(tmpl, first) - first;
  for (int step = 1; step < count; ++step) {
    const int offset = from - first + (forward ? step : -step);
    // The offset wraps inside the group: for a group of 3 starting at 4, Right from 6 gives offset
    // 3, which wraps to 0 and so to control 4.
    const int i = first + (offset % count + count) % count;
    if (Usable(tmpl, now, i)) return i;
  }
  return from;
}

}  // namespace qsf::gui
