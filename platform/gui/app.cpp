// The application object and the lookups in the module's resources, which
// the program defines (Resources(), in its own library).
#include "platform/gui/core.h"
#include "platform/gui/resource.h"

namespace qsf {

namespace {
// Starts the program's application object, forwards long-run calls to the current window system,
// and looks up resources by id. Constructing a CWinApp registers it here, so one must exist before
// AfxWinMain runs. The lookups scan the tables from Resources() in order, and the first matching
// id wins.
CWinApp* theApp = nullptr;
}

CWinApp::CWinApp(const char* lpszAppName) : m_pszAppName(lpszAppName ? lpszAppName : "") {
  theApp = this;
}

CWinApp::~CWinApp() {
  // Only the registered object clears the pointer, so destroying an earlier one leaves a later one
  // in place.
  if (theApp == this) theApp = nullptr;
}

HICON CWinApp::LoadIcon(UINT id) const { return gui::FindIcon(static_cast<int>(id)); }

CWinApp* AfxGetApp() { return theApp; }

CWnd* AfxGetMainWnd() { return theApp != nullptr ? theApp->m_pMainWnd : nullptr; }

void AfxEnableControlContainer() {}

void AfxRunOffTheWindowThread(CWnd* busy, const std::function<void()>& work) {
  gui::CurrentWindowSystem().RunOffTheWindowThread(
      busy != nullptr ? gui::PeerOf(busy->m_hWnd) : nullptr, work);
}

void AfxCallOnWindowThread(const std::function<void()>& call) {
  gui::CurrentWindowSystem().CallOnWindowThread(call);
}

void AfxShowRunProgress(int done, int total) {
  gui::CurrentWindowSystem().ShowProgress(done, total);
}

std::string AfxLoadString(UINT id) { return std::string(gui::FindString(static_cast<int>(id))); }

int AfxWinMain(std::string_view moduleName) {
  CWinApp* app = AfxGetApp();
  if (app == nullptr) return 1;
  if (app->m_pszAppName.empty()) app->m_pszAppName = std::string(moduleName);
  // On FALSE, Run is skipped but ExitInstance still supplies the exit code.
  if (!app->InitInstance()) return app->ExitInstance();
  return app->Run();
}

namespace gui {

std::string_view ProgramName() {
  if (const VersionInfo* version = Resources().version) {
    for (const VersionEntry& entry : version->strings) {
      // An empty InternalName is passed over, so the fallback below applies.
      if (entry.key == "InternalName" && !entry.value.empty()) return entry.value;
    }
  }
  return "QSF";
}

const DialogTemplate* FindDialogTemplate(int id) {
  for (const DialogTemplate& d : Resources().dialogs) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

const IconResource* FindIcon(int id) {
  for (const IconResource& icon : Resources().icons) {
    if (icon.id == id) return &icon;
  }
  return nullptr;
}

std::string_view FindString(int id) {
  for (const StringResource& s : Resources().strings) {
    if (s.id == id) return s.text;
  }
  // A missing id therefore looks the same as an empty text.
  return {};
}

// Turns one character into a number: '.' gives -1, '7' gives 7, 'b' gives 11. Coordinates are not
// range-checked, and letters must be lower case.
int IconPixel(const IconImage& image, int x, int y) {
  char c = image.rows[y][x];
  if (c == '.') return -1;
  return c <= '9' ? c - '0' : c - 'a' + 10;
}

}  // namespace gui
}  // namespace qsf
