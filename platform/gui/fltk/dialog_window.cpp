// A dialog template as an FLTK window: one widget per control, placed in
// dialog units of the dialog font, reporting what the user does.
#include <FL/Fl.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Round_Button.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <clocale>
#include <cstdint>

#include "platform/gui/dialog_keys.h"
#include "platform/gui/fltk/fltk_gui.h"
#include "platform/gui/fltk/fltk_windows.h"

namespace qsf::gui::fltk {

namespace {

// Adding half the divisor rounds to the nearest whole for values that are not negative: 7 * 6 / 4
// is 10.5, and (42 + 2) / 4 gives 11.
int MulDiv(int a, int b, int c) { return (a * b + c / 2) / c; }

bool IsAltSpace() { return Fl::event_key() == ' ' && Fl::event_state(FL_ALT); }
bool IsAltF4() { return Fl::event_key() == FL_F + 4 && Fl::event_state(FL_ALT); }

bool IsContextMenuKey() {
  return Fl::event_key() == FL_Menu || (Fl::event_key() == FL_F + 10 && Fl::event_state(FL_SHIFT) &&
                                        !Fl::event_state(FL_CTRL | FL_ALT | FL_META));
}

const Fl_Menu_Item* shownEditMenu = nullptr;

// An edit: every change is reported; leaving it is reported once the
// focus has moved to another control of the same dialog.
class EditWidget final : public Fl_Input {
 public:
  // The edit menu's items, with the keys a native edit shows; greyed where
  // it would be. Picks the one chosen, if any.
  void ShowEditMenu(int x, int y) {
    const bool selection = position() != mark();
    const bool text = size() > 0;
    const bool all =
        text && std::min(position(), mark()) == 0 && std::max(position(), mark()) == size();
    const bool clipboard = Fl::clipboard_contains(Fl::clipboard_plain_text) != 0;
    using enum EditMenuCommand;
    auto item = [&](const char* label, int shortcut, EditMenuCommand id, bool enabled,
                    bool divider) {
      Fl_Menu_Item m{};
      m.text = label;
      m.shortcut_ = shortcut;
      m.user_data_ = reinterpret_cast<void*>(static_cast<std::uintptr_t>(id));
      m.flags = (enabled ? 0 : FL_MENU_INACTIVE) | (divider ? FL_MENU_DIVIDER : 0);
      m.labelfont_ = FL_HELVETICA;
      m.labelsize_ = textsize();
      return m;
    };
    const Fl_Menu_Item items[] = {
        item("&Undo", FL_CTRL + 'z', kUndo, true, true),
        item("Cu&t", FL_CTRL + 'x', kCut, selection, false),
        item("&Copy", FL_CTRL + 'c', kCopy, selection, false),
        item("&Paste", FL_CTRL + 'v', kPaste, clipboard, false),
        item("&Delete", FL_Delete, kDelete, selection, true),
        item("Select &All", FL_CTRL + 'a', kSelectAll, text && !all, false),
        Fl_Menu_Item{},
    };
    shownEditMenu = items;
    const Fl_Menu_Item* picked = items[0].popup(x, y);
    shownEditMenu = nullptr;
    if (picked == nullptr) return;
    switch (static_cast<EditMenuCommand>(reinterpret_cast<std::uintptr_t>(picked->user_data_))) {
      case kUndo:
        undo();
        break;
      case kCut:
        copy(1);
        cut();
        break;
      case kCopy:
        copy(1);
        break;
      case kPaste:
        Fl::paste(*this, 1);
        break;
      case kDelete:
        cut();
        break;
      case kSelectAll:
        position(size(), 0);
        break;
    }
  }

