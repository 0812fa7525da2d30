/*
 * Turns a failed IoStatus into one line of text and keeps the latest such line in the recorder.
 * NoteRead and NoteCreate hand the status back unchanged, so they can wrap a call in place. After
 * a successful create the caller's file is replaced by a wrapper that reports its own failed
 * appends and commit to the same recorder.
 */
#include "tools/file_failure.h"

namespace qsf {
namespace {

using platform::IoStatus;

class RecordingFile : public platform::WritableFile {
 public:
  RecordingFile(std::unique_ptr<platform::WritableFile> file,
                std::function<void(const IoStatus&)> note)
      : file_(std::move(file)), note_(std::move(note)) {}
  IoStatus Append(std::string_view bytes) override { return Note(file_->Append(bytes)); }
  void StartWriteback() override { file_->StartWriteback(); }
  // Its failure is noted by the Commit that returns it again: syncs may
  // run side by side, commits never do.
  IoStatus Sync() override { return file_->Sync(); }
  IoStatus Commit() override { return Note(file_->Commit()); }

 private:
  IoStatus Note(IoStatus status) {
    // A success notes nothing, so an earlier failure stays recorded until Clear.
    if (!status.ok()) note_(status);
    return status;
  }
  std::unique_ptr<platform::WritableFile> file_;
  std::function<void(const IoStatus&)> note_;
};

}  // namespace

std::string DescribeFileFailure(const IoStatus& status, bool writing) {
  std::string text;
  switch (status.code) {
    case IoStatus::Code::kOk:
      return "";
    case IoStatus::Code::kNotRegularFile:
      return status.path + " is not a regular file" +
             (status.reason.empty() ? std::string() : ": " + status.reason);
    case IoStatus::Code::kOpenFailed:
    case IoStatus::Code::kReadFailed:
    case IoStatus::Code::kWriteFailed:
      text = (writing ? "cannot write " : "cannot read ") + status.path;
      break;
    case IoStatus::Code::kCloseFailed:
      text = "cannot finish writing " + status.path;
      break;
    case IoStatus::Code::kOutOfMemory:
      text = "out of memory with " + status.path;
      break;
  }
  if (!status.reason.empty()) text += ": " + status.reason;
  return text;
}

IoStatus FileFailureRecorder::NoteRead(IoStatus status) {
  if (!status.ok()) last_ = DescribeFileFailure(status, false);
  return status;
}

// The wrapper's callback holds `this`, so the recorder must outlive the file and must not be moved
// meanwhile. After a failed create *file is left as it came.
IoStatus FileFailureRecorder::NoteCreate(IoStatus status,
                                         std::unique_ptr<platform::WritableFile>* file) {
  if (!status.ok()) {
    last_ = DescribeFileFailure(status, true);
    return status;
  }
  *file = std::make_unique<RecordingFile>(
      std::move(*file), [this](const IoStatus& s) { last_ = DescribeFileFailure(s, true); });
  return status;
}

}  // namespace qsf
