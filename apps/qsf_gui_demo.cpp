// Shows one of the program's windows on the display, for a look or a
// screenshot:
//   qsf-gui-demo about|folder|template102|message|range|sum|open|systemmenu [--shot out.png]
//                [--screen]
//   qsf-gui-demo focus|tabselect|editmenu|pressbox|radiotab|centred [--shot out.png]
//   qsf-gui-demo longrun --shot out.png
//       a run of years at 100000 members (written to the current
//       folder); while it works: out-covered.png with a window over the
//       dialog, then out.png once uncovered, with the pointer
// With --shot the window is captured once it has been drawn, then closed;
// with --screen too, the whole screen is (the window manager's frame with it).
#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

#include <FL/x.H>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifdef QSF_DEMO_CURSOR
#include <X11/extensions/Xfixes.h>
#endif

#include "apps/long_run_input.h"
#include "platform/gui/afxwin.h"
#include "platform/gui/fltk/fltk_gui.h"
#include "res/resource.h"
#include "ui/about_dlg.h"
#include "ui/flux_dlg.h"
#include "ui/folder_chooser.h"
#include "platform/gui/fltk/fltk_windows.h"

namespace {

std::string shotPath;
bool wholeScreen = false;

bool CaptureScreen(const std::string& png) {
  std::string command = "import -window root -strip '" + png + "'";
  return std::system(command.c_str()) == 0;
}

// Writes the window's pixels as PNG (through ImageMagick's convert).
bool Capture(Fl_Window* window, const std::string& png) {
  window->make_current();
  int w = window->w(), h = window->h();
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
  fl_read_image(rgb.data(), 0, 0, w, h);
  std::string ppm = png + ".ppm";
  FILE* f = std::fopen(ppm.c_str(), "wb");
  if (f == nullptr) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", w, h);
  bool ok = std::fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
  ok = std::fclose(f) == 0 && ok;
  // -strip: no dates in the file, so an unchanged window gives the same bytes.
  std::string command = "convert '" + ppm + "' -strip '" + png + "'";
  ok = ok && std::system(command.c_str()) == 0;
  std::remove(ppm.c_str());
  return ok;
}

void Shoot(void*) {
  Fl_Window* window = Fl::modal() != nullptr ? Fl::modal() : Fl::first_window();
  if (window == nullptr) return;
  Fl::flush();
  if (!(wholeScreen ? CaptureScreen(shotPath) : Capture(window, shotPath)))
    std::fprintf(stderr, "qsf-gui-demo: cannot write %s\n", shotPath.c_str());
  if (window == Fl::grab()) {  // a pop-up menu: Escape closes it, then the dialog
    Fl::e_keysym = FL_Escape;
    Fl::handle(FL_KEYBOARD, window);
    Fl::add_timeout(0.2, [](void*) {
      if (Fl_Window* w = Fl::modal()) w->do_callback();
    });
    return;
  }
  window->do_callback();  // its close box
}

// Opens the system menu as Alt+Space does, or (on the whole screen, where
// the window manager keeps Alt+Space) as Shift+F10 on the focused button.
void PopUpMenu(void*) {
  Fl_Window* window = Fl::modal();
  if (window == nullptr) return;
  Fl::add_timeout(0.4, &Shoot);
  Fl::e_keysym = wholeScreen ? FL_F + 10 : ' ';
  Fl::e_state = wholeScreen ? FL_SHIFT : FL_ALT;
  Fl::handle(FL_KEYBOARD, window);
}

// The About box with the main dialog's system-menu item, for a look at it.
class MenuDemo : public qsf::CAboutDlg {
 protected:
  qsf::BOOL OnInitDialog() override {
    qsf::CAboutDlg::OnInitDialog();
    qsf::CMenu* menu = GetSystemMenu(qsf::FALSE);
    menu->AppendMenu(qsf::MF_SEPARATOR);
    menu->AppendMenu(qsf::MF_STRING, IDM_ABOUTBOX, qsf::AfxLoadString(IDS_ABOUTBOX));
    return qsf::TRUE;
  }
};

// A chooser whose hook opens the tree at a folder, as a program might.
class DemoChooser : public qsf::CFolderChooser {
 public:
  DemoChooser() : CFolderChooser(0, "Choose the output folder") {}

