/*
 * Tells which of a run's files were put in place. Note wraps each file that was opened, the
 * wrapper adds the path to a set once Commit succeeds, and Describe later sorts the expected paths
 * by that set. Paths are compared as text, so those given to Note have to be spelled as Describe
 * builds them.
 */
#include "tools/output_set_report.h"

#include <vector>

#include "files/result_files.h"
#include "files/settings_file.h"

namespace qsf {
namespace {

// Passes every call on to the file it owns. The set belongs to the OutputSetReport, which
// therefore has to outlive the file.
class CommitNoting final : public platform::WritableFile {
 public:
  CommitNoting(std::unique_ptr<platform::WritableFile> inner, std::string path,
               std::set<std::string>* committed)
      : inner_(std::move(inner)), path_(std::move(path)), committed_(committed) {}
  platform::IoStatus Append(std::string_view bytes) override { return inner_->Append(bytes); }
  void StartWriteback() override { inner_->StartWriteback(); }
  platform::IoStatus Sync() override { return inner_->Sync(); }
  platform::IoStatus Commit() override {
    platform::IoStatus status = inner_->Commit();
    // A failed commit is not noted, so that path is reported as left as it was.
    if (status.ok()) committed_->insert(path_);
    return status;
  }

 private:
  std::unique_ptr<platform::WritableFile> inner_;
  std::string path_;
  std::set<std::string>* committed_;
};

std::string Join(const std::vector<std::string>& paths) {
  std::string text;
  for (const std::string& p : paths) text += (text.empty() ? "" : ", ") + p;
  return text.empty() ? "none" : text;
}

}  // namespace

// On a failed status, or with no file, `*file` stays untouched; the status is returned as it came,
// so the call can wrap the opening call.
platform::IoStatus OutputSetReport::Note(const std::string& path, platform::IoStatus status,
                                         std::unique_ptr<platform::WritableFile>* file) {
  if (status.ok() && *file) {
    *file = std::make_unique<CommitNoting>(std::move(*file), path, &committed_);
  }
  return status;
}

std::string OutputSetReport::Describe(std::string_view program, const RunSettings& settings) const {
  std::vector<std::string> paths;
  for (std::string_view suffix : kResultSuffixes) paths.push_back(OutputFilePath(settings, suffix));
  // The echo's name as the run command builds it.
  paths.push_back(settings.outputDir + platform::kPathSeparator + settings.fileTitle +
                  std::string(kSettingsEchoSuffix));
  std::vector<std::string> replaced, kept;
  // Keeps the order of the list above in both groups.
  for (const std::string& p : paths) (committed_.count(p) ? replaced : kept).push_back(p);
  // A run that put none of its files in place left every file as it was,
  // which its messages already say.
  if (replaced.empty()) return {};
  return std::string(program) + ": replaced by this run: " + Join(replaced) + "\n" +
         std::string(program) + ": left as they were: " + Join(kept) + "\n";
}

}  // namespace qsf
