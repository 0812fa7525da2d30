#include "platform/gui/fltk/fltk_gui.h"

#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <langinfo.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstring>

#include "platform/gui/fltk/fltk_windows.h"

namespace qsf::gui::fltk {

namespace {

FltkGui* instance = nullptr;
int pingsAnswered = 0;

// The toolkit may set the process's locale while it starts; numbers must
// keep reading and printing with a point.
void KeepNumbersInCLocale() { std::setlocale(LC_NUMERIC, "C"); }

}  // namespace

// In an FLTK label '@' starts a symbol and '&' marks a shortcut letter; doubling makes them plain
// text. "A&B @1" becomes "A&&B @@1" with noPrefix and "A&B @@1" without, where B stays the
// shortcut.
std::string LabelText(std::string_view text, bool noPrefix) {
  std::string out;
  for (char c : text) {
    if (c == '@' || (noPrefix && c == '&')) out += c;
    out += c;
  }
  return out;
}

// Builds a square RGBA image from the icon's picture of that size, or returns null if it has none.
std::unique_ptr<Fl_RGB_Image> IconImageOf(const IconResource& icon, int size) {
  const IconImage* image = icon.Image(size, size);
  if (image == nullptr) return nullptr;
  // Fl_RGB_Image does not own its pixels unless told; keep them with it.
  auto* pixels = new unsigned char[size * size * 4];
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      int index = IconPixel(*image, x, y);
      // Four bytes per pixel, row by row: at size 32, pixel (3, 2) starts at (2 * 32 + 3) * 4 =
      // 268.
      unsigned char* p = pixels + (y * size + x) * 4;
      // A negative index is a transparent pixel and must not reach the palette. Palette colours
      // hold red in the high byte: 0xFF8000 gives 255, 128, 0.
      std::uint32_t rgb = index >= 0 ? icon.palette[index] : 0;
      p[0] = (rgb >> 16) & 0xFF;
      p[1] = (rgb >> 8) & 0xFF;
      p[2] = rgb & 0xFF;
      p[3] = index >= 0 ? 255 : 0;
    }
  }
  auto result = std::make_unique<Fl_RGB_Image>(pixels, size, size, 4);
  // Hands the array to the image, whose destructor then frees it with delete[].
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
  // Centred, as the framework centres a dialog over its owner, and kept on
  // the work area.
  int ax, ay, aw, ah;
  Fl::screen_work_area(ax, ay, aw, ah);
  const int left = std::max(ax, std::min(x + (w - window->w()) / 2, ax + aw - window->w()));
  const int top = std::max(ay, std::min(y + (h - window->h()) / 2, ay + ah - window->h()));
  window->position(left, top);
}

