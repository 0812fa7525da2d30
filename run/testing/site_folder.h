// A site for the tests of a whole run (the run command, the dialog, the
// command-line programs): a scratch folder of its own with an input file,
// a parameter file and an empty output folder, and the names a run writes
// there. Header-only, for tests.
//
// Usage:
//   SiteFolder site(ForcingText(), kParameters);   // site.csv, site.prm.txt, out/
//   RunSettings s = site.Settings();               // the three paths and the title
//   ... run ...
//   EXPECT_EQ(site.OutFiles(), RunFileNames("site"));
//   std::string hourly = site.ReadOut(kStepFileSuffix);
#ifndef QSF_RUN_TESTING_SITE_FOLDER_H_
#define QSF_RUN_TESTING_SITE_FOLDER_H_

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/qsf.h"
#include "files/result_files.h"
#include "files/settings_file.h"
#include "platform/platform.h"
#include "platform/testing/temp_folder.h"

namespace qsf::testing {

// <title><suffix>: one of the files a run writes (kResultSuffixes,
// kSettingsEchoSuffix).
inline std::string RunFileName(std::string_view title, std::string_view suffix) {
  return std::string(title) += suffix;
}

// The names a successful run writes for `title`: the three result files and
// the settings echo, sorted as a folder listing is.
inline std::vector<std::string> RunFileNames(std::string_view title) {
  std::vector<std::string> names;
  for (std::string_view suffix : kResultSuffixes) names.push_back(std::string(title) += suffix);
  names.push_back(std::string(title) += kSettingsEchoSuffix);
  std::sort(names.begin(), names.end());
  return names;
}

// The three result files' names for `title`, sorted.
inline std::vector<std::string> ResultFileNames(std::string_view title) {
  std::vector<std::string> names;
  for (std::string_view suffix : kResultSuffixes) names.push_back(std::string(title) += suffix);
  std::sort(names.begin(), names.end());
  return names;
}

class SiteFolder {
 public:
  // An empty folder; Write() makes it a site.
  SiteFolder() = default;
  // Writes the site at once.
  SiteFolder(std::string_view forcing, std::string_view parameters,
             std::string_view title = "site") {
    Write(forcing, parameters, title);
  }

  // Writes `forcing` to <title>.csv and `parameters` to <title>.prm.txt
  // (none when empty) and makes the empty output folder "out".
  void Write(std::string_view forcing, std::string_view parameters,
             std::string_view title = "site") {
    title_ = title;
    std::filesystem::create_directories(outDir());
    if (!forcing.empty()) WriteBytes(inputPath(), forcing);
    if (!parameters.empty()) WriteBytes(parameterPath(), parameters);
  }

  const std::string& path() const { return folder_.path(); }
  // A path in the site's folder, with the platform's separator.
  std::string operator/(std::string_view name) const {
    return folder_.path() + platform::kPathSeparator + std::string(name);
  }
  const std::string& title() const { return title_; }
  std::string inputPath() const { return *this / (title_ + ".csv"); }
  std::string parameterPath() const { return *this / (title_ + ".prm.txt"); }
  std::string outDir() const { return *this / "out"; }

  // The settings of a run of this site: the defaults with the three paths
  // and the file title.
  RunSettings Settings() const {
    RunSettings s;
    s.inputPath = inputPath();
    s.parameterPath = parameterPath();
    s.outputDir = outDir();
    s.fileTitle = title_;
    return s;
  }

  // <out>/<title><suffix>, one of kResultSuffixes or kSettingsEchoSuffix.
  std::string OutFile(std::string_view suffix, std::string_view title) const {
    return outDir() + platform::kPathSeparator + std::string(title) + std::string(suffix);
  }
  std::string OutFile(std::string_view suffix) const { return OutFile(suffix, title_); }
  std::string ReadOut(std::string_view suffix) const { return ReadBytes(OutFile(suffix)); }
  std::string ReadOut(std::string_view suffix, std::string_view title) const {
    return ReadBytes(OutFile(suffix, title));
  }
  bool Exists(std::string_view suffix) const { return std::filesystem::exists(OutFile(suffix)); }
  // What the output folder holds, sorted.
  std::vector<std::string> OutFiles() const { return Names(outDir()); }

 private:
  TempFolder folder_;
  std::string title_ = "site";
};

}  // namespace qsf::testing

#endif  // QSF_RUN_TESTING_SITE_FOLDER_H_
