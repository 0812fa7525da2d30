#include "platform/gui/fltk/fltk_gui.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <clocale>
#include <cstdio>

#include "platform/gui/fltk/fltk_windows.h"

namespace qsf::gui::fltk {

namespace {

FltkGui* instance = nullptr;

// The toolkit may set the process's locale while it starts; numbers must
// keep reading and printing with a point.
void KeepNumbersInCLocale() { std::setlocale(LC_NUMERIC, "C"); }

}  // namespace

std::string LabelText(std::string_view text, bool noPrefix) {
  std::string out;
  for (char c : text) {
    if (c == '@' || (noPrefix && c == '&')) out += c;
    out += c;
  }
  return out;
}

std::unique_ptr<Fl_RGB_Image> IconImageOf(const IconResource& icon, int size) {
  const IconImage* image = icon.Image(size, size);
  if (image == nullptr) return nullptr;
  // Fl_RGB_Image does not own its pixels unless told; keep them with it.
  auto* pixels = new unsigned char[size * size * 4];
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int index = IconPixel(*image, x, y);
      unsigned char* p = pixels + (y * size + x) * 4;
      std::uint32_t rgb = index >= 0 ? icon.palette[index] : 0;
      p[0] = (rgb >> 16) & 0xFF;
      p[1] = (rgb >> 8) & 0xFF;
      p[2] = rgb & 0xFF;
      p[3] = index >= 0 ? 255 : 0;
    }
  }
  auto result = std::make_unique<Fl_RGB_Image>(pixels, size, size, 4);
  result->alloc_array = 1;
  return result;
}

void PlaceOver(Fl_Window* window, Fl_Window* owner) {
  int x, y, w, h;
  if (owner != nullptr && owner->shown()) {
    x = owner->x();
    y = owner->y();
    w = owner->w();
    h = owner->h();
  } else {
    Fl::screen_work_area(x, y, w, h);
  }
  window->position(x + (w - window->w()) / 2, y + (h - window->h()) / 3);
}

void RunModalLoop(Fl_Window* window) {
  window->set_modal();
  window->show();
  KeepNumbersInCLocale();
  while (window->shown()) Fl::wait();
}

std::vector<long> WindowIconProperty(Fl_Window* window) {
  std::vector<long> values;
  if (!window->shown()) return values;
  Atom property = XInternAtom(fl_display, "_NET_WM_ICON", False);
  Atom type;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(fl_display, fl_xid(window), property, 0, 1 << 16, False, AnyPropertyType,
                         &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    const long* longs = reinterpret_cast<const long*>(data);  // format 32 comes as longs
    values.assign(longs, longs + count);
  }
  if (data != nullptr) XFree(data);
  return values;
}

FltkGui::FltkGui() : servicesInstalled_(this), windowsInstalled_(this) {
  instance = this;
  // Our own choosers only: the native one would not report its events.
  Fl::option(Fl::OPTION_FNFC_USES_GTK, false);
  fl_open_display();
  Fl::set_font(FL_HELVETICA, kFontName);
  Fl::scheme("gtk+");
  KeepNumbersInCLocale();
}

FltkGui::~FltkGui() {
  if (instance == this) instance = nullptr;
}

FltkGui* FltkGui::Instance() { return instance; }

int FltkGui::FontPixels(int pointSize) const {
  // The templates' points at the usual 96 pixels per inch.
  return (pointSize * 96 + 36) / 72;
}

void FltkGui::BaseUnits(int pointSize, int* x, int* y) const {
  fl_font(FL_HELVETICA, FontPixels(pointSize));
  // As the dialog manager does: the average width of the 52 letters,
  // rounded, and the character height.
  int letters =
      static_cast<int>(fl_width("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") + 0.5);
  *x = (letters / 26 + 1) / 2;
  *y = fl_height();
}

void FltkGui::ShowMessage(std::string_view text) {
  Fl_Window* owner = Fl::modal() != nullptr ? Fl::modal() : Fl::first_window();
  MessageBoxWindow box(messageTitle_, text);
  PlaceOver(&box, owner);
  RunModalLoop(&box);
}

void FltkGui::WriteStandardOutput(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void FltkGui::BeginWaitCursor() {
  if (waitDepth_++ == 0) {
    for (Fl_Window* w = Fl::first_window(); w != nullptr; w = Fl::next_window(w)) {
      w->cursor(FL_CURSOR_WAIT);
    }
    Fl::flush();
  }
}

void FltkGui::EndWaitCursor() {
  if (waitDepth_ > 0 && --waitDepth_ == 0) {
    for (Fl_Window* w = Fl::first_window(); w != nullptr; w = Fl::next_window(w)) {
      w->cursor(FL_CURSOR_DEFAULT);
    }
    Fl::flush();
  }
}

std::unique_ptr<DialogPeer> FltkGui::CreateDialogPeer(const DialogTemplate& tmpl, DialogSite& site,
                                                      DialogPeer* owner) {
  return std::make_unique<DialogWindow>(this, tmpl, site, owner);
}

FileChooserResult FltkGui::ChooseFile(const FileChooserRequest& request) {
  FileChooserWindow chooser(this, request);
  return chooser.Run();
}

bool FltkGui::BrowseForFolder(const FolderBrowseRequest& request, FolderBrowseEvents& events,
                              ShellItem* chosen) {
  FolderBrowserWindow browser(request, events);
  return browser.Run(chosen);
}

bool FltkGui::ResolveSpecialFolder(int folderId, ShellItem* item) {
  return ResolvePosixSpecialFolder(folderId, item);
}

int FltkGui::SystemMetric(Metric metric) {
  return metric == Metric::kIconWidth || metric == Metric::kIconHeight ? 32 : 16;
}

}  // namespace qsf::gui::fltk
