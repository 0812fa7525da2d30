// The test build of QSF.EXE: the program itself on this thread, and a
// driver thread that works its dialog the way a user would, by window
// messages: it picks the example's input file and settings file through the
// open chooser, runs QSF and reads the box, saves the settings through the
// save chooser, picks the output folder in the shell's folder browser,
// types a fraction out of range, opens the About box from the system menu
// and closes the program. Run by scripts/test-windows under wine:
//
//   QSF_DRIVE_DIR=C:\qsf-drive QSF.EXE
//
// QSF_DRIVE_DIR holds urban-year.csv, urban.prm.txt, urban.set.txt and an
// empty folder out; the results are written there. For each screenshot the
// driver writes NAME.req there ("x y width height" of the screen area) and
// waits for NAME.done. Prints one line per check; exits 0 when all passed.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "files/result_files.h"
#include "files/settings_file.h"
#include "platform/gui/desktop_program.h"
#include "qsf_version.h"

#include <windows.h>
#include <shlobj.h>

namespace {

using namespace std::chrono_literals;

std::atomic<int> failures{0};
std::wstring workDir;

std::string Narrow(const std::wstring& text) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()),
                                    nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

void Check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
  std::fflush(stdout);
  if (!ok) ++failures;
}

bool Ours(HWND window) {
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  return process == GetCurrentProcessId() && IsWindowVisible(window);
}

std::wstring TextOf(HWND window) {
  wchar_t buffer[4096] = {};
  DWORD_PTR ignored;
  SendMessageTimeoutW(window, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buffer), SMTO_NORMAL, 5000,
                      &ignored);
  return buffer;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

std::wstring ItemText(HWND dialog, int id) { return TextOf(GetDlgItem(dialog, id)); }

void SetItemText(HWND dialog, int id, const std::wstring& text) {
  DWORD_PTR ignored;
  SendMessageTimeoutW(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()),
                      SMTO_NORMAL, 5000, &ignored);
}

