// The console services: each message box's text goes to standard error,
// standard output is the process's own. Serve batch programs and anything
// that runs before a windowed backend is installed.
#ifndef QSF_PLATFORM_CONSOLE_H_
#define QSF_PLATFORM_CONSOLE_H_

#include "platform/user_services.h"

namespace qsf::platform {

class ConsoleServices : public UserServices {
 public:
  void ShowMessage(std::string_view text) override;
  void WriteStandardOutput(std::string_view text) override;
  void BeginWaitCursor() override {}
  void EndWaitCursor() override {}

  // When set, message boxes are not written (batch --quiet keeps errors:
  // it filters by text itself).
  void set_silent(bool silent) { silent_ = silent; }

 private:
  bool silent_ = false;
};

}  // namespace qsf::platform

#endif  // QSF_PLATFORM_CONSOLE_H_
