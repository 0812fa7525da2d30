// Our own stand-in for the windowed framework: application object, windows,
// modal dialogs with data exchange and range checks, message maps, the
// system menu, icons, the wait cursor and the file choosers.
//
// Usage (a dialog on template 102):
//
//   class CMyDlg : public CDialog {
//    public:
//     CMyDlg() : CDialog(102) {}
//     double fraction = 0.11;
//    protected:
//     void DoDataExchange(CDataExchange* pDX) override {
//       DDX_Text(pDX, 1012, fraction);
//       DDV_MinMaxDouble(pDX, fraction, 0, 1);
//     }
//     BOOL OnInitDialog() override;     // call CDialog::OnInitDialog() first
//     void OnSysCommand(UINT nID, LPARAM lParam);
//     void OnFieldChanged() { UpdateData(TRUE); }
//     DECLARE_MESSAGE_MAP()
//   };
//   BEGIN_MESSAGE_MAP(CMyDlg, CDialog)
//     ON_WM_SYSCOMMAND()
//     ON_EN_KILLFOCUS(1012, OnFieldChanged)
//   END_MESSAGE_MAP()
//
// Gathering (UpdateData(TRUE)) stops at the first control whose text is not
// a number or whose value is out of range, after one message box; the
// controls after it are not read. Numbers are read and shown in the same
// way in every locale (a double as its shortest round-trip text, "0.11").
//
// Everything a user sees goes through the installed gui::WindowSystem and
// platform::UserServices, so the headless backend can script it all. Never
// include this header together with <windows.h>: the familiar names here
// are constants, not macros.
#ifndef QSF_PLATFORM_GUI_AFXWIN_H_
#define QSF_PLATFORM_GUI_AFXWIN_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/afx.h"
#include "platform/gui/resource.h"
#include "platform/gui/window_system.h"