  EditWidget(DialogWindow* dialog, int index, int x, int y, int w, int h)
      : Fl_Input(x, y, w, h), dialog_(dialog), index_(index) {}
  int handle(int event) override {
    // The dialog's own keys pass through to the window.
    if ((event == FL_KEYBOARD || event == FL_SHORTCUT) && (IsAltSpace() || IsAltF4())) return 0;
    // A right click, Shift+F10 or the menu key: the edit menu, as a native
    // edit shows it.
    if ((event == FL_PUSH && Fl::event_button() == FL_RIGHT_MOUSE) ||
        (event == FL_KEYBOARD && IsContextMenuKey())) {
      if (Fl::focus() != this) take_focus();
      const bool mouse = event == FL_PUSH;
      ShowEditMenu(mouse ? Fl::event_x() : x() + 4, mouse ? Fl::event_y() : y() + h());
      return 1;
    }
    int used = Fl_Input::handle(event);
    if (event == FL_UNFOCUS) {
      Fl_Widget* now = Fl::focus();
      if (now != nullptr && now != this && now->window() == dialog_)
        dialog_->QueueFocusLeft(index_);
    }
    return used;
  }

 private:
  DialogWindow* dialog_;
  int index_;
};

// Static text as the dialog manager draws it: from the control's top left
// corner without a margin. A one-line control does not wrap or clip its
// text: the substitute font's Latin letters run wider than the templates'
// font, and a cut label would be unreadable.
class StaticText final : public Fl_Widget {
 public:
  StaticText(int x, int y, int w, int h, bool multiLine)
      : Fl_Widget(x, y, w, h), multiLine_(multiLine) {}
  void text(std::string t) {
    text_ = std::move(t);
    copy_label(text_.c_str());                    // kept for readers of label(); drawn below
    if (window() != nullptr) window()->redraw();  // a longer old text spilled over
  }
  const std::string& text() const { return text_; }
  void draw() override {
    fl_font(labelfont(), labelsize());
    fl_color(active_r() ? labelcolor() : fl_inactive(labelcolor()));
    Fl_Align align = FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_INSIDE;
    // Wraps at the control's width; a one-line text gets a width far beyond it instead, so that it
    // is not cut.
    if (multiLine_) align |= FL_ALIGN_WRAP;
    // Wider text spills over to the right; the parent redraws that area.
    fl_draw(text_.c_str(), x(), y(), multiLine_ ? w() : 10000, h(), align, nullptr, 0);
  }

 private:
  std::string text_;
  bool multiLine_;
};

// A push button. As on Windows, the focused push button is framed as the
// default one, and while the focus is on no push button the template's
// default button is; the dotted focus rectangle is FLTK's own.
class PushButton final : public Fl_Button {
 public:
  PushButton(int x, int y, int w, int h, bool templateDefault)
      : Fl_Button(x, y, w, h), templateDefault_(templateDefault) {}
  bool ShowsAsDefault() const {
    Fl_Widget* focus = Fl::focus();
    auto* focusedButton = dynamic_cast<PushButton*>(focus);
    if (focusedButton != nullptr && focus->window() == window()) return focusedButton == this;
    return templateDefault_;
  }
  int handle(int event) override {
    const int used = Fl_Button::handle(event);
    // The frame moves between this button and the template's default one.
    if ((event == FL_FOCUS || event == FL_UNFOCUS) && window() != nullptr) window()->redraw();
    return used;
  }
  void draw() override {
    Fl_Button::draw();
    if (!ShowsAsDefault()) return;
    fl_color(active_r() ? FL_FOREGROUND_COLOR : FL_INACTIVE_COLOR);
    fl_rect(x(), y(), w(), h());
  }

 private:
  bool templateDefault_;
};

// A group box: an etched frame with its text in the top edge.
class GroupBox final : public Fl_Widget {
 public:
  GroupBox(int x, int y, int w, int h) : Fl_Widget(x, y, w, h) {}
  void text(std::string t) {
    text_ = std::move(t);
    redraw();
  }
  const std::string& text() const { return text_; }
  void draw() override {
    fl_font(labelfont(), labelsize());
    int th = fl_height();
    // The frame begins half a text line down, so the text sits across its top edge.
    int top = y() + th / 2;
    draw_box(FL_ENGRAVED_FRAME, x(), top, w(), h() - th / 2, color());
    if (text_.empty()) return;
    int tw = static_cast<int>(fl_width(text_.c_str()) + 0.5);
    fl_color(parent() != nullptr ? parent()->color() : color());
    // Blanks the frame behind the text. The patch starts 6 pixels in and is 4 wider than the text,
    // which starts at 8, leaving 2 pixels free on each side.
    fl_rectf(x() + 6, y(), tw + 4, th);
    fl_color(active_r() ? labelcolor() : fl_inactive(labelcolor()));
    fl_draw(text_.c_str(), x() + 8, y() + th - fl_descent());
  }

