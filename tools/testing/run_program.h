// The command-line programs run as a user runs them, for the tests of the
// programs in tools/: through the shell, in a folder of the test's choice,
// standard input empty and both outputs captured (never a terminal).
#ifndef QSF_TOOLS_TESTING_RUN_PROGRAM_H_
#define QSF_TOOLS_TESTING_RUN_PROGRAM_H_

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/testing/temp_folder.h"

namespace qsf::testing {

// `s` as one word of a POSIX shell command.
inline std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

struct ProgramOutcome {
  int status = -1;  // the exit status; -1 when the program did not exit
  std::string out, err;
};

// Runs `program` with `args` in folder `cwd`; "$PWD" in an argument is
// replaced by `cwd`'s absolute path. The outputs pass through two files in
// `scratch`.
inline ProgramOutcome RunProgram(const std::string& program, std::vector<std::string> args,
                                 const std::filesystem::path& cwd,
                                 const std::filesystem::path& scratch) {
  const std::filesystem::path where = std::filesystem::weakly_canonical(cwd);
  std::string command = "cd " + ShellQuote(where.string()) + " && " + ShellQuote(program);
  for (std::string& a : args) {
    if (const size_t p = a.find("$PWD"); p != std::string::npos) a.replace(p, 4, where.string());
    command += " " + ShellQuote(a);
  }
  command += " </dev/null >" + ShellQuote((scratch / "stdout.txt").string()) + " 2>" +
             ShellQuote((scratch / "stderr.txt").string());
  const int raw = std::system(command.c_str());
  ProgramOutcome o;
  o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  o.out = ReadBytes((scratch / "stdout.txt").string());
  o.err = ReadBytes((scratch / "stderr.txt").string());
  return o;
}

}  // namespace qsf::testing

#endif  // QSF_TOOLS_TESTING_RUN_PROGRAM_H_
