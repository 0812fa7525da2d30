// Shows one of the program's windows on the display, for a look or a
// screenshot:
//   qsf-gui-demo about|folder|template102|message|range|sum|open|systemmenu [--shot out.png]
//                [--screen]
//   qsf-gui-demo focus|tabselect|editmenu|pressbox [--shot out.png]
// With --shot the window is captured once it has been drawn, then closed;
// with --screen too, the whole screen is (the window manager's frame with it).
#include <FL/Fl.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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
  if (state == "focus") {  // Tab round to QSF: its focus rectangle and the default frame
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
                 "focus|tabselect|editmenu|pressbox "
                 "[--shot out.png] [--screen]\n");
    return 2;
  }
  std::string what = argv[1];
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--shot") == 0 && i + 1 < argc) shotPath = argv[i + 1];
    if (std::strcmp(argv[i], "--screen") == 0) wholeScreen = true;
  }
  qsf::gui::fltk::FltkGui gui;
  const bool dialogState =
      what == "focus" || what == "tabselect" || what == "editmenu" || what == "pressbox";
  if (!shotPath.empty() && what != "systemmenu" && !dialogState) Fl::add_timeout(0.6, &Shoot);
  if (dialogState) {
    // The whole screen (with the window manager's frame, when one runs).
    state = what;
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