 private:
  std::string text_;
};

}  // namespace

const Fl_Menu_Item* ShownEditMenu() { return shownEditMenu; }

// Drawing for the core's paint handlers.
class DialogSurface final : public PaintSurface {
 public:
  explicit DialogSurface(DialogWindow* window) : window_(window) {}
  void DrawDefault() override { window_->DrawAsDialog(); }
  void EraseBackground() override { fl_rectf(0, 0, window_->w(), window_->h(), window_->color()); }
  void DrawIcon(int x, int y, const IconResource& icon) override {
    // Made for this one drawing and freed when the function returns.
    std::unique_ptr<Fl_RGB_Image> image = IconImageOf(icon, 32);
    if (image != nullptr) image->draw(x, y);
  }

 private:
  DialogWindow* window_;
};

DialogWindow::DialogWindow(FltkGui* gui, const DialogTemplate& tmpl, DialogSite& site,
                           DialogPeer* owner)
    : Fl_Double_Window(0, 0, 10, 10),
      gui_(gui),
      tmpl_(tmpl),
      site_(site),
      owner_(dynamic_cast<Fl_Window*>(owner)),
      caption_(tmpl.caption),
      xclass_("qsf_dialog_" + std::to_string(tmpl.id)) {
  fontPx_ = gui->FontPixels(tmpl.fontPointSize);
  gui->BaseUnits(tmpl.fontPointSize, &baseX_, &baseY_);
  int w, h, unusedX, unusedY;
  ToPixels(0, 0, tmpl.cx, tmpl.cy, &unusedX, &unusedY, &w, &h);
  size(w, h);
  copy_label(caption_.c_str());
  xclass(xclass_.c_str());
  callback(&DialogWindow::OnClose, this);

  begin();
  widgets_.assign(tmpl.controls.size(), nullptr);
  iconImages_.resize(tmpl.controls.size());
  for (size_t i = 0; i < tmpl.controls.size(); ++i) {
    const ControlTemplate& c = tmpl.controls[i];
    int x, y, cw, ch;
    ToPixels(c.x, c.y, c.cx, c.cy, &x, &y, &cw, &ch);
    std::string label = LabelText(
        c.text, c.kind != ControlKind::kStatic || (c.style & style::kStaticNoPrefix) != 0);
    Fl_Widget* widget = nullptr;
    switch (c.kind) {
      case ControlKind::kStatic: {
        auto* text = new StaticText(x, y, cw, ch, c.cy >= 16);
        text->text(label);
        widget = text;
        break;
      }
      case ControlKind::kIcon: {
        // An icon static takes the icon's own size.
        auto* box = new Fl_Box(x, y, 32, 32);
        box->box(FL_NO_BOX);
        if (const IconResource* icon = FindIcon(c.iconId)) {
          iconImages_[i] = IconImageOf(*icon, 32);
          box->image(iconImages_[i].get());
        }
        box->align(FL_ALIGN_INSIDE | FL_ALIGN_TOP_LEFT);
        widget = box;
        break;
      }
      case ControlKind::kEdit: {
        auto* edit = new EditWidget(this, static_cast<int>(i), x, y, cw, ch);
        edit->textfont(FL_HELVETICA);
        edit->textsize(fontPx_);
        edit->when(FL_WHEN_CHANGED);
        edit->value(std::string(c.text).c_str());
        widget = edit;
        break;
      }
      case ControlKind::kPushButton:
      case ControlKind::kDefPushButton: {
        auto* button = new PushButton(x, y, cw, ch, c.kind == ControlKind::kDefPushButton);
        button->copy_label(label.c_str());
        widget = button;
        break;
      }
      case ControlKind::kAutoCheckBox: {
        auto* check = new Fl_Check_Button(x, y, cw, ch);
        check->copy_label(label.c_str());
        widget = check;
        break;
      }
      case ControlKind::kAutoRadioButton: {
        auto* radio = new Fl_Round_Button(x, y, cw, ch);
        radio->type(FL_TOGGLE_BUTTON);  // the core keeps one checked per group
        radio->copy_label(label.c_str());
        widget = radio;
        break;
      }
      case ControlKind::kGroupBox: {
        auto* group = new GroupBox(x, y, cw, ch);
        group->text(std::string(c.text));
        widget = group;
        break;
      }
    }
    widget->labelfont(FL_HELVETICA);
    widget->labelsize(fontPx_);
    widget->user_data(this);
    widget->callback(&DialogWindow::OnWidget, this);
    if (c.kind == ControlKind::kStatic || c.kind == ControlKind::kIcon ||
        c.kind == ControlKind::kGroupBox) {
      widget->clear_visible_focus();
    }
    if (c.style & style::kDisabled) widget->deactivate();
    if (!(c.style & style::kVisible)) widget->hide();
    widgets_[i] = widget;
  }
  end();
  Fl_Group::current(nullptr);
}

// A waiting timer holds a bare pointer to this window and would run on a destroyed object.
DialogWindow::~DialogWindow() { Fl::remove_timeout(&DialogWindow::OnFlushTimer, this); }

// Finds the first control with this id, or null.
Fl_Widget* DialogWindow::controlById(int id) const {
  for (size_t i = 0; i < tmpl_.controls.size(); ++i) {
    if (tmpl_.controls[i].id == id) return widgets_[i];
  }
  return nullptr;
}

// Converts dialog units to pixels: a base unit is 4 units wide and 8 high. With base units of 6
// and 13 pixels, a size of 50 by 14 becomes 75 by 23, from 75 and 22.75.
void DialogWindow::ToPixels(int x, int y, int cx, int cy, int* px, int* py, int* pw,
                            int* ph) const {
  *px = MulDiv(x, baseX_, 4);
  *py = MulDiv(y, baseY_, 8);
  *pw = MulDiv(cx, baseX_, 4);
  *ph = MulDiv(cy, baseY_, 8);
}

void DialogWindow::OnWidget(Fl_Widget* widget, void* data) {
  auto* self = static_cast<DialogWindow*>(data);
  for (size_t i = 0; i < self->widgets_.size(); ++i) {
    if (self->widgets_[i] != widget) continue;
    int index = static_cast<int>(i);
    if (self->tmpl_.controls[i].kind == ControlKind::kEdit) {
      self->FlushFocusLeft();
      self->site_.TextEdited(index, static_cast<Fl_Input*>(widget)->value());
    } else {
      const int boxes = self->gui_->boxes_shown();
      self->FlushFocusLeft();
      if (self->gui_->boxes_shown() != boxes) {
        // A box raised by leaving the edit took the mouse from this button,
        // as on Windows: the press is cancelled, and a check box or radio
        // button FLTK has already toggled goes back.
        auto* button = dynamic_cast<Fl_Button*>(widget);
        if (button != nullptr && button->type() == FL_TOGGLE_BUTTON)
          button->value(!button->value());
        return;
      }
      if (!self->ended_) self->site_.Clicked(index);
    }
    return;
  }
}

void DialogWindow::OnClose(Fl_Widget*, void* data) {
  auto* self = static_cast<DialogWindow*>(data);
  self->FlushFocusLeft();
  if (self->ended_) return;
  // FLTK runs a window's callback both for its close box and for an Escape nobody used; the
  // current event tells them apart.
  if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) {
    self->site_.EscapePressed();
  } else {
    self->site_.CloseBoxPressed();
  }
}