 protected:
  qsf::BOOL OnInitialized() override {
    SendMessage(qsf::BFFM_SETSELECTIONA, qsf::TRUE, reinterpret_cast<qsf::LPARAM>("/usr/share"));
    return qsf::TRUE;
  }
};

// The root window's pixels in a rectangle (RGB rows), with the pointer
// drawn on where the server can tell its image.
std::vector<unsigned char> ScreenPixels(int x, int y, int w, int h, bool withCursor) {
  XImage* image =
      XGetImage(fl_display, RootWindow(fl_display, fl_screen), x, y, w, h, AllPlanes, ZPixmap);
  std::vector<unsigned char> rgb(static_cast<size_t>(w) * h * 3);
  if (image == nullptr) return rgb;
  for (int row = 0; row < h; ++row) {
    for (int col = 0; col < w; ++col) {
      const unsigned long p = XGetPixel(image, col, row);
      unsigned char* out = &rgb[(static_cast<size_t>(row) * w + col) * 3];
      out[0] = (p >> 16) & 0xFF;
      out[1] = (p >> 8) & 0xFF;
      out[2] = p & 0xFF;
    }
  }
  XDestroyImage(image);
#ifdef QSF_DEMO_CURSOR
  if (XFixesCursorImage* c = withCursor ? XFixesGetCursorImage(fl_display) : nullptr) {
    for (int row = 0; row < c->height; ++row) {
      for (int col = 0; col < c->width; ++col) {
        const int sx = c->x - c->xhot + col - x, sy = c->y - c->yhot + row - y;
        if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
        const unsigned long argb = c->pixels[row * c->width + col];
        const unsigned alpha = (argb >> 24) & 0xFF;  // premultiplied
        unsigned char* out = &rgb[(static_cast<size_t>(sy) * w + sx) * 3];
        for (int k = 0; k < 3; ++k) {
          const unsigned src = (argb >> (16 - 8 * k)) & 0xFF;
          out[k] = static_cast<unsigned char>(src + out[k] * (255 - alpha) / 255);
        }
      }
    }
    XFree(c);
  }
#else
  (void)withCursor;
#endif
  return rgb;
}

bool WritePng(const std::vector<unsigned char>& rgb, int w, int h, const std::string& png) {
  const std::string ppm = png + ".ppm";
  FILE* f = std::fopen(ppm.c_str(), "wb");
  if (f == nullptr) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", w, h);
  bool ok = std::fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
  ok = std::fclose(f) == 0 && ok;
  const std::string command = "convert '" + ppm + "' -strip '" + png + "'";
  ok = ok && std::system(command.c_str()) == 0;
  std::remove(ppm.c_str());
  return ok;
}

// The long run's input: `years` years of a half-hourly day that rises and
// falls, and twenty rows per class so that every member draws its own
// coefficients.
void WriteLongRunInput(int years) {
  FILE* f = std::fopen("long.csv", "wb");
  if (f == nullptr) return;
  qsf::apps::WriteLongRunSeries(f, years);
  std::fclose(f);
  f = std::fopen("long.prm.txt", "wb");
  if (f == nullptr) return;
  qsf::apps::WriteLongRunParameters(f);
  std::fclose(f);
  std::filesystem::create_directories("long-out");
}

// While the long run works: a window over the dialog's middle, a shot,
// the window gone, and once the dialog has painted again a shot with the
// pointer (the wait cursor) and how many of its pixels differ from before.
struct LongRunShots {
  qsf::gui::fltk::DialogWindow* dialog = nullptr;
  Fl_Window* cover = nullptr;
  std::vector<unsigned char> before;
  int x = 0, y = 0, w = 0, h = 0;
  bool done = false;
};
LongRunShots longRun;

std::string Suffixed(const std::string& png, const char* suffix) {
  const size_t dot = png.rfind(".png");
  return dot == std::string::npos ? png + suffix : png.substr(0, dot) + suffix + ".png";
}

void LongRunStep(void* data) {
  const int step = static_cast<int>(reinterpret_cast<std::intptr_t>(data));
  auto next = [](double seconds, int n) {
    Fl::add_timeout(seconds, &LongRunStep, reinterpret_cast<void*>(static_cast<std::intptr_t>(n)));
  };
  LongRunShots& r = longRun;
  const bool busy = qsf::gui::fltk::FltkGui::Instance()->busy();
  if (!busy) {
    if (r.cover != nullptr) r.cover->hide();
    return;  // ended before the shots: main tries a longer one
  }
  switch (step) {
    case 0: {  // the run works: the dialog as it is, then a window over it
      Fl::flush();
      XSync(fl_display, False);
      r.x = r.dialog->x_root();
      r.y = r.dialog->y_root();
      r.w = r.dialog->w();
      r.h = r.dialog->h();
      r.before = ScreenPixels(r.x, r.y, r.w, r.h, false);
      r.cover = new Fl_Window(r.x + r.w / 4, r.y + r.h / 4, r.w / 2, r.h / 2);
      r.cover->color(FL_DARK3);
      r.cover->clear_border();
      r.cover->set_override();
      r.cover->end();
      r.cover->show();
      next(0.3, 1);
      break;
    }
    case 1:
      Fl::flush();
      XSync(fl_display, False);
      if (!CaptureScreen(Suffixed(shotPath, "-covered")))
        std::fprintf(stderr, "qsf-gui-demo: no shot\n");
      r.cover->hide();
      next(0.3, 2);
      break;
    case 2: {
      Fl::flush();
      XSync(fl_display, False);
      const std::vector<unsigned char> after = ScreenPixels(r.x, r.y, r.w, r.h, false);
      int differ = 0;
      for (size_t i = 0; i + 2 < after.size(); i += 3) {
        if (after[i] != r.before[i] || after[i + 1] != r.before[i + 1] ||
            after[i + 2] != r.before[i + 2])
          ++differ;
      }
      std::printf("during the run, once uncovered: %d of the dialog's pixels differ from before\n",
                  differ);
      int sw = 0, sh = 0, sx = 0, sy = 0;
      Fl::screen_xywh(sx, sy, sw, sh);
      if (!WritePng(ScreenPixels(sx, sy, sw, sh, true), sw, sh, shotPath))
        std::fprintf(stderr, "qsf-gui-demo: no shot\n");
      std::printf("the shots were taken while the run worked: %s\n",
                  qsf::gui::fltk::FltkGui::Instance()->busy() ? "yes" : "no");
      std::fflush(stdout);
      r.done = true;
      break;
    }
  }
}

// Answers the run's outcome box, then closes the dialog.
void EndLongRun(void*) {
  if (auto* box = dynamic_cast<qsf::gui::fltk::MessageBoxWindow*>(Fl::modal())) {
    std::printf("the run ended with \"%s\"\n", box->said().c_str());
    box->ok()->do_callback();
    Fl::add_timeout(0.2, [](void*) {
      if (Fl_Window* w = Fl::modal()) w->do_callback();
    });
    return;
  }
  Fl::repeat_timeout(0.1, &EndLongRun);
}

// The main dialog in one of the states the screenshots show; `step` sets
// it up once the dialog is up, then the whole screen is captured.
std::string state;
void SetUpState(void*) {
  auto* w = dynamic_cast<qsf::gui::fltk::DialogWindow*>(Fl::modal());
  if (w == nullptr) return;
  auto key = [&](int sym, int mods = 0) {
    Fl::e_keysym = sym;
    Fl::e_state = mods;
    Fl::e_text = const_cast<char*>("");
    Fl::e_length = 0;
    Fl::handle(FL_KEYBOARD, w);
    Fl::e_state = 0;
  };
  auto* pave = dynamic_cast<Fl_Input*>(w->controlById(IDC_PAVE_FRACTION));
  auto* building = dynamic_cast<Fl_Input*>(w->controlById(IDC_BLD_FRACTION));
  if (state == "longrun") {
    const std::string here = std::filesystem::current_path().string();
    auto fill = [&](int id, const std::string& text) {
      auto* edit = dynamic_cast<Fl_Input*>(w->controlById(id));
      edit->value(text.c_str());
      edit->do_callback();
    };
    fill(IDC_INPUT_PATH, here + "/long.csv");
    fill(IDC_PARAMETER_PATH, here + "/long.prm.txt");
    fill(IDC_OUTPUT_DIR, here + "/long-out");
    fill(IDC_BOOTSTRAP_NUM, "100000");
    // The pointer over the dialog's face, where the wait cursor shows.
    XWarpPointer(fl_display, None, RootWindow(fl_display, fl_screen), 0, 0, 0, 0,
                 w->x_root() + w->w() / 3, w->y_root() + w->h() * 3 / 4);
    longRun.dialog = w;
    Fl::add_timeout(0.3, &LongRunStep, nullptr);
    Fl::add_timeout(0.5, &EndLongRun);
    Fl_Widget* run = w->controlById(IDC_RUN);
    Fl::focus(run);
    run->do_callback();  // the run, with its own loop, until it ends
    return;
  }
  if (state == "centred") {  // the About box over the dialog, the dialog over the screen
    Fl::add_timeout(0.6, [](void*) {
      if (!CaptureScreen(shotPath)) std::fprintf(stderr, "qsf-gui-demo: no shot\n");
      std::exit(0);
    });
    w->site().SystemCommand(IDM_ABOUTBOX);
    return;
  }
  if (state == "radiotab") {  // Tab from QSF: the radio group, entered on its checked button
    Fl::focus(w->controlById(IDC_RUN));
    key(FL_Tab);
  } else if (state == "focus") {  // Tab round to QSF: its focus rectangle and the default frame
    w->SetFocus(0);
    for (int i = 0; i < 14; ++i) key(FL_Tab);
  } else if (state == "tabselect") {  // Tab into an edit selects its text
    building->value("0.2");
    building->do_callback();  // as typing reports it
    Fl::focus(pave);
    key(FL_Tab);
  } else if (state == "editmenu" || state == "pressbox") {
    pave->value(state == "pressbox" ? "0.31.5" : "0.25");
    pave->do_callback();
    pave->take_focus();
    Fl_Widget* target = state == "pressbox" ? w->controlById(IDC_RUN) : pave;
    Fl::e_x = target->x() + target->w() / 2;
    Fl::e_y = target->y() + target->h() / 2;
    Fl::e_x_root = w->x_root() + Fl::e_x;
    Fl::e_y_root = w->y_root() + Fl::e_y;
    Fl::e_keysym = FL_Button + (state == "pressbox" ? FL_LEFT_MOUSE : FL_RIGHT_MOUSE);
    Fl::add_timeout(0.5, [](void*) {
      std::string command = "import -window root '" + shotPath + "'";
      if (std::system(command.c_str()) != 0) std::fprintf(stderr, "qsf-gui-demo: no shot\n");
      std::exit(0);
    });
    Fl::handle(FL_PUSH, w);  // a menu or box: its own loop, until the shot ends us
    return;
  }
  Fl::flush();
  std::string command = "import -window root '" + shotPath + "'";
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "qsf-gui-demo: no shot\n");
  w->do_callback();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: qsf-gui-demo about|folder|template102|message|range|sum|open|systemmenu|"
                 "focus|tabselect|editmenu|pressbox|radiotab|centred|longrun "
                 "[--shot out.png] [--screen]\n");
    return 2;
  }
  std::string what = argv[1];
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--shot") == 0 && i + 1 < argc) shotPath = argv[i + 1];
    if (std::strcmp(argv[i], "--screen") == 0) wholeScreen = true;
  }
  qsf::gui::fltk::FltkGui gui;
  const bool dialogState = what == "focus" || what == "tabselect" || what == "editmenu" ||
                           what == "pressbox" || what == "longrun" || what == "radiotab" ||
                           what == "centred";
  if (!shotPath.empty() && what != "systemmenu" && !dialogState) Fl::add_timeout(0.6, &Shoot);
  if (dialogState) {
    // The whole screen (with the window manager's frame, when one runs).
    state = what;
    if (what == "longrun") {
      // A machine that ends the run before the shots gets twice the years.
      for (int years = 16; years <= 64 && !longRun.done; years *= 2) {
        WriteLongRunInput(years);
        Fl::add_timeout(0.8, &SetUpState);
        qsf::CFluxDlg().DoModal();
        if (!longRun.done) std::printf("a run of %d years ended before the shots\n", years);
      }
      return longRun.done ? 0 : 1;
    }
    Fl::add_timeout(0.8, &SetUpState);
    qsf::CFluxDlg().DoModal();
    return 0;
  }
  if (what == "about") {
    qsf::CAboutDlg().DoModal();
  } else if (what == "folder") {
    if (wholeScreen) {  // one Down in the tree: the selection and Folder: follow
      Fl::add_timeout(0.4, [](void*) {
        if (Fl_Window* w = Fl::modal()) {
          Fl::e_keysym = FL_Down;
          Fl::e_state = 0;
          Fl::e_text = const_cast<char*>("");
          Fl::e_length = 0;
          Fl::handle(FL_KEYBOARD, w);
        }
      });
    }
    DemoChooser chooser;
    if (chooser.Browse() == 1) std::printf("%s\n", chooser.ChosenPath().c_str());
  } else if (what == "systemmenu") {
    if (!shotPath.empty()) Fl::add_timeout(0.5, &PopUpMenu);
    MenuDemo().DoModal();
  } else if (what == "template102") {
    qsf::CDialog(IDD_QSF_DIALOG).DoModal();
  } else if (what == "message") {
    qsf::AfxMessageBox("QSF successfully done.");
  } else if (what == "range") {  // the dialog's range check, as it words it
    qsf::AfxMessageBox("Please enter a number between 0 and 1.");
  } else if (what == "sum") {  // the run's fraction check with fractions adding up to 1.09
    qsf::AfxMessageBox("Sum of landcover fraction is not 1.0.\n [Sum : 1.090000]");
  } else if (what == "open") {
    qsf::CFileDialog dlg(
        qsf::TRUE, nullptr, nullptr,
        qsf::OFN_HIDEREADONLY | qsf::OFN_FILEMUSTEXIST | qsf::OFN_LONGNAMES,
        "csv  ファイル   (*.csv)|*.csv|dat  ファイル   (*.dat)|*.dat|全ての ファイル   (*.*)|*.*|");
    if (dlg.DoModal() == qsf::IDOK) std::printf("%s\n", dlg.GetPathName().c_str());
  } else {
    std::fprintf(stderr, "qsf-gui-demo: unknown window '%s'\n", what.c_str());
    return 2;
  }
  return 0;
}
