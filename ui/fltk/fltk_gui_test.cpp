// The FLTK backend on a real display (scripts/test-gui runs these under
// xvfb-run; without a display they skip). The tests drive the windows from
// inside the process, from timers that run while each modal loop waits.
#include <gtest/gtest.h>  // first: the toolkit's headers bring X11's macros

#include <FL/Fl.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/Xutil.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/gui/afxwin.h"
#include "platform/gui/fltk/fltk_gui.h"
#include "platform/gui/fltk/fltk_windows.h"
#include "platform/testing/temp_folder.h"
#include "qsf_version.h"
#include "res/resource.h"
#include "ui/about_dlg.h"
#include "ui/flux_dlg.h"
#include "ui/folder_chooser.h"

namespace qsf::gui::fltk {
namespace {

namespace fs = std::filesystem;

// Steps run one after another from the event loop; a step that returns
// false is tried again a little later (a window it waits for is not up
// yet). A watchdog closes everything if the steps stall.
class Driver {
 public:
  using Step = std::function<bool()>;
  Driver& Then(Step step) {
    steps_.push_back(std::move(step));
    return *this;
  }
  void Start() {
    Fl::add_timeout(0.05, &Driver::Tick, this);
    Fl::add_timeout(20.0, &Driver::Watchdog, this);
  }
  ~Driver() {
    Fl::remove_timeout(&Driver::Tick, this);
    Fl::remove_timeout(&Driver::Watchdog, this);
    EXPECT_TRUE(steps_.empty()) << steps_.size() << " steps did not run";
  }

 private:
  static void Tick(void* data) {
    auto* self = static_cast<Driver*>(data);
    if (self->steps_.empty()) return;
    Fl::flush();
    // The next tick is due before the step runs: a step may open a modal
    // loop (a pop-up menu) that the following steps must work in.
    Step step = std::move(self->steps_.front());
    self->steps_.pop_front();
    Fl::repeat_timeout(0.05, &Driver::Tick, data);
    if (!step()) self->steps_.push_front(std::move(step));
    if (self->steps_.empty()) Fl::remove_timeout(&Driver::Tick, data);
  }
  static void Watchdog(void* data) {
    auto* self = static_cast<Driver*>(data);
    ADD_FAILURE() << "the steps stalled; closing every window";
    self->steps_.clear();
    while (Fl_Window* w = Fl::first_window()) w->hide();
  }
  std::deque<Step> steps_;
};

template <typename W>
W* Modal() {
  return dynamic_cast<W*>(Fl::modal());
}

// Sends a key to a window as the display would.
void Key(Fl_Window* window, int key, int state = 0) {
  Fl::e_keysym = key;
  Fl::e_state = state;
  Fl::e_text = const_cast<char*>(key == ' ' ? " " : "");
  Fl::e_length = key == ' ' ? 1 : 0;
  Fl::handle(FL_KEYBOARD, window);
  Fl::e_state = 0;
}

// A driver step: Escape in the modal dialog, once there is one.
bool EscapeTheModalDialog() {
  DialogWindow* w = Modal<DialogWindow>();
  if (w == nullptr) return false;
  Key(w, FL_Escape);
  return true;
}

int MulDiv(int a, int b, int c) { return (a * b + c / 2) / c; }

class Fltk : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (std::getenv("DISPLAY") == nullptr) return;
    // Start as a program would in a comma-decimal locale (built for the
    // test when the machine has none).
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) {
      std::string dir = ::testing::TempDir() + "qsf_fltk_locale";
      // Built once per machine; later runs find it.
      std::string command = "test -d '" + dir + "/de_DE.UTF-8' || { mkdir -p '" + dir +
                            "' && localedef -i de_DE -f UTF-8 '" + dir +
                            "/de_DE.UTF-8' >/dev/null 2>&1; }";
      if (std::system(command.c_str()) == 0) {
        setenv("LOCPATH", dir.c_str(), 1);
        std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
      }
    }
    startLocale_ = std::setlocale(LC_NUMERIC, nullptr);
    gui_ = new FltkGui;
  }
  void SetUp() override {
    if (gui_ == nullptr) GTEST_SKIP() << "needs an X display (run under xvfb-run)";
  }
  static FltkGui* gui_;
  static std::string startLocale_;
};
FltkGui* Fltk::gui_ = nullptr;
std::string Fltk::startLocale_;

// --- Layout -----------------------------------------------------------------