namespace qsf {

namespace gui {
class WindowHandle;  // a live window of the core (dialog, control, browser)
class DialogCore;
}  // namespace gui

// --- Basic types and constants -------------------------------------------
using BOOL = int;
inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
using UINT = unsigned;
using DWORD = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using INT_PTR = std::intptr_t;
using HWND = gui::WindowHandle*;
using HICON = const gui::IconResource*;
using HCURSOR = HICON;

constexpr UINT LOWORD(WPARAM w) { return static_cast<UINT>(w & 0xFFFF); }
constexpr UINT HIWORD(WPARAM w) { return static_cast<UINT>((w >> 16) & 0xFFFF); }
constexpr WPARAM MAKEWPARAM(UINT low, UINT high) {
  return static_cast<WPARAM>((low & 0xFFFF) | ((high & 0xFFFF) << 16));
}

inline constexpr int IDCANCEL = 2;  // IDOK is in platform/afx.h
inline constexpr int IDC_STATIC_ID = -1;

// Messages.
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_ICONERASEBKGND = 0x0027;
inline constexpr UINT WM_QUERYDRAGICON = 0x0037;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_USER = 0x0400;
// Notification codes of WM_COMMAND.
inline constexpr UINT BN_CLICKED = 0;
inline constexpr UINT EN_SETFOCUS = 0x0100;
inline constexpr UINT EN_KILLFOCUS = 0x0200;
inline constexpr UINT EN_CHANGE = 0x0300;
// System commands.
inline constexpr UINT SC_MOVE = 0xF010;
inline constexpr UINT SC_MINIMIZE = 0xF020;
inline constexpr UINT SC_CLOSE = 0xF060;
inline constexpr UINT SC_RESTORE = 0xF120;
// Menu item flags.
inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_SEPARATOR = 0x0800;
// GetSystemMetrics.
inline constexpr int SM_CXICON = 11;
inline constexpr int SM_CYICON = 12;
inline constexpr int SM_CXSMICON = 49;
inline constexpr int SM_CYSMICON = 50;
// Check states; ShowWindow commands.
inline constexpr int BST_UNCHECKED = 0;
inline constexpr int BST_CHECKED = 1;
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOW = 5;
// File chooser options.
inline constexpr DWORD OFN_READONLY = 0x00000001;
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
inline constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
inline constexpr DWORD OFN_NOCHANGEDIR = 0x00000008;
inline constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
inline constexpr DWORD OFN_EXPLORER = 0x00080000;
inline constexpr DWORD OFN_LONGNAMES = 0x00200000;

int GetSystemMetrics(int index);
// Delivers a message to the window (its subclassing object's message map,
// then the window's default processing).
LRESULT SendMessage(HWND window, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

// --- Geometry ----------------------------------------------------------------
struct CRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};

class CWnd;

// --- A long run ----------------------------------------------------------------
// Runs `work` off the window thread while the windows stay painted, movable
// and answering (WindowSystem::RunOffTheWindowThread); `busy`'s controls
// and close box are inert until it returns. Inside `work`, anything that
// touches a window (UpdateData, a control) goes through
// AfxCallOnWindowThread; message boxes and the wait cursor find their way
// by themselves. AfxShowRunProgress may be called from `work`.
void AfxRunOffTheWindowThread(CWnd* busy, const std::function<void()>& work);
void AfxCallOnWindowThread(const std::function<void()>& call);
void AfxShowRunProgress(int done, int total);

// --- Message maps ------------------------------------------------------------
class CWnd;
// One entry: a message (for WM_COMMAND also its notification code and
// control id) and the thunk that calls the handler.
struct MessageMapEntry {
  UINT message = 0;
  UINT code = 0;
  int id = 0;
  LRESULT (*thunk)(CWnd* self, WPARAM wParam, LPARAM lParam) = nullptr;
  // For WM_COMMAND: when set, the entry takes every control id it accepts
  // (entries made from a table), and `id` is unused.
  bool (*ids)(int id) = nullptr;
};
struct MessageMap {
  const MessageMap* (*base)() = nullptr;
  const MessageMapEntry* entries = nullptr;  // ends with a null thunk
};

#define DECLARE_MESSAGE_MAP()                              \
 protected:                                                \
  static const ::qsf::MessageMap* GetThisMessageMap();     \
  const ::qsf::MessageMap* GetMessageMap() const override; \
                                                           \
 private:

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                             \
  const ::qsf::MessageMap* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
  const ::qsf::MessageMap* theClass::GetThisMessageMap() {                                 \
    using ThisClass [[maybe_unused]] = theClass;                                           \
    using TheBaseClass = baseClass;                                                        \
    static const ::qsf::MessageMapEntry entries[] = {
#define END_MESSAGE_MAP()                                                        \
  ::qsf::MessageMapEntry {}                                                      \
  }                                                                              \
  ;                                                                              \
  static const ::qsf::MessageMap map{&TheBaseClass::GetThisMessageMap, entries}; \
  return &map;                                                                   \
  }

#define QSF_MAP_ENTRY_IDS_(msg, code, id, ids, call)                                        \
  ::qsf::MessageMapEntry{                                                                   \
      (msg), (code), (id),                                                                  \
      [](::qsf::CWnd* self, ::qsf::WPARAM wParam, ::qsf::LPARAM lParam) -> ::qsf::LRESULT { \
        (void)wParam;                                                                       \
        (void)lParam;                                                                       \
        ThisClass* target = static_cast<ThisClass*>(self);                                  \
        call;                                                                               \
      },                                                                                    \
      (ids)},
#define QSF_MAP_ENTRY_(msg, code, id, call) QSF_MAP_ENTRY_IDS_(msg, code, id, nullptr, call)

// void handler()
#define ON_CONTROL(code, id, memberFxn) \
  QSF_MAP_ENTRY_(::qsf::WM_COMMAND, (code), (id), target->memberFxn(); return 0)
#define ON_COMMAND(id, memberFxn) ON_CONTROL(::qsf::BN_CLICKED, id, memberFxn)
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(::qsf::BN_CLICKED, id, memberFxn)
#define ON_EN_KILLFOCUS(id, memberFxn) ON_CONTROL(::qsf::EN_KILLFOCUS, id, memberFxn)
#define ON_EN_CHANGE(id, memberFxn) ON_CONTROL(::qsf::EN_CHANGE, id, memberFxn)
// void handler(), for every control id that `bool idPredicate(int id)`
// accepts: one entry for the rows of a table (say, one edit per class).
#define ON_CONTROL_FOR(code, idPredicate, memberFxn) \
  QSF_MAP_ENTRY_IDS_(::qsf::WM_COMMAND, (code), 0, (idPredicate), target->memberFxn(); return 0)
// void OnSysCommand(UINT nID, LPARAM lParam)
#define ON_WM_SYSCOMMAND()                                                       \
  QSF_MAP_ENTRY_(::qsf::WM_SYSCOMMAND, 0, 0,                                     \
                 target->OnSysCommand(static_cast<::qsf::UINT>(wParam), lParam); \
                 return 0)
// void OnPaint()
#define ON_WM_PAINT() QSF_MAP_ENTRY_(::qsf::WM_PAINT, 0, 0, target->OnPaint(); return 0)
// HCURSOR OnQueryDragIcon()
#define ON_WM_QUERYDRAGICON()                   \
  QSF_MAP_ENTRY_(::qsf::WM_QUERYDRAGICON, 0, 0, \
                 return reinterpret_cast<::qsf::LRESULT>(target->OnQueryDragIcon()))
// void OnClose()
#define ON_WM_CLOSE() QSF_MAP_ENTRY_(::qsf::WM_CLOSE, 0, 0, target->OnClose(); return 0)
// LRESULT handler(WPARAM, LPARAM)
#define ON_MESSAGE(message, memberFxn) \
  QSF_MAP_ENTRY_((message), 0, 0, return target->memberFxn(wParam, lParam))

// --- Windows -----------------------------------------------------------------
class CMenu {
 public:
  BOOL AppendMenu(UINT flags, UINT id = 0, std::string_view text = {});
  int GetMenuItemCount() const { return static_cast<int>(items_.size()); }
  UINT GetMenuItemID(int position) const;  // 0 for a separator
  std::string GetMenuString(int position) const;

