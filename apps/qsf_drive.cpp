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

#include "apps/long_run_input.h"
#include "files/result_files.h"
#include "files/settings_file.h"
#include "platform/gui/desktop_program.h"
#include "platform/gui/win32/testing/screen_pixels.h"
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

// The screen's pixels in `area` (RGB rows), read back as a screenshot is.
std::vector<unsigned char> ScreenPixels(const RECT& area, bool withCursor = false) {
  const int w = area.right - area.left, h = area.bottom - area.top;
  HDC screen = GetDC(nullptr);
  std::vector<unsigned char> rgb =
      qsf::gui::win32::testing::CopyPixels(screen, area.left, area.top, w, h, [&](HDC memory) {
        // The pointer is no part of the screen's pixels: drawn on, as the
        // user sees it.
        CURSORINFO cursor{};
        cursor.cbSize = sizeof cursor;
        ICONINFO icon{};
        if (withCursor && GetCursorInfo(&cursor) && cursor.hCursor != nullptr &&
            GetIconInfo(cursor.hCursor, &icon)) {
          DrawIconEx(memory, cursor.ptScreenPos.x - static_cast<int>(icon.xHotspot) - area.left,
                     cursor.ptScreenPos.y - static_cast<int>(icon.yHotspot) - area.top,
                     cursor.hCursor, 0, 0, 0, nullptr, DI_NORMAL);
          if (icon.hbmMask != nullptr) DeleteObject(icon.hbmMask);
          if (icon.hbmColor != nullptr) DeleteObject(icon.hbmColor);
        }
      });
  ReleaseDC(nullptr, screen);
  return rgb;
}

// A screenshot the driver takes itself, with the pointer: NAME.ppm in the
// work folder (the script makes it a PNG).
void ScreenshotWithCursor(const char* name, HWND window) {
  RECT area;
  GetWindowRect(window, &area);
  const std::vector<unsigned char> rgb = ScreenPixels(area, true);
  const std::wstring path =
      workDir + L"\\" + std::wstring(name, name + std::strlen(name)) + L".ppm";
  FILE* f = _wfopen(path.c_str(), L"wb");
  bool ok = f != nullptr;
  if (ok) {
    std::fprintf(f, "P6\n%ld %ld\n255\n", area.right - area.left, area.bottom - area.top);
    ok = std::fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
    ok = std::fclose(f) == 0 && ok;
  }
  Check(ok, std::string("screenshot ") + name);
}

// Works this thread's own windows' messages for `time`.
void PumpFor(std::chrono::milliseconds time) {
  const auto end = std::chrono::steady_clock::now() + time;
  while (std::chrono::steady_clock::now() < end) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    std::this_thread::sleep_for(10ms);
  }
}

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
      .count();
}

// The long run's input, `years` years of a half-hourly day that rises and
// falls, and its parameters: twenty rows per class, so that each of the
// 100000 members draws its own coefficients.
bool WriteLongRunFiles(const std::wstring& input, const std::wstring& parameters, int years) {
  FILE* f = _wfopen(input.c_str(), L"wb");
  FILE* g = _wfopen(parameters.c_str(), L"wb");
  bool ok = f != nullptr && g != nullptr;
  if (ok) {
    qsf::apps::WriteLongRunSeries(f, years);
    qsf::apps::WriteLongRunParameters(g);
  }
  if (f != nullptr) ok = std::fclose(f) == 0 && ok;
  if (g != nullptr) ok = std::fclose(g) == 0 && ok;
  return ok;
}

// What the driver saw while a long run worked.
struct LongRunSeen {
  bool waitCursor = false;
  int differ = -1;  // pixels of the dialog changed by covering and uncovering it
  bool answered = false, moved = false;
  double pingMs = -1, moveMs = -1;
};

