// The console backend: each message box's text goes to standard error,
// files are the machine's own. Serves batch programs and anything that runs
// before a windowed backend is installed.
#ifndef QSF_PLATFORM_CONSOLE_H_
#define QSF_PLATFORM_CONSOLE_H_

#include "platform/platform.h"

namespace qsf::platform {

class ConsolePlatform : public Platform {
 public:
  void ShowMessage(std::string_view text) override;
  void WriteStandardOutput(std::string_view text) override;
  void BeginWaitCursor() override {}
  void EndWaitCursor() override {}
  IoStatus ReadFile(const std::string& path, std::string* contents) override;
  IoStatus CreateFile(const std::string& path, std::unique_ptr<WritableFile>* file) override;

  // When set, message boxes are not written (batch --quiet keeps errors:
  // it filters by text itself).
  void set_silent(bool silent) { silent_ = silent; }

 private:
  bool silent_ = false;
};

}  // namespace qsf::platform

#endif  // QSF_PLATFORM_CONSOLE_H_
