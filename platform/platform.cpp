/*
 * Sends messages and output to one replaceable services object, falling back to a console that
 * writes to stderr and stdout.
 */
#include <cstdio>

#include "platform/console.h"
#include "platform/user_services.h"

namespace qsf::platform {
namespace {

ConsoleServices& DefaultServices() {
  static ConsoleServices console;
  return console;
}

UserServices* installed = nullptr;

}  // namespace

UserServices& Services() { return installed ? *installed : DefaultServices(); }

// Passing null brings the console back. The caller keeps ownership, and can later pass the
// returned pointer, null if nothing was installed, to restore the earlier state.
UserServices* InstallServices(UserServices* services) {
  UserServices* previous = installed;
  installed = services;
  return previous;
}

void ConsoleServices::ShowMessage(std::string_view text) {
  if (silent_) return;
  // No allocation here: this also reports running out of memory.
  std::fwrite(text.data(), 1, text.size(), stderr);
  if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
  std::fflush(stderr);
}

void ConsoleServices::WriteStandardOutput(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace qsf::platform
