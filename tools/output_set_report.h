// After a run that failed while writing its files: which of its four files
// (three result files and the settings echo) this run replaced, and which
// it left as they were, so a person can tell the new ones from the old.
#ifndef QSF_TOOLS_OUTPUT_SET_REPORT_H_
#define QSF_TOOLS_OUTPUT_SET_REPORT_H_

#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "engine/qsf.h"
#include "platform/platform.h"

namespace qsf {

class OutputSetReport {
 public:
  // When `status` (of starting to write `path`) is a success, wraps `file`
  // so that its commit is noted.
  platform::IoStatus Note(const std::string& path, platform::IoStatus status,
                          std::unique_ptr<platform::WritableFile>* file);

  // The lines "PROGRAM: replaced by this run: A, B" and "PROGRAM: left as
  // they were: C, D" for the run of `settings`; empty when the run put
  // none of its files in place.
  std::string Describe(std::string_view program, const RunSettings& settings) const;

 private:
  std::set<std::string> committed_;
};

}  // namespace qsf

#endif  // QSF_TOOLS_OUTPUT_SET_REPORT_H_
