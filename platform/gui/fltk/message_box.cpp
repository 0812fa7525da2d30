// A message box with one OK button: Enter, Esc, the close box or OK end it.
#include <FL/Fl.H>
#include <FL/fl_draw.H>

#include <algorithm>

#include "platform/gui/fltk/fltk_windows.h"

namespace qsf::gui::fltk {

namespace {
constexpr int kMargin = 18;
constexpr int kMaxTextWidth = 440;
constexpr int kButtonW = 80, kButtonH = 26;
constexpr int kFontPx = 12;

void OnOk(Fl_Widget*, void* data) { static_cast<Fl_Window*>(data)->hide(); }
}  // namespace

MessageBoxWindow::MessageBoxWindow(const std::string& title, std::string_view text)
    : Fl_Window(10, 10), title_(title), label_(LabelText(text, true)), said_(text) {
  fl_font(FL_HELVETICA, kFontPx);
  int tw = 0, th = 0;
  fl_measure(label_.c_str(), tw, th, 0);
  if (tw > kMaxTextWidth) {
    tw = kMaxTextWidth;
    th = 0;
    fl_measure(label_.c_str(), tw, th, 0);
  }
  tw = std::max(tw, 160);
  int w = tw + 2 * kMargin;
  int h = kMargin + th + kMargin + kButtonH + kMargin / 2 + 4;
  size(w, h);
  begin();
  text_ = new Fl_Box(kMargin, kMargin, tw, th);
  text_->labelfont(FL_HELVETICA);
  text_->labelsize(kFontPx);
  text_->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_WRAP);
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

}  // namespace qsf::gui::fltk