// Starts the run and looks: the wait cursor over the dialog, a window over
// its middle and gone again, a message and a move, the shots. True when the
// run was still working at the end of it all.
bool WatchLongRun(HWND main, LongRunSeen* seen) {
  RECT frame;
  GetWindowRect(main, &frame);
  SetCursorPos((frame.left + frame.right) / 2, frame.top + (frame.bottom - frame.top) * 3 / 4);
  auto noBoxYet = [&] { return WaitForOwned(main, nullptr, 1ms) == nullptr; };
  Click(main, 1020);
  seen->waitCursor =
      WaitUntil(
          [&] {
            CURSORINFO cursor{};
            cursor.cbSize = sizeof cursor;
            return (GetCursorInfo(&cursor) && cursor.hCursor == LoadCursorA(nullptr, IDC_WAIT)) ||
                   !noBoxYet();
          },
          10s) &&
      noBoxYet();

  RECT client;
  GetClientRect(main, &client);
  MapWindowPoints(main, nullptr, reinterpret_cast<POINT*>(&client), 2);
  const std::vector<unsigned char> before = ScreenPixels(client);
  const int w = client.right - client.left, h = client.bottom - client.top;
  HWND cover =
      CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, L"STATIC", L"",
                      WS_POPUP | WS_BORDER | SS_GRAYRECT, client.left + w / 4, client.top + h / 4,
                      w / 2, h / 2, nullptr, nullptr, nullptr, nullptr);
  ShowWindow(cover, SW_SHOWNOACTIVATE);
  PumpFor(200ms);
  ScreenshotWithCursor("windows-longrun-covered", main);
  DestroyWindow(cover);
  PumpFor(300ms);
  const std::vector<unsigned char> after = ScreenPixels(client);
  seen->differ = 0;
  for (size_t i = 0; i < before.size() && i < after.size(); i += 3) {
    if (before[i] != after[i] || before[i + 1] != after[i + 1] || before[i + 2] != after[i + 2])
      ++seen->differ;
  }

  auto start = std::chrono::steady_clock::now();
  DWORD_PTR ignored = 0;
  seen->answered = SendMessageTimeoutW(main, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &ignored) != 0;
  seen->pingMs = MsSince(start);
  start = std::chrono::steady_clock::now();
  SetWindowPos(main, nullptr, frame.left + 40, frame.top + 30, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  seen->moveMs = MsSince(start);
  RECT moved;
  GetWindowRect(main, &moved);
  seen->moved = moved.left == frame.left + 40;
  SetWindowPos(main, nullptr, frame.left, frame.top, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  ScreenshotWithCursor("windows-longrun", main);
  return noBoxYet();
}

// A run that takes seconds (100000 members over years of half-hourly
// steps): meanwhile the wait cursor is over the dialog, a part of it
// covered by another window is painted again once uncovered, it moves and
// answers messages, and there is no box until the run ends. A machine that
// ends the run before the driver is done looking gets twice the years.
void LongRun(HWND main) {
  const std::wstring dir = workDir + L"\\long";
  CreateDirectoryW(dir.c_str(), nullptr);
  const std::wstring input = dir + L"\\long.csv", parameters = dir + L"\\long.prm.txt";
  for (int years = 3;; years *= 2) {
    if (!WriteLongRunFiles(input, parameters, years)) {
      Check(false, "the long run's input and parameter files are written");
      return;
    }
    SetItemText(main, 1002, input);
    SetItemText(main, 1004, parameters);
    SetItemText(main, 1006, dir);
    SetItemText(main, 1022, L"100000");
    LongRunSeen seen;
    const auto started = std::chrono::steady_clock::now();
    const bool watched = WatchLongRun(main, &seen);
    const std::wstring outcome = ReadMessageBox(main, nullptr, 600s);
    const double seconds = MsSince(started) / 1000;
    Check(outcome == L"QSF successfully done.",
          "the long run ends with \"" + Narrow(outcome) + "\"");
    if (!watched && years < 48) {
      std::printf(
          "     a run of %d years ended after %.1f s, before the driver was done: again with %d\n",
          years, seconds, 2 * years);
      continue;
    }
    Check(watched, "the driver looked while the run worked (" + std::to_string(years) + " years)");
    Check(seen.waitCursor, "the run shows the wait cursor over the dialog");
    Check(seen.differ == 0, "the uncovered part of the dialog is painted again during the run (" +
                                std::to_string(seen.differ) + " pixels differ)");
    Check(seen.answered && seen.moved, "during the run the dialog answers a message and moves");
    std::printf("     during the run: a message answered in %.1f ms, a move in %.1f ms\n",
                seen.pingMs, seen.moveMs);
    std::printf("     the long run of %d years took %.1f s\n", years, seconds);
    Check(FileExists(dir + L"\\long_qsf.hourly.csv"), "the long run wrote its files");
    return;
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

  // --- Tab into an edit selects its whole text; its right click, the edit menu
  HWND crop = GetDlgItem(main, 1011), pave = GetDlgItem(main, 1012);
  PostMessageW(main, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(crop), TRUE);
  Check(WaitUntil([&] { return focused() == crop; }), "Crop takes the focus");
  PostMessageW(main, WM_NEXTDLGCTL, 0, FALSE);  // what Tab does
  Check(WaitUntil([&] { return focused() == pave; }), "Tab from Crop lands in Pavement");
  {
    DWORD start = 1, end = 0;
    SendMessageW(pave, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    Check(start == 0 && end == ItemText(main, 1012).size() && end > 0,
          "Pavement's whole text is selected");
  }
  Screenshot("windows-tabselect", {main});
  RECT paveBox;
  GetClientRect(pave, &paveBox);
  const LPARAM paveMiddle = MAKELPARAM(paveBox.right / 2, paveBox.bottom / 2);
  PostMessageW(pave, WM_RBUTTONDOWN, MK_RBUTTON, paveMiddle);
  PostMessageW(pave, WM_RBUTTONUP, 0, paveMiddle);
  HWND editMenu = WaitFor([](HWND w) { return ClassOf(w) == L"#32768"; }, 10s);
  Check(editMenu != nullptr, "a right click on Pavement opens the edit menu");
  if (editMenu != nullptr) {
    Screenshot("windows-editmenu", {main, editMenu});
    PostMessageW(editMenu, WM_KEYDOWN, VK_ESCAPE, 0);
    Check(Gone(editMenu), "Esc closes the edit menu");
  }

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

  // --- A box raised as a click takes the focus cancels that click --------------
  HWND paveEdit = GetDlgItem(main, 1012);
  SetItemText(main, 1012, L"0.31.5");
  PostMessageW(main, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(paveEdit), TRUE);
  Check(WaitUntil([&] { return focused() == paveEdit; }), "Pavement takes the focus");
  {
    RECT r;
    GetClientRect(run, &r);
    const LPARAM at = MAKELPARAM(r.right / 2, r.bottom / 2);
    PostMessageW(run, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(run, WM_LBUTTONUP, 0, at);
  }
  const std::wstring pressed = ReadMessageBox(main, "windows-pressbox", 10s);
  Check(pressed == L"Please enter a number.",
        "clicking QSF with 0.31.5 in Pavement shows \"" + Narrow(pressed) + "\"");
  Check(WaitUntil([&] { return focused() == paveEdit; }) &&
            WaitForOwned(main, nullptr, 1500ms) == nullptr,
        "that click ran nothing, and the focus is back in Pavement");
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
    RECT a, m, work;
    GetWindowRect(about, &a);
    GetWindowRect(main, &m);
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    auto within = [](long p, long q) { return p - q <= 32 && q - p <= 32; };  // twice the centres
    Check(within(a.left + a.right, m.left + m.right) &&
              within(a.top + a.bottom, m.top + m.bottom) &&
              within(m.left + m.right, work.left + work.right) &&
              within(m.top + m.bottom, work.top + work.bottom),
          "the About box opens centred over the dialog, the dialog over the work area");
    Screenshot("windows-centred", {GetDesktopWindow()});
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

  // --- A long run -------------------------------------------------------------------
  CloseOthers(main);
  LongRun(main);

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