// Puts the report off until FLTK is back in its event loop, so that handlers, which may open a
// message box or move the focus again, do not run in the middle of a focus change.
void DialogWindow::QueueFocusLeft(int index) {
  pendingFocusLeft_.push_back(index);
  // Removing first keeps at most one timer waiting, however many edits are queued.
  Fl::remove_timeout(&DialogWindow::OnFlushTimer, this);
  Fl::add_timeout(0.0, &DialogWindow::OnFlushTimer, this);
}

void DialogWindow::OnFlushTimer(void* data) {
  auto* self = static_cast<DialogWindow*>(data);
  // While a button is held, its click comes first.
  if (Fl::pushed() != nullptr) {
    // Looks again 20 ms later. If a widget's callback runs in the meantime, it empties the queue
    // itself.
    Fl::repeat_timeout(0.02, &DialogWindow::OnFlushTimer, data);
    return;
  }
  self->FlushFocusLeft();
}

void DialogWindow::FlushFocusLeft() {
  Fl::remove_timeout(&DialogWindow::OnFlushTimer, this);
  std::vector<int> pending;
  // Works on a copy, because a handler may queue new entries or end the dialog, which clears the
  // member during the loop. ended_ is tested again for each entry for the same reason.
  pending.swap(pendingFocusLeft_);
  for (int index : pending) {
    if (!ended_) site_.FocusLeft(index);
  }
}