 private:
  friend class gui::DialogCore;
  struct Item {
    UINT flags;
    UINT id;
    std::string text;
  };
  std::vector<Item> items_;
  gui::DialogCore* owner_ = nullptr;  // told of every change
};

class CCmdTarget {
 public:
  virtual ~CCmdTarget() = default;
  void BeginWaitCursor();
  void EndWaitCursor();
};

class CDataExchange;

class CWnd : public CCmdTarget {
 public:
  CWnd();
  ~CWnd() override;
  CWnd(const CWnd&) = delete;
  CWnd& operator=(const CWnd&) = delete;

  HWND m_hWnd = nullptr;
  HWND GetSafeHwnd() const { return m_hWnd; }
  // The permanent object of `window`: its subclassing object, or one the
  // window owns. nullptr for nullptr.
  static CWnd* FromHandle(HWND window);
  // Routes `window`'s messages through this object's message map.
  BOOL SubclassWindow(HWND window);
  HWND UnsubclassWindow();

  // Controls of a dialog, by id (nullptr when there is none).
  CWnd* GetDlgItem(int id) const;
  int GetDlgCtrlID() const;
  // Returns TRUE when the window was disabled before.
  BOOL EnableWindow(BOOL enable = TRUE);
  BOOL IsWindowEnabled() const;
  BOOL ShowWindow(int command);
  BOOL IsWindowVisible() const;
  void SetWindowText(std::string_view text);
  void GetWindowText(std::string& text) const;
  CWnd* SetFocus();
  void CheckDlgButton(int id, UINT check);
  UINT IsDlgButtonChecked(int id) const;