TEST_F(Fltk, TemplatesOpenWithControlsAtTheirDialogUnitPositions) {
  for (int id : {IDD_ABOUTBOX, IDD_QSF_DIALOG}) {
    const DialogTemplate& tmpl = *FindDialogTemplate(id);
    int bx = 0, by = 0;
    gui_->BaseUnits(tmpl.fontPointSize, &bx, &by);
    Driver driver;
    driver.Then([&] {
      DialogWindow* w = Modal<DialogWindow>();
      if (w == nullptr) return false;
      EXPECT_EQ(w->dialogTemplate().id, id);
      EXPECT_EQ(w->baseUnitX(), bx);
      EXPECT_EQ(w->baseUnitY(), by);
      EXPECT_EQ(w->w(), MulDiv(tmpl.cx, bx, 4));
      EXPECT_EQ(w->h(), MulDiv(tmpl.cy, by, 8));
      EXPECT_STREQ(w->label(), std::string(tmpl.caption).c_str());
      EXPECT_EQ(std::string(w->xclass()), "qsf_dialog_" + std::to_string(id));
      for (size_t i = 0; i < tmpl.controls.size(); ++i) {
        const ControlTemplate& c = tmpl.controls[i];
        Fl_Widget* widget = w->control(static_cast<int>(i));
        SCOPED_TRACE(std::to_string(id) + " control " + std::to_string(i) + " " +
                     std::string(c.text));
        EXPECT_EQ(widget->x(), MulDiv(c.x, bx, 4));
        EXPECT_EQ(widget->y(), MulDiv(c.y, by, 8));
        if (c.kind == ControlKind::kIcon) {  // an icon static takes the icon's size
          EXPECT_EQ(widget->w(), 32);
          EXPECT_EQ(widget->h(), 32);
        } else {
          EXPECT_EQ(widget->w(), MulDiv(c.cx, bx, 4));
          EXPECT_EQ(widget->h(), MulDiv(c.cy, by, 8));
        }
        EXPECT_EQ(widget->visible() != 0, (c.style & style::kVisible) != 0);
        EXPECT_EQ(widget->active() != 0, (c.style & style::kDisabled) == 0);
        EXPECT_EQ(widget->labelfont(), FL_HELVETICA);
      }
      EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
      w->do_callback();  // the close box
      return true;
    });
    driver.Start();
    CDialog dlg(static_cast<UINT>(id));
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  }
  // The dialog font's base units are those of a 12-pixel font.
  int bx = 0, by = 0;
  gui_->BaseUnits(9, &bx, &by);
  EXPECT_GE(bx, 5);
  EXPECT_LE(bx, 8);
  EXPECT_GE(by, 12);
  EXPECT_LE(by, 17);
}

TEST_F(Fltk, NumbersStayInTheCLocaleAfterStartUp) {
  if (startLocale_ == "C") std::fprintf(stderr, "note: no comma locale to start in\n");
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%.2f", 0.25);
  EXPECT_STREQ(buffer, "0.25");
}

// --- Japanese texts ---------------------------------------------------------------

// One character drawn alone in `font`, as pixels.
std::vector<unsigned char> DrawOne(const std::string& utf8, Fl_Font font) {
  constexpr int kSize = 32;
  Fl_Offscreen offscreen = fl_create_offscreen(kSize, kSize);
  fl_begin_offscreen(offscreen);
  fl_color(FL_WHITE);
  fl_rectf(0, 0, kSize, kSize);
  fl_color(FL_BLACK);
  fl_font(font, 16);
  fl_draw(utf8.c_str(), 4, 22);
  std::vector<unsigned char> pixels(kSize * kSize * 3);
  fl_read_image(pixels.data(), 0, 0, kSize, kSize);
  fl_end_offscreen();
  fl_delete_offscreen(offscreen);
  return pixels;
}

// The characters of `text` the font has no glyph for: they draw like a
// code point no font has, or draw nothing at all.
std::vector<std::string> MissingGlyphs(std::string_view text, Fl_Font font) {
  std::vector<unsigned char> missing = DrawOne("\xF4\x8F\xBF\xBD", font);  // U+10FFFD
  std::vector<unsigned char> blank = DrawOne(" ", font);
  std::vector<std::string> result;
  for (size_t i = 0; i < text.size();) {
    int length = fl_utf8len1(text[i]);
    if (length < 1) length = 1;
    std::string one(text.substr(i, length));
    i += length;
    if (one == " ") continue;
    std::vector<unsigned char> drawn = DrawOne(one, font);
    if (drawn == missing || drawn == blank) result.push_back(one);
  }
  return result;
}

TEST_F(Fltk, JapaneseTextsHaveTheirGlyphsInTheDialogFont) {
  const std::string_view texts[] = {
      FindDialogTemplate(IDD_ABOUTBOX)->caption,
      FindString(IDS_ABOUTBOX),
      "csv  ファイル   (*.csv)",
      "全ての ファイル   (*.*)",
      "QSF MFC ｱﾌﾟﾘｹｰｼｮﾝ",
  };
  for (std::string_view text : texts) {
    EXPECT_TRUE(MissingGlyphs(text, FL_HELVETICA).empty()) << text;
  }
  // The check can fail: the monospaced Latin font lacks them.
  std::vector<std::string> latin = MissingGlyphs("情報ファイル", FL_COURIER);
  if (latin.empty()) GTEST_SKIP() << "this machine's fixed font has Japanese glyphs";
  EXPECT_EQ(latin.size(), 6u);
}

// Dark pixels in a window's rectangle: something was drawn there.
int InkIn(Fl_Window* window, int x, int y, int w, int h) {
  window->make_current();
  std::vector<unsigned char> pixels(static_cast<size_t>(w) * h * 3);
  fl_read_image(pixels.data(), x, y, w, h);
  int ink = 0;
  for (size_t i = 0; i < pixels.size(); i += 3) {
    if (pixels[i] + pixels[i + 1] + pixels[i + 2] < 3 * 96) ++ink;
  }
  return ink;
}

