// The user-facing seam: what reaches a person.
//
// engine/, files/ and ui/ show message boxes, write standard output and
// show the busy cursor only through the UserServices installed here.
// Implementations: the console (platform/console.h), the recording test
// double (platform/testing/test_platform.h) and the GUI backends
// (platform/gui/*). Files are a seam of their own (platform/files.h).
#ifndef QSF_PLATFORM_USER_SERVICES_H_
#define QSF_PLATFORM_USER_SERVICES_H_

#include <string_view>

namespace qsf::platform {

// Calls come from the thread that runs the program's windows (a console
// program's main thread). No call throws or reports a failure, as there is
// no one left to tell: the console writes boxes to standard error, and
// output that cannot be written is dropped. Texts are UTF-8, borrowed for
// the call only.
class UserServices {
 public:
  virtual ~UserServices() = default;
  // A modal message box with one OK button, captioned with the program's
  // name; returns when it is dismissed. Windows of the program stay
  // painted meanwhile; other input to them waits (the box is modal).
  virtual void ShowMessage(std::string_view text) = 0;
  // Standard output (the readers print one line there when a file cannot
  // be opened; a windowed program shows it nowhere). Written as given,
  // without a newline of its own.
  virtual void WriteStandardOutput(std::string_view text) = 0;
  // Busy indicator for the length of a run; calls nest, and the cursor
  // returns when the count is back at zero. Every Begin has its End on the
  // same thread.
  virtual void BeginWaitCursor() = 0;
  virtual void EndWaitCursor() = 0;
};

// The installed services. Programs install theirs at start-up; tests install
// the test double for their duration (ScopedServices). Until something is
// installed, the console serves. The reference is valid until the next
// InstallServices.
UserServices& Services();
// Installs `services` (not owned: it must outlive its installation) and
// returns the one it replaces; nullptr restores the console. Not safe
// against a Services() call on another thread: install before threads
// start and after they end.
UserServices* InstallServices(UserServices* services);

class ScopedServices {
 public:
  explicit ScopedServices(UserServices* services) : previous_(InstallServices(services)) {}
  ~ScopedServices() { InstallServices(previous_); }
  ScopedServices(const ScopedServices&) = delete;
  ScopedServices& operator=(const ScopedServices&) = delete;

 private:
  UserServices* previous_;
};

}  // namespace qsf::platform

#endif  // QSF_PLATFORM_USER_SERVICES_H_