void ApplyDialogDecorations(Fl_Window* window, Fl_Window* owner) {
  if (!window->shown()) return;
  Display* display = fl_display;
  const Window xid = fl_xid(window);
  // What the window is, for managers that read the EWMH hints: an owned
  // window (a box, the About box, a chooser) is a dialog kept over its
  // owner; the main dialog a normal window. What it allows is said by the
  // Motif hints below and the fixed size (WM_NORMAL_HINTS):
  // _NET_WM_ALLOWED_ACTIONS is the manager's to set (openbox overwrites it).
  auto atom = [&](const char* name) { return XInternAtom(display, name, False); };
  const bool owned = owner != nullptr && owner != window && owner->shown();
  const Atom type = atom(owned ? "_NET_WM_WINDOW_TYPE_DIALOG" : "_NET_WM_WINDOW_TYPE_NORMAL");
  XChangeProperty(display, xid, atom("_NET_WM_WINDOW_TYPE"), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&type), 1);
  if (owned) XSetTransientForHint(display, xid, fl_xid(owner));
  // Move and close only; border, title and its menu, but no minimize or
  // maximize box.
  constexpr unsigned long kFunctions = 1, kDecorations = 2;
  constexpr unsigned long kFuncMove = 4, kFuncClose = 32;
  constexpr unsigned long kDecorBorder = 2, kDecorTitle = 8, kDecorMenu = 16;
  const long motif[5] = {static_cast<long>(kFunctions | kDecorations),
                         static_cast<long>(kFuncMove | kFuncClose),
                         static_cast<long>(kDecorBorder | kDecorTitle | kDecorMenu), 0, 0};
  const Atom motifAtom = XInternAtom(display, "_MOTIF_WM_HINTS", False);
  XChangeProperty(display, xid, motifAtom, motifAtom, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(motif), 5);
  // The manager may ping the window (answered by the system handler, also
  // while a run works off the window thread) and then knows whose it is.
  Atom protocols[] = {XInternAtom(display, "WM_DELETE_WINDOW", False),
                      XInternAtom(display, "_NET_WM_PING", False)};
  XSetWMProtocols(display, xid, protocols, 2);
  const long pid = static_cast<long>(getpid());
  XChangeProperty(display, xid, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
  // The legacy names as the ICCCM wants them: STRING when Latin-1 holds the
  // text, else compound text. The conversion needs a UTF-8 locale's
  // converters; numbers keep the C locale throughout.
  const std::string saved = std::setlocale(LC_CTYPE, nullptr);
  if (std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
  auto set = [&](const char* text, void (*store)(Display*, Window, XTextProperty*)) {
    if (text == nullptr) return;
    char* list[] = {const_cast<char*>(text)};
    XTextProperty property{};
    if (Xutf8TextListToTextProperty(display, list, 1, XStdICCTextStyle, &property) == Success) {
      store(display, xid, &property);
    }
    if (property.value != nullptr) XFree(property.value);
  };
  set(window->label(), &XSetWMName);
  set(window->iconlabel(), &XSetWMIconName);
  std::setlocale(LC_CTYPE, saved.c_str());
  XFlush(display);
}

namespace {
// The window a DecoratedShow is showing, and its owner.
Fl_Window* mapping = nullptr;
Fl_Window* mappingOwner = nullptr;
}  // namespace

// FLTK's show() may call the window's show() again (a box's does): the
// inner one hands the window back to the outer one.
DecoratedShow::DecoratedShow(Fl_Window* window, Fl_Window* owner)
    : window_(mapping), owner_(mappingOwner) {
  mapping = window;
  mappingOwner = owner;
}

DecoratedShow::~DecoratedShow() {
  // A window shown before was only raised: its hints are set now.
  if (mapping != nullptr) ApplyDialogDecorations(mapping, mappingOwner);
  mapping = window_;
  mappingOwner = owner_;
}

Fl_Window* OwnerFor(Fl_Window* self) {
  if (Fl_Window* modal = Fl::modal(); modal != nullptr && modal != self) return modal;
  for (Fl_Window* w = Fl::first_window(); w != nullptr; w = Fl::next_window(w)) {
    if (w != self && w->shown()) return w;
  }
  return nullptr;
}

// Asks the window manager to start a move steered from the keyboard. The request is a client
// message to the root window, with the two substructure masks that let the manager receive it.
void StartWindowMove(Fl_Window* window) {
  if (!window->shown()) return;
  constexpr long kMoveKeyboard = 10, kSourceApplication = 1;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = fl_xid(window);
  event.xclient.message_type = XInternAtom(fl_display, "_NET_WM_MOVERESIZE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = window->x_root();
  event.xclient.data.l[1] = window->y_root();
  event.xclient.data.l[2] = kMoveKeyboard;
  event.xclient.data.l[3] = 0;
  event.xclient.data.l[4] = kSourceApplication;
  XSendEvent(fl_display, RootWindow(fl_display, fl_screen), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(fl_display);
}

// Blocks until something hides the window, which the caller still owns. Timers and other events
// keep running inside, so loops can nest. The window is made modal before it is shown, and the
// locale is reset after, when the toolkit may have touched it.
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
  // Reads at most 65536 items. A property that is not set yields no data and so an empty result.
  if (XGetWindowProperty(fl_display, fl_xid(window), property, 0, 1 << 16, False, AnyPropertyType,
                         &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    const long* longs = reinterpret_cast<const long*>(data);  // format 32 comes as longs
    values.assign(longs, longs + count);
  }
  if (data != nullptr) XFree(data);
  return values;
}

namespace {
// Answers the window manager's _NET_WM_PING, which FLTK leaves alone: the
// event goes back to the root window.
int AnswerPing(void* event, void*) {
  auto* xe = static_cast<XEvent*>(event);
  if (xe->type != ClientMessage || xe->xclient.format != 32) return 0;
  static const Atom protocols = XInternAtom(fl_display, "WM_PROTOCOLS", False);
  static const Atom ping = XInternAtom(fl_display, "_NET_WM_PING", False);
  if (xe->xclient.message_type != protocols || static_cast<Atom>(xe->xclient.data.l[0]) != ping)
    return 0;
  XEvent reply = *xe;
  const Window root = RootWindow(fl_display, fl_screen);
  reply.xclient.window = root;
  XSendEvent(fl_display, root, False, SubstructureNotifyMask | SubstructureRedirectMask, &reply);
  XFlush(fl_display);
  ++pingsAnswered;
  return 1;
}
}  // namespace

// FLTK creates a window and maps it in one call; Xlib's map request is the
// one point between the two. Ours goes before the library's for the toolkit
// too, so the hints of the window being shown are on it when the manager
// first looks.
extern "C" int XMapWindow(Display* display, Window xid) {
  using MapWindow = int (*)(Display*, Window);
  static const auto next = reinterpret_cast<MapWindow>(dlsym(RTLD_NEXT, "XMapWindow"));
  if (mapping != nullptr && mapping->shown() && fl_xid(mapping) == xid)
    ApplyDialogDecorations(mapping, mappingOwner);
  return next(display, xid);
}

int FltkGui::pings_answered() { return pingsAnswered; }

FltkGui::FltkGui() : servicesInstalled_(this), windowsInstalled_(this) {
  instance = this;
  Fl::add_system_handler(&AnswerPing, nullptr);
  // Our own choosers only: the native one would not report its events.
  Fl::option(Fl::OPTION_FNFC_USES_GTK, false);
  fl_open_display();
  Fl::set_font(FL_HELVETICA, kFontName);
  Fl::scheme("gtk+");
  KeepNumbersInCLocale();
}

FltkGui::~FltkGui() {
  Fl::remove_system_handler(&AnswerPing);
  if (instance == this) instance = nullptr;
}

FltkGui* FltkGui::Instance() { return instance; }

// Adding 36, half the divisor, rounds to the nearest pixel: 8 points give 804 / 72 = 11, and 9
// points give 900 / 72 = 12.
int FltkGui::FontPixels(int pointSize) const {
  // The templates' points at the usual 96 pixels per inch.
  return (pointSize * 96 + 36) / 72;
}

// The font is set first because fl_width and fl_height measure the current one. A width of 338 for
// the letters gives 338 / 26 = 13, and (13 + 1) / 2 = 7, so an average of 6.5 is rounded up.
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
  if (!OnWindowThread()) return CallOnWindowThread([&] { ShowMessage(text); });
  ++boxesShown_;
  Fl_Window* owner = Fl::modal() != nullptr ? Fl::modal() : Fl::first_window();
  MessageBoxWindow box(messageTitle_, text);
  PlaceOver(&box, owner);
  RunModalLoop(&box);
}

void FltkGui::WriteStandardOutput(std::string_view text) {
  if (!OnWindowThread()) return CallOnWindowThread([&] { WriteStandardOutput(text); });
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void FltkGui::BeginWaitCursor() {
  if (!OnWindowThread()) return CallOnWindowThread([&] { BeginWaitCursor(); });
  if (waitDepth_++ == 0) {
    for (Fl_Window* w = Fl::first_window(); w != nullptr; w = Fl::next_window(w)) {
      w->cursor(FL_CURSOR_WAIT);
    }
    Fl::flush();
  }
}

void FltkGui::EndWaitCursor() {
  if (!OnWindowThread()) return CallOnWindowThread([&] { EndWaitCursor(); });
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

// --- A run off the window thread -----------------------------------------

namespace {
bool IsInput(int event) {
  switch (event) {
    case FL_PUSH:
    case FL_RELEASE:
    case FL_DRAG:
    case FL_MOUSEWHEEL:
    case FL_KEYBOARD:
    case FL_KEYUP:
    case FL_SHORTCUT:
    case FL_CLOSE:
    case FL_DND_ENTER:
    case FL_DND_DRAG:
    case FL_DND_RELEASE:
    case FL_PASTE:
      return true;
    default:
      return false;
  }
}
}  // namespace

int FltkGui::Dispatch(int event, Fl_Window* window) {
  // The busy dialog takes no input, as if the run still blocked it; a box
  // the run shows takes its own.
  if (instance != nullptr && window != nullptr && window == instance->busy_ && IsInput(event))
    return 1;
  return Fl::handle_(event, window);
}

void FltkGui::RunOffTheWindowThread(DialogPeer* busy, const std::function<void()>& work) {
  if (!OnWindowThread() || busy_ != nullptr) return work();  // nested: already off
  busy_ = dynamic_cast<Fl_Window*>(busy);
  if (busy_ == nullptr) busy_ = Fl::first_window();
  Fl::event_dispatch(&FltkGui::Dispatch);
  BeginWaitCursor();
  std::atomic<bool> finished{false};
  std::exception_ptr failure;
  std::thread worker([&] {
    try {
      work();
    } catch (...) {
      failure = std::current_exception();
    }
    finished = true;
  });
  // A short wait: the run's calls here are served within it, and the
  // windows' events at once.
  while (!finished) {
    calls_.RunQueued();
    Fl::wait(0.01);
  }
  worker.join();
  calls_.RunQueued();
  EndWaitCursor();
  Fl::event_dispatch(nullptr);
  busy_ = nullptr;
  // Input that arrived meanwhile is dropped, not replayed.
  if (failure) std::rethrow_exception(failure);
}

void FltkGui::CallOnWindowThread(const std::function<void()>& call) {
  if (OnWindowThread()) return call();
  calls_.CallAndWait(call, {});
}

}  // namespace qsf::gui::fltk