// The window's pixels (RGB rows) as shown now.
std::vector<unsigned char> WindowPixels(Fl_Window* window) {
  Fl::flush();
  XSync(fl_display, False);  // the drawing is on the screen before it is read
  window->make_current();
  std::vector<unsigned char> pixels(static_cast<size_t>(window->w()) * window->h() * 3);
  fl_read_image(pixels.data(), 0, 0, window->w(), window->h());
  return pixels;
}
// Pixels that differ within a widget's rectangle and a 3-pixel margin.
int ChangedAround(const std::vector<unsigned char>& a, const std::vector<unsigned char>& b,
                  Fl_Window* window, Fl_Widget* w) {
  int changed = 0;
  for (int y = std::max(0, w->y() - 3); y < std::min(window->h(), w->y() + w->h() + 3); ++y) {
    for (int x = std::max(0, w->x() - 3); x < std::min(window->w(), w->x() + w->w() + 3); ++x) {
      const size_t i = (static_cast<size_t>(y) * window->w() + x) * 3;
      if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2]) ++changed;
    }
  }
  return changed;
}

// Every Tab round the main dialog draws the control it reaches as focused:
// its pixels change (a dotted focus rectangle, the default border, an
// edit's selection or caret).
TEST_F(Fltk, TabChangesThePixelsOfTheNewlyFocusedControl) {
  Driver driver;
  driver.Then([&] {
    DialogWindow* w = Modal<DialogWindow>();
    if (w == nullptr || w->paints() == 0) return false;  // not on the screen yet
    std::vector<unsigned char> before = WindowPixels(w);
    for (int tab = 0; tab < 22; ++tab) {
      Key(w, FL_Tab);
      std::vector<unsigned char> after = WindowPixels(w);
      Fl_Widget* focused = Fl::focus();
      EXPECT_NE(focused, nullptr);
      if (focused == nullptr) break;
      EXPECT_GT(ChangedAround(before, after, w, focused), 0)
          << "Tab " << tab + 1 << " to " << (focused->label() ? focused->label() : "an edit");
      before = std::move(after);
    }
    Key(w, FL_Escape);
    return true;
  });
  driver.Start();
  CFluxDlg dlg;
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

TEST_F(Fltk, AboutBoxDrawsItsTextsAndIconAndClosesWithOk) {
  Driver driver;
  driver.Then([&] {
    DialogWindow* w = Modal<DialogWindow>();
    if (w == nullptr) return false;
    Fl::flush();
    for (int i = 0; i < 3; ++i) {  // icon, version line, authorship line
      Fl_Widget* c = w->control(i);
      EXPECT_GT(InkIn(w, c->x(), c->y(), c->w(), c->h()), 10) << "control " << i;
    }
    EXPECT_STREQ(w->control(1)->label(), "QSF Version " QSF_VERSION_SHORT);
    Fl_Widget* ok = w->controlById(IDOK);
    EXPECT_EQ(Fl::focus(), ok);
    ok->do_callback();
    return true;
  });
  driver.Start();
  CAboutDlg about;
  EXPECT_EQ(about.DoModal(), IDOK);
}

TEST_F(Fltk, AboutBoxClosesWithEscape) {
  Driver driver;
  driver.Then(EscapeTheModalDialog);
  driver.Start();
  CAboutDlg about;
  EXPECT_EQ(about.DoModal(), IDCANCEL);
}

// --- Message boxes and choosers --------------------------------------------------

TEST_F(Fltk, MessageBoxHasOneOkAndIsDismissedByEnter) {
  Driver driver;
  std::string seen;
  driver.Then([&] {
    MessageBoxWindow* box = Modal<MessageBoxWindow>();
    if (box == nullptr) return false;
    seen = box->text()->label();
    EXPECT_EQ(box->children(), 3);  // the icon, the text and one button
    EXPECT_STREQ(box->ok()->label(), "OK");
    EXPECT_STREQ(box->label(), gui_->message_title().c_str());
    EXPECT_GT(InkIn(box, box->text()->x(), box->text()->y(), box->text()->w(), box->text()->h()),
              10);
    Key(box, FL_Enter);
    return true;
  });
  driver.Start();
  EXPECT_EQ(AfxMessageBox("QSF successfully done."), IDOK);
  EXPECT_EQ(seen, "QSF successfully done.");
}

// Boxes are as wide as their text, up to five eighths of the screen: each
// line of the message stays one line, and the exclamation icon shows.
TEST_F(Fltk, MessageBoxesFitTheirTextAndShowTheExclamationIcon) {
  const struct {
    std::string text;
    int lines;
  } cases[] = {
      {"Please enter a number between 0 and 1.", 1},
      {"Sum of landcover fraction is not 1.0.\n [Sum : 1.090000]", 2},
      {[] {
         std::string words;
         for (int i = 0; i < 120; ++i) words += "wide ";
         return words;
       }(),
       0},  // wider than the limit: wraps
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    Driver driver;
    driver.Then([&] {
      MessageBoxWindow* box = Modal<MessageBoxWindow>();
      if (box == nullptr) return false;
      Fl::flush();
      fl_font(box->text()->labelfont(), box->text()->labelsize());
      int lineCount = 0, tw = box->text()->w() - 6, th = 0;
      fl_measure(box->text()->label(), tw, th, 0);
      lineCount = th / fl_height();
      int sx, sy, sw, sh;
      Fl::screen_work_area(sx, sy, sw, sh);
      if (c.lines > 0) {
        EXPECT_EQ(lineCount, c.lines);
      } else {
        EXPECT_GT(lineCount, 1);
        EXPECT_LE(box->w(), sw * 5 / 8);
      }
      EXPECT_GT(InkIn(box, box->icon()->x(), box->icon()->y(), 32, 32), 100);
      Key(box, FL_Enter);
      return true;
    });
    driver.Start();
    AfxMessageBox(c.text);
  }
}

// What the window manager reads: no minimize or maximize (Motif hints, a
// fixed size), the legacy names as compound text beside _NET_WM_NAME.
void CheckDecorations(DialogWindow* w) {
  Window xid = fl_xid(w);
  Atom motifAtom = XInternAtom(fl_display, "_MOTIF_WM_HINTS", False);
  Atom type;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  ASSERT_EQ(XGetWindowProperty(fl_display, xid, motifAtom, 0, 5, False, AnyPropertyType, &type,
                               &format, &count, &after, &data),
            Success);
  ASSERT_EQ(count, 5u);
  const long* motif = reinterpret_cast<const long*>(data);
  EXPECT_EQ(motif[1], 4 | 32);  // move and close; no minimize (8), maximize (16), resize (2)
  EXPECT_EQ(motif[2] & (8 | 16 | 32 | 64), 8 | 16);  // title, menu; no minimize/maximize boxes
  XFree(data);

  XSizeHints hints{};
  long supplied = 0;
  ASSERT_NE(XGetWMNormalHints(fl_display, xid, &hints, &supplied), 0);
  EXPECT_EQ(hints.min_width, hints.max_width);
  EXPECT_EQ(hints.min_height, hints.max_height);

  XTextProperty name{};
  ASSERT_NE(XGetWMName(fl_display, xid, &name), 0);
  EXPECT_EQ(name.encoding, XInternAtom(fl_display, "COMPOUND_TEXT", False));
  char** list = nullptr;
  int n = 0;
  std::setlocale(LC_CTYPE, "C.UTF-8");
  ASSERT_EQ(Xutf8TextPropertyToTextList(fl_display, &name, &list, &n), Success);
  std::setlocale(LC_CTYPE, "C");
  ASSERT_EQ(n, 1);
  EXPECT_STREQ(list[0], "QSFのﾊﾞｰｼﾞｮﾝ情報");
  XFreeStringList(list);
  XFree(name.value);
}

TEST_F(Fltk, DialogFramesOfferNoMinimizeAndNameThemselvesForOlderTools) {
  Driver driver;
  driver.Then([&] {
    DialogWindow* w = Modal<DialogWindow>();
    if (w == nullptr) return false;
    CheckDecorations(w);
    Key(w, FL_Escape);
    return true;
  });
  driver.Start();
  CAboutDlg about;
  EXPECT_EQ(about.DoModal(), IDCANCEL);
}

// Stands in for a window manager on a display without one: takes the map
// requests of the root and reads each window's hints at that moment, as a
// manager does before it frames the window; then maps it.
class MapWatcher {
 public:
  struct Seen {
    Window window = 0;
    std::string type;
    long functions = -1;
    Window transientFor = 0;
    bool fixedSize = false;
  };
  MapWatcher() : display_(XOpenDisplay(nullptr)) {
    if (display_ == nullptr) return;
    // Only one client may take the requests: with a manager running, skip.
    static bool refused;
    refused = false;
    auto previous = XSetErrorHandler([](Display*, XErrorEvent*) {
      refused = true;
      return 0;
    });
    XSelectInput(display_, DefaultRootWindow(display_),
                 SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(display_, False);
    XSetErrorHandler(previous);
    active_ = !refused;
    if (active_) Fl::add_timeout(0.01, &MapWatcher::Poll, this);
  }
  ~MapWatcher() {
    Fl::remove_timeout(&MapWatcher::Poll, this);
    if (display_ != nullptr) XCloseDisplay(display_);  // gives the requests back
  }
  bool active() const { return active_; }
  const std::vector<Seen>& seen() const { return seen_; }

 private:
  static void Poll(void* data) {
    auto* self = static_cast<MapWatcher*>(data);
    Display* d = self->display_;
    while (XPending(d) > 0) {
      XEvent e;
      XNextEvent(d, &e);
      if (e.type == MapRequest) {
        const Window w = e.xmaprequest.window;  // a window mapped again keeps its first look
        if (std::none_of(self->seen_.begin(), self->seen_.end(),
                         [&](const Seen& s) { return s.window == w; }))
          self->seen_.push_back(self->Read(w));
        XMapWindow(d, e.xmaprequest.window);
      } else if (e.type == ConfigureRequest) {  // any client's, passed on as asked
        const XConfigureRequestEvent& r = e.xconfigurerequest;
        XWindowChanges changes{r.x, r.y, r.width, r.height, r.border_width, r.above, r.detail};
        XConfigureWindow(d, r.window, static_cast<unsigned>(r.value_mask), &changes);
      }
    }
    XFlush(d);
    Fl::repeat_timeout(0.01, &MapWatcher::Poll, data);
  }
  Seen Read(Window window) {
    Seen seen;
    seen.window = window;
    auto property = [&](const char* name, std::vector<long>* values) {
      Atom type;
      int format = 0;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(display_, window, XInternAtom(display_, name, False), 0, 16, False,
                             AnyPropertyType, &type, &format, &count, &after, &data) == Success &&
          data != nullptr) {
        const long* longs = reinterpret_cast<const long*>(data);
        values->assign(longs, longs + count);
      }
      if (data != nullptr) XFree(data);
    };
    std::vector<long> values;
    property("_NET_WM_WINDOW_TYPE", &values);
    if (!values.empty()) {
      char* name = XGetAtomName(display_, static_cast<Atom>(values[0]));
      seen.type = name;
      XFree(name);
    }
    values.clear();
    property("_MOTIF_WM_HINTS", &values);
    if (values.size() >= 2) seen.functions = values[1];
    XGetTransientForHint(display_, window, &seen.transientFor);
    XSizeHints hints{};
    long supplied = 0;
    if (XGetWMNormalHints(display_, window, &hints, &supplied) != 0)
      seen.fixedSize = (hints.flags & PMinSize) && (hints.flags & PMaxSize) &&
                       hints.min_width == hints.max_width && hints.min_height == hints.max_height;
    return seen;
  }
  Display* display_;
  bool active_ = false;
  std::vector<Seen> seen_;
};

// The dialog and a box over it carry what they allow when a manager is
// asked to map them. (Read once this loop runs again, so it does not tell
// hints set just before the map from hints set just after it.)
TEST_F(Fltk, WindowsCarryTheirHintsWhenTheyFirstMap) {
  MapWatcher watcher;
  if (!watcher.active()) GTEST_SKIP() << "a window manager runs on this display";
  Window dialog = 0;
  Driver driver;
  driver
      .Then([&] {
        DialogWindow* w = Modal<DialogWindow>();
        if (w == nullptr || watcher.seen().empty()) return false;
        dialog = fl_xid(w);
        AfxMessageBox("QSF successfully done.");  // closed by the next step
        return true;
      })
      .Then([&] {
        Fl_Window* box = Fl::modal();
        if (box == nullptr || dynamic_cast<DialogWindow*>(box) != nullptr ||
            watcher.seen().size() < 2)
          return false;
        Key(box, FL_Enter);
        return true;
      })
      .Then(EscapeTheModalDialog);
  driver.Start();
  CAboutDlg about;
  about.DoModal();
  ASSERT_GE(watcher.seen().size(), 2u);
  const MapWatcher::Seen& first = watcher.seen()[0];
  const MapWatcher::Seen& box = watcher.seen()[1];
  EXPECT_EQ(first.window, dialog);
  EXPECT_EQ(first.type, "_NET_WM_WINDOW_TYPE_NORMAL");
  EXPECT_EQ(first.functions, 4 | 32);  // move and close
  EXPECT_EQ(first.transientFor, 0u);
  EXPECT_TRUE(first.fixedSize);
  EXPECT_EQ(box.type, "_NET_WM_WINDOW_TYPE_DIALOG");
  EXPECT_EQ(box.functions, 4 | 32);
  EXPECT_EQ(box.transientFor, dialog);
  EXPECT_TRUE(box.fixedSize);
}

// A folder with a file of each type the chooser filters on.
class FltkFiles : public Fltk {
 protected:
  void SetUp() override {
    Fltk::SetUp();
    if (IsSkipped()) return;
    dir_ = folder_.path();  // of its own: another run's tests may be at work beside it
    fs::create_directories(dir_ + "/sub");
    for (const char* name : {"a.csv", "b.dat", "c.txt", "D.CSV"})
      std::ofstream(dir_ + "/" + name) << "x";
  }
  static std::vector<std::string> Lines(Fl_Hold_Browser* list) {
    std::vector<std::string> lines;
    for (int i = 1; i <= list->size(); ++i) lines.push_back(list->text(i));
    return lines;
  }
  qsf::testing::TempFolder folder_;
  std::string dir_;
};

constexpr const char* kInputFilter =
    "csv  ファイル   (*.csv)|*.csv|dat  ファイル   (*.dat)|*.dat|全ての ファイル   (*.*)|*.*|";
constexpr DWORD kOptions = OFN_HIDEREADONLY | OFN_FILEMUSTEXIST | OFN_LONGNAMES;

TEST_F(FltkFiles, OpenChooserFiltersRefusesMissingFilesAndTakesATypedName) {
  Driver driver;
  driver
      .Then([&] {
        FileChooserWindow* c = Modal<FileChooserWindow>();
        if (c == nullptr) return false;
        EXPECT_STREQ(c->xclass(), "qsf_file_open");
        EXPECT_EQ(c->typeChoice()->size(), 4);  // three types and the end mark
        EXPECT_STREQ(c->typeChoice()->menu()[0].label(), "csv  ファイル   (*.csv)");
        EXPECT_TRUE(MissingGlyphs(c->typeChoice()->menu()[2].label(), FL_HELVETICA).empty());
        c->ShowFolder(dir_);
        EXPECT_EQ(Lines(c->list()), (std::vector<std::string>{"sub/", "D.CSV", "a.csv"}));
        c->typeChoice()->value(1);
        c->typeChoice()->do_callback();
        EXPECT_EQ(Lines(c->list()), (std::vector<std::string>{"sub/", "b.dat"}));
        c->typeChoice()->value(2);
        c->typeChoice()->do_callback();
        EXPECT_EQ(Lines(c->list()).size(), 5u);
        c->nameInput()->value("missing.csv");
        c->okButton()->do_callback();  // refused with a box, which is now up
        return true;
      })
      .Then([&] {
        MessageBoxWindow* box = Modal<MessageBoxWindow>();
        if (box == nullptr) return false;
        EXPECT_NE(std::string(box->text()->label()).find("does not exist"), std::string::npos);
        box->ok()->do_callback();
        return true;
      })
      .Then([&] {
        FileChooserWindow* c = Modal<FileChooserWindow>();
        if (c == nullptr) return false;
        c->nameInput()->value((dir_ + "/b.dat").c_str());  // a whole path, typed
        Key(c, FL_Enter);
        return true;
      });
  driver.Start();
  CFileDialog dlg(TRUE, nullptr, nullptr, kOptions, kInputFilter);
  ASSERT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(dlg.GetPathName(), dir_ + "/b.dat");
  EXPECT_EQ(dlg.GetFileTitle(), "b");
  EXPECT_EQ(dlg.m_ofn.nFilterIndex, 3u);
}

TEST_F(FltkFiles, SaveChooserTakesANewNameOnceFileMustExistIsCleared) {
  Driver driver;
  driver.Then([&] {
    FileChooserWindow* c = Modal<FileChooserWindow>();
    if (c == nullptr) return false;
    EXPECT_STREQ(c->xclass(), "qsf_file_save");
    c->ShowFolder(dir_ + "/sub");
    c->nameInput()->value("site");
    c->okButton()->do_callback();
    return true;
  });
  driver.Then([&] {
    FileChooserWindow* c = Modal<FileChooserWindow>();
    if (c == nullptr) return false;
    c->cancelButton()->do_callback();
    return true;
  });
  driver.Start();
  CFileDialog save(FALSE, nullptr, nullptr, kOptions, "Setting  File   (*.set.txt)|*.set.txt|");
  save.m_ofn.Flags &= ~OFN_FILEMUSTEXIST;
  ASSERT_EQ(save.DoModal(), IDOK);
  EXPECT_EQ(save.GetPathName(), dir_ + "/sub/site");
  // The next chooser starts where the last one was; cancelling changes nothing.
  CFileDialog again(TRUE, nullptr, nullptr, kOptions);
  EXPECT_EQ(again.DoModal(), IDCANCEL);
  EXPECT_EQ(gui_->last_folder(), dir_ + "/sub");
}

// --- Folder chooser ----------------------------------------------------------------

class RecordingChooser : public CFolderChooser {
 public:
  using CFolderChooser::CFolderChooser;
  std::vector<std::string> hooks;

 protected:
  BOOL OnInitialized() override {
    hooks.push_back(m_hWnd != nullptr ? "initialized subclassed" : "initialized");
    return TRUE;
  }
  void OnSelChanged(HWND, LPITEMIDLIST items) override {
    char path[MAX_PATH];
    SHGetPathFromIDListA(items, path);
    hooks.push_back(std::string("selchanged ") + path);
  }
  void OnValidateFailed(const char* text) override {
    hooks.push_back(std::string("validate ") + text);
  }
};

TEST_F(FltkFiles, FolderChooserCallsItsHooksFromTheBrowser) {
  Driver driver;
  driver.Then([&] {
    FolderBrowserWindow* b = Modal<FolderBrowserWindow>();
    if (b == nullptr) return false;
    EXPECT_STREQ(b->xclass(), "qsf_folder");
    EXPECT_FALSE(b->selection().hasPath);  // "Computer"
    // The user opens the tree down to the folder and clicks it.
    EXPECT_TRUE(b->SelectPath(dir_));
    Fl_Tree_Item* item = b->tree()->first_selected_item();
    if (item == nullptr) {
      ADD_FAILURE() << "nothing selected";
      b->cancelButton()->do_callback();
      return true;
    }
    EXPECT_EQ(item->label(), fs::path(dir_).filename().string());
    b->tree()->open(item);  // filled when opened
    EXPECT_EQ(item->children(), 1);
    EXPECT_STREQ(item->child(0)->label(), "sub");
    b->tree()->select_only(item->child(0));  // with the tree's own callback
    EXPECT_STREQ(b->pathInput()->value(), (dir_ + "/sub").c_str());
    b->okButton()->do_callback();
    return true;
  });
  driver.Start();
  RecordingChooser chooser;
  ASSERT_EQ(chooser.Browse(), 1);
  EXPECT_EQ(chooser.ChosenPath(), dir_ + "/sub");
  EXPECT_EQ(chooser.hooks,
            (std::vector<std::string>{"initialized subclassed", "selchanged ", "selchanged " + dir_,
                                      "selchanged " + dir_ + "/sub"}));
  EXPECT_EQ(LiveItemLists(), 0);
}

TEST_F(FltkFiles, FolderChooserValidationAndCancel) {
  Driver driver;
  driver.Then([&] {
    FolderBrowserWindow* b = Modal<FolderBrowserWindow>();
    if (b == nullptr) return false;
    b->pathInput()->value((dir_ + "/nowhere").c_str());
    Key(b, FL_Enter);  // the hook hears of it; the callback's 0 dismisses
    return true;
  });
  driver.Then([&] {
    FolderBrowserWindow* b = Modal<FolderBrowserWindow>();
    if (b == nullptr) return false;
    EXPECT_TRUE(b->SelectPath(dir_));
    Key(b, FL_Escape);
    return true;
  });
  driver.Start();
  RecordingChooser validating(BIF_VALIDATE);
  EXPECT_EQ(validating.Browse(), 2);
  EXPECT_EQ(validating.hooks.back(), "validate " + dir_ + "/nowhere");
  RecordingChooser plain;
  EXPECT_EQ(plain.Browse(), 2);
  EXPECT_EQ(plain.ChosenPath(), "");
}

TEST_F(FltkFiles, FolderChooserRootIsASpecialFolder) {
  std::string savedHome = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  setenv("HOME", dir_.c_str(), 1);
  Driver driver;
  driver.Then([&] {
    FolderBrowserWindow* b = Modal<FolderBrowserWindow>();
    if (b == nullptr) return false;
    Fl_Tree_Item* top = b->tree()->first_visible_item();
    EXPECT_EQ(top->label(), fs::path(dir_).filename().string());
    EXPECT_EQ(b->selection().path, dir_);
    b->okButton()->do_callback();
    return true;
  });
  driver.Start();
  CFolderChooser home(0, "Pick the output folder", CSIDL_PROFILE);
  EXPECT_EQ(home.Browse(), 1);
  EXPECT_EQ(home.ChosenPath(), dir_);
  CFolderChooser documents(0, nullptr, CSIDL_PERSONAL);  // no Documents here
  EXPECT_EQ(documents.Browse(), -1);
  setenv("HOME", savedHome.c_str(), 1);
}

// The folder chooser's keys, as the shell's browser has them: they start
// in the tree on the current folder (the top one, open); Up and Down move
// the selection and fill "Folder:", Right opens a folder and then enters
// it, Left goes back up and closes it, Enter presses OK.
TEST_F(FltkFiles, FolderChooserIsWorkedFromTheKeyboardInItsTree) {
  fs::create_directories(dir_ + "/sub/inner");
  fs::create_directories(dir_ + "/tub");
  std::string savedHome = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
  setenv("HOME", dir_.c_str(), 1);
  Driver driver;
  driver.Then([&] {
    FolderBrowserWindow* b = Modal<FolderBrowserWindow>();
    if (b == nullptr) return false;
    EXPECT_EQ(Fl::focus(), b->tree());
    EXPECT_EQ(b->selection().path, dir_);
    auto press = [&](int key, const std::string& folder) {
      Key(b, key);
      EXPECT_EQ(b->selection().path, dir_ + folder) << "after key " << key;
      EXPECT_EQ(std::string(b->pathInput()->value()), dir_ + folder);
    };
    press(FL_Right, "/sub");  // the top folder is open: into it
    press(FL_Down, "/tub");
    press(FL_Up, "/sub");
    press(FL_Right, "/sub");  // opens it
    press(FL_Right, "/sub/inner");
    press(FL_Left, "/sub");
    press(FL_Left, "/sub");  // closes it
    press(FL_Down, "/tub");
    Key(b, FL_Enter);
    return true;
  });
  driver.Start();
  CFolderChooser chooser(0, "Pick the output folder", CSIDL_PROFILE);
  EXPECT_EQ(chooser.Browse(), 1);
  EXPECT_EQ(chooser.ChosenPath(), dir_ + "/tub");
  setenv("HOME", savedHome.c_str(), 1);
}

// --- System menu, icon, busy cursor ------------------------------------------------

class MenuDlg : public CDialog {
 public:
  MenuDlg() : CDialog(IDD_ABOUTBOX) {}
  std::vector<UINT> commands;

 protected:
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    CMenu* menu = GetSystemMenu(FALSE);
    menu->AppendMenu(MF_SEPARATOR);
    menu->AppendMenu(MF_STRING, IDM_ABOUTBOX, AfxLoadString(IDS_ABOUTBOX));
    SetIcon(FindIcon(IDR_MAINFRAME), TRUE);
    SetIcon(FindIcon(IDR_MAINFRAME), FALSE);
    return TRUE;
  }
  void OnSysCommand(UINT nID, LPARAM lParam) {
    commands.push_back(nID);
    if ((nID & 0xFFF0) != IDM_ABOUTBOX) CDialog::OnSysCommand(nID, lParam);
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(MenuDlg, CDialog)
ON_WM_SYSCOMMAND()
END_MESSAGE_MAP()

// Picks the system menu's last item with the keyboard once its pop-up is up.
Driver::Step PickLastMenuItem() {
  return [] {
    Fl_Window* menu = Fl::grab();
    if (menu == nullptr) return false;
    Key(menu, FL_Up);  // from the top, Up wraps to the last item
    Key(menu, FL_Enter);
    return true;
  };
}

// A right click, as a user makes one, at window coordinates (x, y).
void RightClick(Fl_Window* w, int x, int y) {
  Fl::e_x = x;
  Fl::e_y = y;
  Fl::e_x_root = w->x_root() + x;
  Fl::e_y_root = w->y_root() + y;
  Fl::e_keysym = FL_Button + FL_RIGHT_MOUSE;
  Fl::handle(FL_PUSH, w);
}

// A right click on an edit shows the edit menu (its last item, Select All,
// selects the whole text); one anywhere else in the client area shows
// nothing, as on Windows.
TEST_F(Fltk, RightClickOnAnEditShowsTheEditMenuAndNowhereElseAMenu) {
  Fl_Input* edit = nullptr;
  Driver driver;
  driver
      .Then([&] {
        DialogWindow* w = Modal<DialogWindow>();
        if (w == nullptr) return false;
        edit = dynamic_cast<Fl_Input*>(w->controlById(IDC_PAVE_FRACTION));
        EXPECT_NE(edit, nullptr);
        if (edit == nullptr) return true;
        edit->value("0.25");
        edit->position(1);
        RightClick(w, edit->x() + 3, edit->y() + 3);  // the next step runs in the menu
        return true;
      })
      .Then(PickLastMenuItem())
      .Then([&] {
        DialogWindow* w = Modal<DialogWindow>();
        if (w == nullptr || Fl::grab() != nullptr) return false;
        EXPECT_EQ(std::min(edit->position(), edit->mark()), 0);
        EXPECT_EQ(std::max(edit->position(), edit->mark()), 4);
        RightClick(w, 2, 2);  // on the dialog's face: nothing opens
        return true;
      })
      .Then([&] {
        DialogWindow* w = Modal<DialogWindow>();
        if (w == nullptr) return false;
        EXPECT_EQ(Fl::grab(), nullptr) << "a menu opened";
        Key(w, FL_Escape);
        return true;
      });
  driver.Start();
  CFluxDlg dlg;
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

// Alt+Space, and where a window manager takes that for its own menu
// Shift+F10 or the menu key, open the program's system menu.
TEST_F(Fltk, SystemMenuFromAltSpaceAndShiftF10SendsTheCommand) {
  Driver driver;
  driver
      .Then([&] {
        DialogWindow* w = Modal<DialogWindow>();
        if (w == nullptr) return false;
        EXPECT_EQ(w->systemMenu().size(), 5u);  // Move, Close, About with separators
        EXPECT_EQ(w->systemMenu().back().text, "QSF のﾊﾞｰｼﾞｮﾝ情報(&A)...");
        Fl::focus(w->controlById(IDOK));
        Key(w, ' ', FL_ALT);  // opens the pop-up; the next step runs inside it
        return true;
      })
      .Then(PickLastMenuItem())
      .Then([&] {
        DialogWindow* w = Modal<DialogWindow>();
        if (w == nullptr || Fl::grab() != nullptr) return false;
        Key(w, FL_F + 10, FL_SHIFT);
        return true;
      })
      .Then(PickLastMenuItem())
      .Then([&] {
        DialogWindow* w = Modal<DialogWindow>();
        if (w == nullptr || Fl::grab() != nullptr) return false;
        Key(w, FL_Escape);
        return true;
      });
  driver.Start();
  MenuDlg dlg;
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  EXPECT_EQ(dlg.commands, (std::vector<UINT>{IDM_ABOUTBOX, IDM_ABOUTBOX}));
}

TEST_F(Fltk, WaitCursorNestsAndWindowIconIsSet) {
  Driver driver;
  driver.Then([&] {
    DialogWindow* w = Modal<DialogWindow>();
    if (w == nullptr) return false;
    {
      CWaitCursor outer;
      CWaitCursor inner;
      EXPECT_EQ(gui_->wait_depth(), 2);
    }
    EXPECT_EQ(gui_->wait_depth(), 0);
    EXPECT_FALSE(w->IsIconic());
    // The window carries icon 128's two images for the window manager.
    std::vector<long> icon = WindowIconProperty(w);
    EXPECT_EQ(icon.size(), 2u + 32 * 32 + 2u + 16 * 16);
    icon.resize(2 + 32 * 32 + 2 + 16 * 16);
    EXPECT_EQ(icon[0], 32);
    EXPECT_EQ(icon[1], 32);
    EXPECT_EQ(icon[2 + 32 * 32], 16);
    // Row 0, column 7 of the big image is the sun's yellow, opaque.
    EXPECT_EQ(static_cast<unsigned long>(icon[2 + 7]) & 0xFFFFFFFFu, 0xFFFFFF00u);
    Key(w, FL_Escape);
    return true;
  });
  driver.Start();
  MenuDlg dlg;
  dlg.DoModal();
}

}  // namespace
}  // namespace qsf::gui::fltk
