// Runs under a comma-decimal locale write the same bytes as under "C": the
// batch program with the process switched to de_DE.UTF-8 before main (as a
// GUI toolkit switches it), and the dialog on the scripted backend after
// the test switches the locale in process. The locale is built into a
// scratch folder with localedef; without localedef the tests skip.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/testing/temp_folder.h"

#ifdef QSF_HAVE_DIALOG
#include "engine/ensemble.h"
#include "platform/gui/headless/headless_gui.h"
#include "res/resource.h"
#include "ui/flux_dlg.h"
#endif

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace qsf {
namespace {

namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::TempFolder;
using testing::WriteBytes;

fs::path SourceDir() {
  const char* dir = std::getenv("QSF_SOURCE_DIR");
  return dir != nullptr ? fs::path(dir) : fs::path(QSF_SOURCE_TREE);
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Every regular file of `dir` by name, with its bytes.
std::vector<std::pair<std::string, std::string>> Contents(const fs::path& dir) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    files.emplace_back(e.path().filename().string(), ReadBytes(e.path().string()));
  }
  std::sort(files.begin(), files.end());
  return files;
}

class LocaleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    locales_ = new TempFolder;
    const std::string command = "localedef -i de_DE -f UTF-8 " +
                                Quote(locales_->path() + "/de_DE.UTF-8") + " >/dev/null 2>&1";
    built_ = std::system(command.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    delete locales_;
    locales_ = nullptr;
  }
  void SetUp() override {
    if (!built_)
      GTEST_SKIP() << "localedef could not build de_DE.UTF-8 (install the locales package)";
  }
  static std::string LocalePath() { return locales_->path(); }

  static TempFolder* locales_;
  static bool built_;
};
TempFolder* LocaleTest::locales_ = nullptr;
bool LocaleTest::built_ = false;

#ifdef QSF_BATCH_PROGRAM
TEST_F(LocaleTest, BatchWritesTheSameBytesUnderAGermanLocale) {
  TempFolder dir;
  const fs::path example = SourceDir() / "examples" / "urban-year";
  struct Run {
    std::string name, environment;
  };
  std::string sanitizer;
#if defined(__SANITIZE_ADDRESS__)
  // The preloaded helper comes before the sanitizer's runtime.
  sanitizer = "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0 ";
#endif
  const Run runs[] = {
      {"c", "LC_ALL=C "},
      {"de", sanitizer + "LOCPATH=" + Quote(LocalePath()) + " LC_ALL=de_DE.UTF-8 LD_PRELOAD=" +
                 Quote(QSF_LOCALE_SHIM) + " QSF_LOCALE_PROBE=" + Quote(dir / "probe") + " "},
  };
  for (const Run& run : runs) {
    ::mkdir((dir / run.name).c_str(), 0777);
    const std::string command =
        "cd " + Quote(example.string()) + " && env " + run.environment + Quote(QSF_BATCH_PROGRAM) +
        " --bootstrap 200 --plot " + Quote(dir / run.name + "/plot.svg") +
        " urban.set.txt urban-year.csv " + Quote(dir / run.name) + " </dev/null >" +
        Quote(dir / (run.name + ".out")) + " 2>" + Quote(dir / (run.name + ".err"));
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << run.name << ": " << ReadBytes(dir / (run.name + ".err"));
  }
  // The locale did take hold in the second run.
  ASSERT_EQ(ReadBytes(dir / "probe"), "2,25");

  EXPECT_EQ(ReadBytes(dir / "c.err"), "QSF successfully done.\n");
  EXPECT_EQ(ReadBytes(dir / "de.err"), ReadBytes(dir / "c.err"));
  EXPECT_EQ(ReadBytes(dir / "de.out"), ReadBytes(dir / "c.out"));
  const auto c = Contents(dir / "c");
  const auto de = Contents(dir / "de");
  ASSERT_EQ(c.size(), 5u);  // three result files, the echo, the plot
  ASSERT_EQ(de.size(), c.size());
  for (size_t i = 0; i < c.size(); ++i) {
    EXPECT_EQ(de[i].first, c[i].first);
    EXPECT_TRUE(de[i].second == c[i].second) << c[i].first << " differs under de_DE.UTF-8";
  }
}
#endif