  // TRUE: controls to members with validation; FALSE: members to controls.
  BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

  CMenu* GetSystemMenu(BOOL bRevert) const;
  HICON SetIcon(HICON icon, BOOL bBigIcon);
  HICON GetIcon(BOOL bBigIcon) const;
  BOOL IsIconic() const;
  void GetClientRect(CRect* rect) const;
  void Invalidate(BOOL bErase = TRUE);
  LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);

  // Called by the core for every message of a window this object owns.
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

 protected:
  virtual const MessageMap* GetMessageMap() const;
  static const MessageMap* GetThisMessageMap();
  virtual void DoDataExchange(CDataExchange*) {}
  // The window's own processing of a message no map entry took.
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  // Default processing of the message being handled.
  LRESULT Default();

  // Default handlers, for derived handlers to fall back on.
  void OnSysCommand(UINT nID, LPARAM lParam);
  void OnPaint();
  HCURSOR OnQueryDragIcon();
  void OnClose();

 private:
  friend class gui::DialogCore;
  UINT currentMessage_ = 0;
  WPARAM currentWParam_ = 0;
  LPARAM currentLParam_ = 0;
};

// Painting on a window during its paint message.
class CDC {
 public:
  BOOL DrawIcon(int x, int y, HICON icon);
  CDC* GetSafeHdc() { return this; }

 protected:
  CWnd* window_ = nullptr;
};
using HDC = CDC*;

class CPaintDC : public CDC {
 public:
  explicit CPaintDC(CWnd* window);
};

class CWaitCursor {
 public:
  CWaitCursor();
  ~CWaitCursor();
  CWaitCursor(const CWaitCursor&) = delete;
  CWaitCursor& operator=(const CWaitCursor&) = delete;
};

// --- Dialogs -----------------------------------------------------------------
class CDialog : public CWnd {
 public:
  explicit CDialog(UINT templateId, CWnd* pParentWnd = nullptr);
  CDialog();  // then InitModalIndirect
  ~CDialog() override;
  // A template given as data instead of a resource id (not owned).
  BOOL InitModalIndirect(const gui::DialogTemplate* tmpl, CWnd* pParentWnd = nullptr);

  // Shows the dialog until EndDialog; returns EndDialog's result, or -1
  // when the template is unknown or no window can be made.
  virtual INT_PTR DoModal();
  void EndDialog(int result);

  // The base shows the members in the controls (UpdateData(FALSE)) and
  // returns TRUE (focus to the first tab stop).
  virtual BOOL OnInitDialog();
  virtual void OnOK();      // gathers; ends with IDOK when that succeeded
  virtual void OnCancel();  // ends with IDCANCEL

 protected:
  const gui::DialogTemplate* template_ = nullptr;
  UINT templateId_ = 0;
  CWnd* m_pParentWnd = nullptr;
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  DECLARE_MESSAGE_MAP()
};

// --- Data exchange -------------------------------------------------------------
class CDataExchange {
 public:
  CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate);
  BOOL m_bSaveAndValidate;
  CWnd* m_pDlgWnd;
  int m_idLastControl = 0;

  // The control `id` of the dialog (remembered for Fail); nullptr when
  // there is none or the exchange has already failed.
  CWnd* PrepareCtrl(int id);
  // Moves the focus to the last prepared control and stops the exchange.
  void Fail();
  bool failed() const { return failed_; }

 private:
  bool failed_ = false;
};

