// Running out of memory ends a program with a message, never an abort.
//
// Under a tight address-space limit the C++ runtime may have no room left
// even to throw std::bad_alloc (or a thread cannot be started and is torn
// down), and it calls std::terminate: without this the program aborts
// ("terminate called ...", status 134) and a script sees a crash.
#ifndef QSF_PLATFORM_OUT_OF_MEMORY_H_
#define QSF_PLATFORM_OUT_OF_MEMORY_H_

namespace qsf::platform {

// Installs a terminate handler that, when no exception is active or the
// active one is std::bad_alloc (or a thread or resource the system could not
// give), writes "Out of memory." to standard error with write(2), allocating
// nothing, and ends the process at once with status 1 (no destructors, no
// stdio flush). Any other exception keeps the previous handler. Call first
// thing in main.
void StopOnOutOfMemory();

// For main's catch of std::bad_alloc: writes the same line the same way and
// returns 1, the status to return.
int ReportOutOfMemory();

// A command-line program's main: StopOnOutOfMemory, then `body`, whose
// std::bad_alloc becomes ReportOutOfMemory's line and status.
int RunStoppingOnOutOfMemory(int (*body)(int, char**), int argc, char** argv);

}  // namespace qsf::platform

#endif  // QSF_PLATFORM_OUT_OF_MEMORY_H_