#ifdef QSF_HAVE_DIALOG
// Switches the whole process, C and C++, for the life of the object.
class ScopedProcessLocale {
 public:
  ScopedProcessLocale(const std::string& locpath, const char* name) {
    ::setenv("LOCPATH", locpath.c_str(), 1);
    ok_ = std::setlocale(LC_ALL, name) != nullptr;
    if (!ok_) return;
    try {
#if defined(__SANITIZE_ADDRESS__)
      // glibc's newlocale keeps the LOCPATH list it builds; not ours to free.
      __lsan::ScopedDisabler glibcKeepsLocalePath;
#endif
      std::locale::global(std::locale(name));
    } catch (const std::runtime_error&) {
      ok_ = false;
    }
  }
  ~ScopedProcessLocale() {
    std::locale::global(std::locale::classic());
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
  }
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

struct DialogRun {
  std::vector<std::string> messages;
  std::vector<std::string> shown;  // the fraction and count edits after the load
  std::vector<std::pair<std::string, std::string>> files;
};

// Load Setting, the three paths typed, QSF; as a user does it.
DialogRun RunDialog(const fs::path& dir, const std::string& name) {
  using gui::headless::HeadlessGui;
  using gui::headless::ScriptedDialog;
  const fs::path out = dir / name;
  fs::create_directories(out);
  const fs::path example = SourceDir() / "examples" / "urban-year";
  testing::SetDrawState(1);
  HeadlessGui gui;
  DialogRun result;
  CFluxDlg dlg;
  gui.OnDialog(IDD_QSF_DIALOG, [&](ScriptedDialog& d) {
    gui.ChooseFile((example / "urban.set.txt").string());
    d.Click(IDC_LOAD_SETTING);
    for (int id : {IDC_VEG_FRACTION, IDC_TREE_FRACTION, IDC_GRASS_FRACTION, IDC_CROP_FRACTION,
                   IDC_PAVE_FRACTION, IDC_BLD_FRACTION, IDC_SOIL_FRACTION, IDC_WATER_FRACTION,
                   IDC_BOOTSTRAP_NUM}) {
      result.shown.push_back(d.Text(id));
    }
    d.Type(IDC_INPUT_PATH, (example / "urban-year.csv").string());
    d.Type(IDC_PARAMETER_PATH, (example / "urban.prm.txt").string());
    d.Type(IDC_OUTPUT_DIR, out.string());
    d.Type(IDC_SOIL_FRACTION, "0.03");
    d.Type(IDC_BOOTSTRAP_NUM, "50");
    d.Leave();
    d.Click(IDC_RUN);
    d.PressEscape();
  });
  dlg.DoModal();
  result.messages = gui.messages;
  for (const std::string& e : gui.errors) ADD_FAILURE() << "backend: " << e;
  result.files = Contents(out);
  return result;
}

TEST_F(LocaleTest, DialogWritesTheSameBytesUnderAGermanLocale) {
  TempFolder dir;
  const DialogRun c = RunDialog(dir.path(), "c");
  DialogRun de;
  {
    ScopedProcessLocale german(LocalePath(), "de_DE.UTF-8");
    ASSERT_TRUE(german.ok());
    char text[16];
    std::snprintf(text, sizeof text, "%.2f", 2.25);
    ASSERT_STREQ(text, "2,25");  // the locale did take hold
    de = RunDialog(dir.path(), "de");
  }
  EXPECT_EQ(c.messages, std::vector<std::string>{"QSF successfully done."});
  EXPECT_EQ(de.messages, c.messages);
  EXPECT_EQ(de.shown, c.shown);
  ASSERT_EQ(c.files.size(), 4u);
  ASSERT_EQ(de.files.size(), c.files.size());
  for (size_t i = 0; i < c.files.size(); ++i) {
    EXPECT_EQ(de.files[i].first, c.files[i].first);
    EXPECT_TRUE(de.files[i].second == c.files[i].second)
        << c.files[i].first << " differs under de_DE.UTF-8";
  }
}
#endif

}  // namespace
}  // namespace qsf