// Shows the menu at the given place, sends the picked command to the core and returns its id; 0
// means nothing was picked, there is no menu or the dialog has ended.
unsigned DialogWindow::PopUpSystemMenu(int x, int y) {
  FlushFocusLeft();
  if (menu_.empty() || ended_) return 0;
  std::vector<Fl_Menu_Item> items;
  std::vector<std::string> labels;
  // The menu items keep pointers into these strings. Without the space reserved, a growing vector
  // could move them and leave the pointers stale.
  labels.reserve(menu_.size());
  for (const MenuItem& m : menu_) {
    if (m.separator) {
      // FLTK has no separator item; it draws a line below the item before it. A separator at the
      // very top is therefore dropped.
      if (!items.empty()) items.back().flags |= FL_MENU_DIVIDER;
      continue;
    }
    std::string text = m.text;
    int shortcut = 0;
    size_t tab = text.find('\t');
    if (tab != std::string::npos) {
      // The text after the tab is cut off; only Alt+F4 is turned into a real shortcut, which FLTK
      // shows in its own column.
      if (text.substr(tab + 1) == "Alt+F4") shortcut = FL_ALT | (FL_F + 4);
      text.resize(tab);
    }
    labels.push_back(LabelText(text, false));
    Fl_Menu_Item item{};
    item.text = labels.back().c_str();
    item.shortcut_ = shortcut;
    item.user_data_ = reinterpret_cast<void*>(static_cast<std::uintptr_t>(m.id));
    item.labelfont_ = FL_HELVETICA;
    item.labelsize_ = fontPx_;
    items.push_back(item);
  }
  // An item without text ends the array for FLTK.
  items.push_back(Fl_Menu_Item{});
  const Fl_Menu_Item* picked = items.front().popup(x, y);
  // popup runs its own event loop, so the dialog may have ended while the menu was open.
  if (picked == nullptr || ended_) return 0;
  unsigned id = static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(picked->user_data_));
  site_.SystemCommand(id);
  return id;
}

int DialogWindow::handle(int event) {
  // A right click on an edit is the edit's (its menu); elsewhere in the
  // client area it does nothing, as on Windows.
  if (event == FL_PUSH && Fl::event_button() == FL_RIGHT_MOUSE) {
    for (size_t i = 0; i < widgets_.size(); ++i) {
      Fl_Widget* w = widgets_[i];
      if (tmpl_.controls[i].kind == ControlKind::kEdit && w->visible() && w->active_r() &&
          Fl::event_inside(w))
        return Fl_Double_Window::handle(event);
    }
    return 1;
  }
  if (event == FL_PUSH && Fl::event_button() == FL_LEFT_MOUSE && PressTakesTheFocus()) return 1;
  if (event == FL_KEYBOARD || event == FL_SHORTCUT) {
    // Alt+Space where the window manager leaves it to the program; the menu
    // key or Shift+F10 (outside an edit, which shows its own menu) where
    // the manager takes Alt+Space for its own menu.
    if (IsAltSpace() || (event == FL_KEYBOARD && IsContextMenuKey())) {
      // Where a title bar's menu would drop down: the window's top left.
      PopUpSystemMenu(Fl::event_x() - (Fl::event_x_root() - x_root()),
                      Fl::event_y() - (Fl::event_y_root() - y_root()));
      return 1;
    }
    if (IsAltF4()) {
      FlushFocusLeft();
      if (!ended_) site_.CloseBoxPressed();
      return 1;
    }
  }
  if (event == FL_KEYBOARD && !Fl::event_state(FL_ALT | FL_CTRL | FL_META) && HandleDialogKey())
    return 1;
  if (event == FL_SHORTCUT && !Fl::event_state(FL_ALT | FL_CTRL | FL_META)) {
    if (Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter) {
      FlushFocusLeft();
      if (!ended_) site_.EnterPressed();
      return 1;
    }
    if (Fl::event_key() == FL_Escape) {
      FlushFocusLeft();
      if (!ended_) site_.EscapePressed();
      return 1;
    }
  }
  return Fl_Double_Window::handle(event);
}

