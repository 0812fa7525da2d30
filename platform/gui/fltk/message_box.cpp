// A message box with one OK button: Enter, Esc, the close box or OK end it.
// As the framework's boxes look: the exclamation icon at the left, the text
// beside it on as few lines as its own line ends give, wrapped only past a
// maximum width (five eighths of the screen's work area).
#include <FL/Fl.H>
#include <FL/fl_draw.H>

#include <algorithm>

#include "platform/gui/fltk/fltk_windows.h"

namespace qsf::gui::fltk {

namespace {
constexpr int kMargin = 18;
constexpr int kIconSize = 32;
constexpr int kIconGap = 14;
constexpr int kButtonW = 80, kButtonH = 26;
constexpr int kFontPx = 12;
// What FLTK takes off each side of a label drawn inside its box.
constexpr int kLabelInset = 3;

void OnOk(Fl_Widget*, void* data) { static_cast<Fl_Window*>(data)->hide(); }

// The warning triangle with its exclamation mark.
class ExclamationIcon final : public Fl_Widget {
 public:
  ExclamationIcon(int x, int y) : Fl_Widget(x, y, kIconSize, kIconSize) {}
  void draw() override {
    const int l = x() + 1, r = x() + w() - 2, t = y() + 2, b = y() + h() - 3;
    const int mid = (l + r) / 2;
    fl_color(fl_rgb_color(255, 204, 0));
    fl_polygon(mid, t, r, b, l, b);
    fl_color(fl_rgb_color(96, 72, 0));
    fl_loop(mid, t, r, b, l, b);
    // The mark: a bar narrowing downwards, a gap, a dot.
    fl_color(FL_BLACK);
    fl_polygon(mid - 2, t + 10, mid + 2, t + 10, mid + 1, b - 9, mid - 1, b - 9);
    fl_rectf(mid - 1, b - 6, 3, 3);
  }
};
}  // namespace

MessageBoxWindow::MessageBoxWindow(const std::string& title, std::string_view text)
    : Fl_Window(10, 10), title_(title), label_(LabelText(text, true)), said_(text) {
  int sx, sy, sw, sh;
  Fl::screen_work_area(sx, sy, sw, sh);
  const int maxTextWidth = std::max(200, sw * 5 / 8 - 2 * kMargin - kIconSize - kIconGap);
  fl_font(FL_HELVETICA, kFontPx);
  int tw = 0, th = 0;
  fl_measure(label_.c_str(), tw, th, 0);
  if (tw > maxTextWidth) {
    tw = maxTextWidth;
    th = 0;
    fl_measure(label_.c_str(), tw, th, 0);
  }
  th = std::max(th, kIconSize);
  const int boxW = tw + 2 * kLabelInset;
  const int textX = kMargin + kIconSize + kIconGap;
  const int w = std::max(textX + boxW + kMargin, kButtonW + 2 * kMargin);
  const int h = kMargin + th + kMargin + kButtonH + kMargin / 2 + 4;
  size(w, h);
  begin();
  icon_ = new ExclamationIcon(kMargin, kMargin);
  text_ = new Fl_Box(textX - kLabelInset, kMargin, boxW, th);
  text_->labelfont(FL_HELVETICA);
  text_->labelsize(kFontPx);
  text_->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_WRAP);
  text_->label(label_.c_str());
  ok_ = new Fl_Button((w - kButtonW) / 2, h - kButtonH - kMargin / 2 - 4, kButtonW, kButtonH, "OK");
  ok_->labelfont(FL_HELVETICA);
  ok_->labelsize(kFontPx);
  ok_->callback(&OnOk, this);
  end();
  Fl_Group::current(nullptr);
  // The box's text is also its icon name, so tools outside the program
  // (screen readers, the end-to-end test) can tell what it says.
  label(title_.c_str(), said_.c_str());
  xclass("qsf_message");
  callback(&OnOk, this);
}

int MessageBoxWindow::handle(int event) {
  if (event == FL_SHORTCUT && (Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter ||
                               Fl::event_key() == FL_Escape)) {
    hide();
    return 1;
  }
  return Fl_Window::handle(event);
}

void MessageBoxWindow::show() {
  Fl_Window* owner = OwnerFor(this);
  DecoratedShow decorated(this, owner);
  Fl_Window::show();
}

}  // namespace qsf::gui::fltk
