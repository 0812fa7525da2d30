// The line a command-line program adds after a run's own failure message,
// naming the file that failed and the system's reason:
//   qsf-batch: cannot write /data/site7/out/site7_qsf.hourly.csv: No such file or directory
// The run's message texts are a format and say only what failed; this line
// says where, so a log of many sites tells which one and why.
#ifndef QSF_TOOLS_FILE_FAILURE_H_
#define QSF_TOOLS_FILE_FAILURE_H_

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace qsf {

// "cannot read PATH: REASON", "cannot write PATH: REASON", "PATH is not a
// regular file", ... for a failed status; `writing` tells which way the
// file was being used.
std::string DescribeFileFailure(const platform::IoStatus& status, bool writing);

// Wraps the file calls of a backend and keeps the last one that failed.
class FileFailureRecorder {
 public:
  void Clear() { last_.clear(); }
  // The described last failure, or the empty text when none failed.
  const std::string& Last() const { return last_; }

  platform::IoStatus NoteRead(platform::IoStatus status);
  // Notes a failed create, and makes `file` note its own failed appends
  // and commit.
  platform::IoStatus NoteCreate(platform::IoStatus status,
                                std::unique_ptr<platform::WritableFile>* file);

 private:
  std::string last_;
};

}  // namespace qsf

#endif  // QSF_TOOLS_FILE_FAILURE_H_