bool DialogWindow::PressTakesTheFocus() {
  // As the mouse goes down on a button, Windows moves the focus there
  // first: the edit left reports at once, and a box it raises takes the
  // mouse, so the button is never pressed.
  for (size_t i = 0; i < widgets_.size(); ++i) {
    Fl_Widget* w = widgets_[i];
    const ControlKind kind = tmpl_.controls[i].kind;
    if (!TakesKeyboardFocus(kind) || kind == ControlKind::kEdit) continue;
    if (!w->visible() || !w->active_r()) continue;
    if (!Fl::event_inside(w) || Fl::focus() == w) continue;
    const int boxes = gui_->boxes_shown();
    Fl::focus(w);
    FlushFocusLeft();
    return gui_->boxes_shown() != boxes;
  }
  return false;
}

// Gives -1 when the focus is on the window itself, in another window or nowhere.
int DialogWindow::FocusedIndex() const {
  for (size_t i = 0; i < widgets_.size(); ++i) {
    if (widgets_[i] == Fl::focus()) return static_cast<int>(i);
  }
  return -1;
}

// The keys the dialog manager owns (platform/gui/dialog_keys.h); what the
// focused control did not use comes here.
bool DialogWindow::HandleDialogKey() {
  const int key = Fl::event_key();
  const int focused = FocusedIndex();
  std::vector<ControlNow> now;
  for (size_t i = 0; i < widgets_.size(); ++i) {
    auto* button = dynamic_cast<Fl_Button*>(widgets_[i]);
    now.push_back({widgets_[i]->active() != 0, widgets_[i]->visible() != 0,
                   button != nullptr && button->value() != 0});
  }
  int to = -1;
  if (key == FL_Tab) {
    to = NextTabStop(tmpl_, now, focused, !Fl::event_state(FL_SHIFT));
    if (to >= 0) FocusControl(to, true);
    return true;
  }
  if (key == FL_Left || key == FL_Up || key == FL_Right || key == FL_Down) {
    to = NextInGroup(tmpl_, now, focused, key == FL_Right || key == FL_Down);
    if (to < 0) return false;
    if (to == focused) return true;
    FocusControl(to, true);
    if (tmpl_.controls[to].kind == ControlKind::kAutoRadioButton) {
      FlushFocusLeft();
      if (!ended_) site_.Clicked(to);
    }
    return true;
  }
  if ((key == FL_Enter || key == FL_KP_Enter) && focused >= 0 &&
      IsPushButton(tmpl_.controls[focused].kind) && now[focused].enabled) {
    FlushFocusLeft();
    if (!ended_) site_.Clicked(focused);
    return true;
  }
  return false;
}

void DialogWindow::draw() {
  ++paints_;
  DialogSurface surface(this);
  site_.Paint(surface);
}

// Calls the base class by name: plain draw() would go to the core again and never end.
void DialogWindow::DrawAsDialog() { Fl_Double_Window::draw(); }

