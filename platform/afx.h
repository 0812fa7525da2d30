// Framework-shaped services the program's code calls by their familiar
// names: message boxes, text files that throw, and the exceptions' own
// error report. All of them go through the installed Platform.
#ifndef QSF_PLATFORM_AFX_H_
#define QSF_PLATFORM_AFX_H_

#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace qsf {

// A modal message box with one OK button. Returns the button pressed (IDOK).
inline constexpr int IDOK = 1;
int AfxMessageBox(std::string_view text);

// Framework exceptions. ReportError shows the exception's message in a box.
class CException {
 public:
  virtual ~CException() = default;
  virtual std::string GetErrorMessage() const = 0;
  void ReportError() const;
};

class CFileException : public CException {
 public:
  explicit CFileException(platform::IoStatus status) : status_(std::move(status)) {}
  std::string GetErrorMessage() const override { return status_.Describe(); }
  const platform::IoStatus& status() const { return status_; }

 private:
  platform::IoStatus status_;
};

class CMemoryException : public CException {
 public:
  std::string GetErrorMessage() const override { return "Out of memory."; }
};

// A text file opened, used and closed within one operation. Reading loads the
// whole file at construction; writing goes to a temporary that Close()
// renames over the target. Every failure throws CFileException.
class CStdioFile {
 public:
  enum OpenFlags : unsigned {
    modeRead = 0x0000,
    modeWrite = 0x0001,
    shareDenyWrite = 0x0020,
    modeCreate = 0x1000,
    typeText = 0x4000,
  };

  CStdioFile(const std::string& path, unsigned flags);
  ~CStdioFile();  // an unclosed written file is discarded
  CStdioFile(const CStdioFile&) = delete;
  CStdioFile& operator=(const CStdioFile&) = delete;

  // Next line without its line end (LF or CR LF). False at end of file.
  bool ReadString(std::string& line);
  // Writes text, each "\n" as the platform's line end.
  void WriteString(std::string_view text);
  void Close();

 private:
  std::string path_;
  std::string contents_;  // when reading
  size_t position_ = 0;
  std::unique_ptr<platform::WritableFile> out_;  // when writing
};

}  // namespace qsf

#endif  // QSF_PLATFORM_AFX_H_