// Posted, not sent: the click may open a modal window, and the driver must
// go on while it is open.
void Click(HWND dialog, int id) { PostMessageW(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

// The first top-level window of this process that `match` accepts, within
// `timeout`.
HWND WaitFor(const std::function<bool(HWND)>& match, std::chrono::milliseconds timeout = 30s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  do {
    struct Search {
      const std::function<bool(HWND)>* match;
      HWND found;
    } search{&match, nullptr};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
          auto* s = reinterpret_cast<Search*>(data);
          if (Ours(window) && (*s->match)(window)) {
            s->found = window;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.found != nullptr) return search.found;
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < end);
  return nullptr;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// A dialog-class window owned by `owner`.
HWND WaitForOwned(HWND owner, const wchar_t* caption = nullptr,
                  std::chrono::milliseconds timeout = 30s) {
  return WaitFor(
      [&](HWND w) {
        return GetWindow(w, GW_OWNER) == owner && ClassOf(w) == L"#32770" &&
               (caption == nullptr || TextOf(w) == caption);
      },
      timeout);
}

bool Gone(HWND window) {
  return WaitUntil([&] { return !IsWindow(window) || !IsWindowVisible(window); });
}

// The texts of a window's static controls, joined by line ends.
std::wstring StaticTexts(HWND window) {
  std::wstring texts;
  EnumChildWindows(
      window,
      [](HWND child, LPARAM data) -> BOOL {
        auto* out = reinterpret_cast<std::wstring*>(data);
        if (ClassOf(child) == L"Static") {
          std::wstring text = TextOf(child);
          if (!text.empty()) *out += (out->empty() ? L"" : L"\n") + text;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&texts));
  return texts;
}

bool HasChildOfClass(HWND window, const wchar_t* name) {
  struct Find {
    const wchar_t* name;
    bool found;
  } find{name, false};
  EnumChildWindows(
      window,
      [](HWND child, LPARAM data) -> BOOL {
        auto* f = reinterpret_cast<Find*>(data);
        if (ClassOf(child) == f->name) f->found = true;
        return !f->found;
      },
      reinterpret_cast<LPARAM>(&find));
  return find.found;
}

bool FileExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Asks the script for a screenshot of the windows' area and waits for it.
void Screenshot(const char* name, std::vector<HWND> windows) {
  RECT area{};
  bool first = true;
  for (HWND w : windows) {
    RECT r;
    if (!GetWindowRect(w, &r)) continue;
    if (first) {
      area = r;
      first = false;
    } else {
      UnionRect(&area, &area, &r);
    }
  }
  std::this_thread::sleep_for(400ms);  // let the window finish painting
  const std::wstring base = workDir + L"\\" + std::wstring(name, name + std::strlen(name));
  const std::wstring request = base + L".req";
  const std::wstring done = base + L".done";
  FILE* f = _wfopen((request + L".part").c_str(), L"wb");
  if (f == nullptr) {
    Check(false, std::string("screenshot request ") + name);
    return;
  }
  std::fprintf(f, "%ld %ld %ld %ld\n", area.left, area.top, area.right - area.left,
               area.bottom - area.top);
  std::fclose(f);
  MoveFileW((request + L".part").c_str(), request.c_str());
  Check(WaitUntil([&] { return FileExists(done); }, 20s), std::string("screenshot ") + name);
}

// The chooser that `button` of `dialog` opens: type `path` as the name and
// press OK. Returns false when it did not open or did not close.
bool UseFileChooser(HWND dialog, int button, const std::wstring& path, const char* shot = nullptr,
                    const std::wstring& expectFilter = L"") {
  Click(dialog, button);
  HWND chooser = WaitForOwned(dialog);
  if (chooser == nullptr) return false;
  // The explorer-style chooser: file name combo 0x47C, file type combo 0x470.
  WaitUntil([&] { return GetDlgItem(chooser, 0x47C) != nullptr; });
  if (!expectFilter.empty()) {
    const std::wstring filter = ItemText(chooser, 0x470);
    Check(filter == expectFilter, "the chooser shows the filter \"" + Narrow(filter) + "\"");
  }
  if (shot != nullptr) Screenshot(shot, {dialog, chooser});
  SetItemText(chooser, 0x47C, path);
  Click(chooser, IDOK);
  return Gone(chooser);
}

// The message box `dialog` shows next: its text, after which it is closed
// with OK.
std::wstring ReadMessageBox(HWND dialog, const char* shot = nullptr,
                            std::chrono::milliseconds timeout = 120s) {
  HWND box = WaitForOwned(dialog, nullptr, timeout);
  if (box == nullptr) return L"<no message box>";
  WaitUntil([&] { return !StaticTexts(box).empty(); });
  const std::wstring text = StaticTexts(box);
  if (shot != nullptr) Screenshot(shot, {dialog, box});
  Click(box, IDOK);
  Gone(box);
  return text;
}

// Whatever a failed step left open (a box, a chooser, a menu) is closed,
// so the program can end.
void CloseOthers(HWND main) {
  for (int round = 0; round < 20; ++round) {
    HWND other = WaitFor([&](HWND w) { return w != main; }, 100ms);
    if (other == nullptr) return;
    if (ClassOf(other) == L"#32768") {
      PostMessageW(main, WM_CANCELMODE, 0, 0);
    } else {
      PostMessageW(other, WM_COMMAND, IDCANCEL, 0);
      PostMessageW(other, WM_CLOSE, 0, 0);
    }
    std::this_thread::sleep_for(300ms);
  }
}

void Drive() {
  const wchar_t* dir = _wgetenv(L"QSF_DRIVE_DIR");
  if (dir == nullptr) {
    Check(false, "QSF_DRIVE_DIR names the work folder");
    return;
  }
  workDir = dir;

  // --- Start: straight into the dialog ------------------------------------
  HWND main = WaitFor([](HWND w) { return ClassOf(w) == L"#32770" && TextOf(w) == L"QSF"; });
  Check(main != nullptr, "QSF.EXE starts into the dialog \"QSF\"");
  if (main == nullptr) return;
  Check(
      GetWindow(main, GW_OWNER) == nullptr && (GetWindowLongW(main, GWL_EXSTYLE) & WS_EX_APPWINDOW),
      "the dialog is a top-level window of the task bar");
  DWORD_PTR icon = 0;
  SendMessageTimeoutW(main, WM_GETICON, ICON_BIG, 0, SMTO_NORMAL, 5000, &icon);
  DWORD_PTR smallIcon = 0;
  SendMessageTimeoutW(main, WM_GETICON, ICON_SMALL, 0, SMTO_NORMAL, 5000, &smallIcon);
  Check(icon != 0 && smallIcon != 0, "the dialog has its big and small icon");
  Check(ItemText(main, 1001) == L"..." && ItemText(main, 1007) == L"0.11" &&
            ItemText(main, 1022) == L"1000",
        "the controls show the defaults");
  Check(!IsWindowEnabled(GetDlgItem(main, 1009)) && IsWindowEnabled(GetDlgItem(main, 1007)),
        "vegetation on, its parts off");
  HMENU menu = GetSystemMenu(main, FALSE);
  wchar_t item[128] = {};
  GetMenuStringW(menu, 0x0010, item, 128, MF_BYCOMMAND);
  Check(std::wstring(item) == L"QSF のﾊﾞｰｼﾞｮﾝ情報(&A)...",
        "the system menu has the About item \"" + Narrow(item) + "\"");

  // --- The input file through the open chooser ------------------------------
  const std::wstring input = workDir + L"\\urban-year.csv";
  Check(UseFileChooser(main, 1001, input, "windows-file-chooser", L"csv  ファイル   (*.csv)"),
        "the input chooser opens and closes");
  Check(WaitUntil([&] { return ItemText(main, 1002) == input; }),
        "the input path is \"" + Narrow(ItemText(main, 1002)) + "\"");
  Check(ItemText(main, 1006) == workDir, "the output folder follows the input's folder");

  // --- The example's settings through Load Setting ---------------------------
  Check(UseFileChooser(main, 1014, workDir + L"\\urban.set.txt"),
        "the settings chooser opens and closes");
  Check(WaitUntil([&] { return ItemText(main, 1004) == L"urban.prm.txt"; }),
        "the parameter file is \"" + Narrow(ItemText(main, 1004)) + "\"");
  Check(ItemText(main, 1009) == L"0.12" && ItemText(main, 1013) == L"0.4" &&
            SendMessageW(GetDlgItem(main, 1008), BM_GETCHECK, 0, 0) == BST_CHECKED,
        "the fractions and the detailed vegetation are loaded");
  Check(IsWindowEnabled(GetDlgItem(main, 1009)) && !IsWindowEnabled(GetDlgItem(main, 1007)),
        "detailed vegetation: its parts on, the aggregate off");
  Screenshot("windows-dialog", {main});

  // --- Tab from QSF enters the radio group at its checked button -------------
  auto focused = [&] {
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    return GetGUIThreadInfo(GetWindowThreadProcessId(main, nullptr), &info) ? info.hwndFocus
                                                                            : nullptr;
  };
  HWND run = GetDlgItem(main, 1020);
  PostMessageW(main, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(run), TRUE);
  Check(WaitUntil([&] { return focused() == run; }), "QSF takes the focus");
  PostMessageW(main, WM_NEXTDLGCTL, 0, FALSE);  // what Tab does
  Check(WaitUntil([&] {
          HWND f = focused();
          return f != nullptr && f != run;
        }),
        "Tab leaves QSF");
  {
    HWND f = focused();
    const int id = GetDlgCtrlID(f);
    Check((id == 1017 || id == 1021) && SendMessageW(f, BM_GETCHECK, 0, 0) == BST_CHECKED,
          "Tab from QSF lands on the checked radio button (control " + std::to_string(id) + ")");
  }
  Screenshot("windows-radio-tab", {main});

  // --- A run ------------------------------------------------------------------
  const auto started = std::chrono::steady_clock::now();
  Click(main, 1020);
  const std::wstring outcome = ReadMessageBox(main, "windows-run");
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  Check(outcome == L"QSF successfully done.", "the run ends with \"" + Narrow(outcome) + "\"");
  std::printf("     the run took %.1f s\n", seconds);
  std::vector<std::string_view> suffixes(qsf::kResultSuffixes.begin(), qsf::kResultSuffixes.end());
  suffixes.push_back(qsf::kSettingsEchoSuffix);
  for (std::string_view suffix : suffixes) {
    const std::wstring name = L"urban-year" + std::wstring(suffix.begin(), suffix.end());
    Check(FileExists(workDir + L"\\" + name), "the run wrote " + Narrow(name));
  }

  // --- Save Setting to a new name ----------------------------------------------
  Check(UseFileChooser(main, 1019, workDir + L"\\saved"), "the save chooser opens and closes");
  Check(WaitUntil([&] { return FileExists(workDir + L"\\saved.set.txt"); }),
        "Save Setting wrote saved.set.txt");

  // --- The output folder through the shell's folder browser --------------------
  Click(main, 1005);
  HWND browser = WaitFor([&](HWND w) {
    return GetWindow(w, GW_OWNER) == main && ClassOf(w) == L"#32770" &&
           HasChildOfClass(w, L"SysTreeView32");
  });
  Check(browser != nullptr, "the folder browser opens");
  if (browser != nullptr) {
    const std::string out = Narrow(workDir) + "\\out";
    // The browser's own message, as its callback would send it.
    DWORD_PTR ignored;
    SendMessageTimeoutA(browser, BFFM_SETSELECTIONA, TRUE, reinterpret_cast<LPARAM>(out.c_str()),
                        SMTO_NORMAL, 5000, &ignored);
    Screenshot("windows-folder-browser", {main, browser});
    Click(browser, IDOK);
    Check(Gone(browser), "the folder browser closes with OK");
    Check(WaitUntil([&] { return Narrow(ItemText(main, 1006)) == out; }),
          "the output folder is \"" + Narrow(ItemText(main, 1006)) + "\"");
  }
  Click(main, 1005);
  browser = WaitFor([&](HWND w) {
    return GetWindow(w, GW_OWNER) == main && ClassOf(w) == L"#32770" &&
           HasChildOfClass(w, L"SysTreeView32");
  });
  if (browser != nullptr) {
    Click(browser, IDCANCEL);
    Check(Gone(browser), "the folder browser closes with Cancel");
  }
  std::this_thread::sleep_for(300ms);
  Check(ItemText(main, 1006) == workDir + L"\\out", "Cancel leaves the output folder");

  // --- A fraction out of range, left by moving the focus -----------------------
  SetItemText(main, 1012, L"1.5");
  PostMessageW(main, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(main, 1012)), TRUE);
  PostMessageW(main, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(main, 1013)), TRUE);
  const std::wstring range = ReadMessageBox(main, nullptr, 10s);
  Check(range == L"Please enter a number between 0 and 1.",
        "leaving 1.5 in Pavement shows \"" + Narrow(range) + "\"");
  SetItemText(main, 1012, L"0.3");

  // --- The About box from the system menu --------------------------------------
  PostMessageW(main, WM_SYSCOMMAND, 0x0010, 0);
  HWND about = WaitForOwned(main, L"QSFのﾊﾞｰｼﾞｮﾝ情報", 10s);
  Check(about != nullptr, "WM_SYSCOMMAND 0x0010 opens the About box");
  if (about != nullptr) {
    const std::wstring texts = StaticTexts(about);
    Check(texts.find(L"QSF Version " QSF_VERSION_SHORT) != std::wstring::npos,
          "the About box shows \"QSF Version " QSF_VERSION_SHORT "\"");
    Screenshot("windows-about", {main, about});
    Click(about, IDOK);
    Check(Gone(about), "the About box closes with OK");
  }
  // The same through the menu itself: Alt+Space opens it, its mnemonic
  // picks the item.
  PostMessageW(main, WM_SYSCOMMAND, SC_KEYMENU, ' ');
  HWND popup = WaitFor([](HWND w) { return ClassOf(w) == L"#32768"; }, 10s);
  Check(popup != nullptr, "Alt+Space opens the system menu");
  if (popup != nullptr) {
    Screenshot("windows-system-menu", {main, popup});
    // The item is the menu's last: up from the first item, then Enter.
    PostMessageW(popup, WM_KEYDOWN, VK_UP, 0);
    PostMessageW(popup, WM_KEYDOWN, VK_RETURN, 0);
    about = WaitForOwned(main, L"QSFのﾊﾞｰｼﾞｮﾝ情報", 10s);
    Check(about != nullptr, "its last item opens the About box");
    if (about != nullptr) {
      PostMessageW(about, WM_COMMAND, IDCANCEL, 0);  // Esc
      Check(Gone(about), "the About box closes with Esc");
    }
  }

  // --- Closing ends the program ---------------------------------------------------
  CloseOthers(main);
  PostMessageW(main, WM_SYSCOMMAND, SC_CLOSE, 0);
  Check(WaitUntil([&] { return !IsWindow(main) || !IsWindowVisible(main); }),
        "the close box ends the dialog");
}

}  // namespace

int main(int argc, char** argv) {
  std::thread driver(Drive);
  const int code = qsf::gui::RunDesktopProgram(argc, argv);
  driver.join();
  Check(code == 0, "the program ends with exit code 0");
  std::printf("%s: %d failed\n", failures == 0 ? "PASSED" : "FAILED", failures.load());
  return failures == 0 ? 0 : 1;
}