void DialogWindow::SetText(int control, std::string_view text) {
  if (control < 0) {
    caption_ = std::string(text);
    copy_label(caption_.c_str());
    ApplyDialogDecorations(this, owner_);
    return;
  }
  const ControlTemplate& c = tmpl_.controls[control];
  Fl_Widget* widget = widgets_[control];
  std::string value(text);
  switch (c.kind) {
    case ControlKind::kEdit:
      static_cast<Fl_Input*>(widget)->value(value.c_str());
      break;
    case ControlKind::kGroupBox:
      static_cast<GroupBox*>(widget)->text(value);
      break;
    case ControlKind::kStatic:
      static_cast<StaticText*>(widget)->text(
          LabelText(value, (c.style & style::kStaticNoPrefix) != 0));
      break;
    case ControlKind::kIcon:
      break;
    default:
      widget->copy_label(LabelText(value, c.kind != ControlKind::kStatic ||
                                              (c.style & style::kStaticNoPrefix) != 0)
                             .c_str());
      break;
  }
  widget->redraw();
}

void DialogWindow::SetChecked(int control, bool checked) {
  // Controls that are not buttons are ignored. Setting the value runs no callback, so this causes
  // no second click.
  if (auto* button = dynamic_cast<Fl_Button*>(widgets_[control])) button->value(checked ? 1 : 0);
}

void DialogWindow::SetEnabled(int control, bool enabled) {
  if (enabled) {
    widgets_[control]->activate();
  } else {
    widgets_[control]->deactivate();
  }
}

void DialogWindow::SetVisible(int control, bool visible) {
  if (visible) {
    widgets_[control]->show();
  } else {
    widgets_[control]->hide();
  }
}

void DialogWindow::SetFocus(int control) {
  // FLTK shows a window to focus one of its widgets; before the window is
  // shown, only remember where the focus goes.
  if (!shown()) {
    initialFocus_ = control;
    return;
  }
  if (control < 0) {
    Fl::focus(this);
    return;
  }
  Fl_Widget* widget = widgets_[control];
  if (widget->active_r() && widget->visible()) FocusControl(control, false);
  if (auto* edit = dynamic_cast<Fl_Input*>(widget)) {
    edit->position(edit->size(), 0);  // select the whole text, as a failed check does
  }
}

void DialogWindow::FocusControl(int index, bool byKey) {
  Fl_Widget* widget = widgets_[index];
  // Fl::focus alone tells the new widget nothing: FL_FOCUS first lets it
  // draw itself focused.
  if (!widget->take_focus()) Fl::focus(widget);
  // Entered from the keyboard, an edit selects its whole text, so typing
  // replaces it (a click places the caret instead).
  if (auto* edit = dynamic_cast<Fl_Input*>(widget); edit != nullptr && byKey)
    edit->position(edit->size(), 0);
  widget->redraw();
}

void DialogWindow::SetSystemMenu(std::span<const MenuItem> items) {
  menu_.assign(items.begin(), items.end());
}

void DialogWindow::SetIcon(const IconResource* icon, bool big) {
  (big ? bigIcon_ : smallIcon_) = icon != nullptr ? IconImageOf(*icon, big ? 32 : 16) : nullptr;
  const Fl_RGB_Image* images[2];
  // Only the sizes that are set are passed on, the big one first.
  int count = 0;
  if (bigIcon_) images[count++] = bigIcon_.get();
  if (smallIcon_) images[count++] = smallIcon_.get();
  icons(images, count);
}

bool DialogWindow::IsIconic() const {
  auto* self = const_cast<DialogWindow*>(this);  // FLTK asks without const
  // FLTK keeps a minimized window shown() but not visible().
  return self->shown() && !visible();
}

void DialogWindow::ClientSize(int* width, int* height) const {
  *width = w();
  *height = h();
}

void DialogWindow::Invalidate() { redraw(); }

void DialogWindow::RunModal() {
  if (ended_) return;
  PlaceOver(this, owner_);
  set_modal();
  {
    DecoratedShow decorated(this, owner_);
    show();
  }
  std::setlocale(LC_NUMERIC, "C");
  if (initialFocus_ != kNoFocus) SetFocus(initialFocus_);
  while (!ended_ && shown()) Fl::wait();
  hide();
  FlushFocusLeft();
}

// Only marks the end and hides the window: callers further up the stack, such as OnWidget or the
// loop in RunModal, still use the object and test ended_ when control returns to them.
void DialogWindow::EndModal() {
  ended_ = true;
  pendingFocusLeft_.clear();
  hide();
}

}  // namespace qsf::gui::fltk
