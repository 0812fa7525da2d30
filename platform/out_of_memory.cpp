#include "platform/out_of_memory.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <new>
#include <system_error>

namespace qsf::platform {
namespace {

constexpr char kMessage[] = "Out of memory.\n";

void WriteMessage() {
  const char* p = kMessage;
  size_t left = sizeof kMessage - 1;
  while (left > 0) {
    const auto n = ::write(2, p, static_cast<unsigned>(left));
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

std::terminate_handler previous = nullptr;

// True for what running out of memory ends with: nothing thrown at all (the
// exception could not be made, or a thread that could not be started was
// torn down), bad_alloc, or the system refusing a thread or a resource.
bool IsOutOfMemory() {
  const std::exception_ptr active = std::current_exception();
  if (!active) return true;
  try {
    std::rethrow_exception(active);
  } catch (const std::bad_alloc&) {
    return true;
  } catch (const std::system_error& e) {
    return e.code() == std::errc::resource_unavailable_try_again ||
           e.code() == std::errc::not_enough_memory;
  } catch (...) {
  }
  return false;
}

[[noreturn]] void OnTerminate() {
  if (IsOutOfMemory()) {
    WriteMessage();
    std::_Exit(1);
  }
  if (previous) previous();
  std::abort();
}

}  // namespace

void StopOnOutOfMemory() { previous = std::set_terminate(OnTerminate); }

int ReportOutOfMemory() {
  WriteMessage();
  return 1;
}

int RunStoppingOnOutOfMemory(int (*body)(int, char**), int argc, char** argv) {
  StopOnOutOfMemory();
  try {
    return body(argc, argv);
  } catch (const std::bad_alloc&) {
    return ReportOutOfMemory();
  }
}

}  // namespace qsf::platform