void DDX_Text(CDataExchange* pDX, int id, std::string& value);
void DDX_Text(CDataExchange* pDX, int id, int& value);
void DDX_Text(CDataExchange* pDX, int id, double& value);
void DDX_Check(CDataExchange* pDX, int id, int& value);
// value: index of the checked button in the group that starts at `id`
// (-1 when none is checked).
void DDX_Radio(CDataExchange* pDX, int id, int& value);
// Range checks of the value the preceding exchange just gathered; no-ops
// when showing. NaN is out of every range.
void DDV_MinMaxDouble(CDataExchange* pDX, double const& value, double minVal, double maxVal);
void DDV_MinMaxInt(CDataExchange* pDX, int value, int minVal, int maxVal);

// The framework's own texts.
namespace afx_text {
inline constexpr std::string_view kNotANumber = "Please enter a number.";
inline constexpr std::string_view kNotAnInteger = "Please enter an integer.";
// "Please enter a number between 0 and 1." / "... an integer between 1 and 100000."
std::string NumberOutOfRange(double minVal, double maxVal);
std::string IntegerOutOfRange(int minVal, int maxVal);
}  // namespace afx_text

// How the data exchange writes and reads numbers, in every locale: the
// shortest text that reads back as the same double; integers in decimal.
// Reading skips surrounding blanks and refuses anything else, including
// "nan", "inf" and numbers too large for a double.
std::string FormatDialogDouble(double value);
bool ParseDialogDouble(std::string_view text, double* value);
bool ParseDialogInt(std::string_view text, int* value);

// --- File choosers -------------------------------------------------------------
// The filter is "desc|pattern|desc|pattern|...|"; a pattern may join
// several with ';'. The chooser honours OFN_FILEMUSTEXIST in both modes;
// a save chooser that must accept a new name clears it in m_ofn.Flags
// before DoModal.
class CFileDialog : public CDialog {
 public:
  CFileDialog(BOOL bOpenFileDialog, const char* lpszDefExt = nullptr,
              const char* lpszFileName = nullptr,
              DWORD dwFlags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
              const char* lpszFilter = nullptr, CWnd* pParentWnd = nullptr);

  // IDOK when a file was chosen, IDCANCEL otherwise.
  INT_PTR DoModal() override;

  std::string GetPathName() const { return path_; }  // full path
  std::string GetFileName() const;                   // without folder
  std::string GetFileTitle() const;                  // ... and last extension
  std::string GetFileExt() const;                    // without the dot

  struct Options {
    DWORD Flags = 0;
    DWORD nFilterIndex = 1;
    std::string lpstrInitialDir;
  } m_ofn;

  const std::vector<gui::FileFilter>& filters() const { return filters_; }

 private:
  bool open_;
  std::string defaultExt_;
  std::string initialName_;
  std::vector<gui::FileFilter> filters_;
  std::string path_;
};

// Splits "desc|pattern|...|" into pairs (a trailing unpaired part is dropped).
std::vector<gui::FileFilter> ParseFileFilter(std::string_view filter);

// --- Application ---------------------------------------------------------------
class CWinApp : public CCmdTarget {
 public:
  // The one application object of the program; nullptr takes the name of
  // the program's module.
  explicit CWinApp(const char* lpszAppName = nullptr);
  ~CWinApp() override;

  virtual BOOL InitInstance() { return TRUE; }
  virtual int Run() { return ExitInstance(); }  // no message loop of its own
  virtual int ExitInstance() { return 0; }

  HICON LoadIcon(UINT id) const;
  BOOL Enable3dControls() { return TRUE; }  // controls are always drawn so

  CWnd* m_pMainWnd = nullptr;
  std::string m_pszAppName;
};

CWinApp* AfxGetApp();
CWnd* AfxGetMainWnd();
void AfxEnableControlContainer();
// String resource `id`, empty when there is none.
std::string AfxLoadString(UINT id);
// Starts the application object: InitInstance, then Run when it returned
// TRUE; returns the exit code. `moduleName` names an unnamed application.
int AfxWinMain(std::string_view moduleName = "QSF");

}  // namespace qsf

#endif  // QSF_PLATFORM_GUI_AFXWIN_H_
