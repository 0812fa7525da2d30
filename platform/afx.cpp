/*
 * Turns the status results of the installed file system into exceptions. A CStdioFile either
 * reads, moving position_ through contents_ filled by the constructor, or writes through out_.
 * WriteString() and Close() go by whether out_ is set.
 */
#include "platform/afx.h"

namespace qsf {

int AfxMessageBox(std::string_view text) {
  platform::Services().ShowMessage(text);
  return IDOK;
}

void CException::ReportError() const { AfxMessageBox(GetErrorMessage()); }

CStdioFile::CStdioFile(const std::string& path, unsigned flags) : path_(path) {
  platform::IoStatus status;
  if (flags & (modeWrite | modeCreate)) {
    status = platform::Files().OpenForWriting(path, &out_);
  } else {
    status = platform::Files().ReadWholeFile(path, &contents_);
  }
  if (!status.ok()) throw CFileException(status);
}

CStdioFile::~CStdioFile() = default;

bool CStdioFile::ReadString(std::string& line) {
  if (position_ >= contents_.size()) return false;
  size_t end = contents_.find('\n', position_);
  size_t next = end == std::string::npos ? contents_.size() : end + 1;
  if (end == std::string::npos) end = contents_.size();
  // The first test keeps an empty line at position 0 from looking before the text. The last keeps
  // a final CR that no LF follows: "a\r" stays whole, "a\r\n" gives "a".
  if (end > position_ && contents_[end - 1] == '\r' && end < contents_.size()) --end;
  line.assign(contents_, position_, end - position_);
  position_ = next;
  return true;
}

void CStdioFile::WriteString(std::string_view text) {
  if (!out_) {
    throw CFileException(platform::IoStatus::Error(platform::IoStatus::Code::kWriteFailed, path_,
                                                   "file not open for writing"));
  }
  platform::IoStatus status = out_->Append(platform::ToPlatformLineEnds(text));
  if (!status.ok()) throw CFileException(status);
}

void CStdioFile::Close() {
  if (!out_) return;
  // Emptying out_ first makes a second Close() do nothing, even after a failed Commit().
  std::unique_ptr<platform::WritableFile> out = std::move(out_);
  platform::IoStatus status = out->Commit();
  if (!status.ok()) throw CFileException(status);
}

}  // namespace qsf
