// Walks a program's arguments the way GNU tools take them: "--name=value" or
// "--name value", a lone "-" or anything not starting with "-" is a
// positional argument, and "--" ends the options.
#ifndef QSF_TOOLS_COMMAND_LINE_H_
#define QSF_TOOLS_COMMAND_LINE_H_

#include <cstdio>
#include <string>
#include <vector>

namespace qsf {

// The command-line programs' exit statuses: done, failed, a wrong call.
constexpr int kExitOk = 0, kExitFailed = 1, kExitUsage = 2;

class CommandLine {
 public:
  CommandLine(int argc, char** argv) : argc_(argc), argv_(argv) {}

  // Moves to the next argument; false after the last.
  bool Next() {
    if (++i_ >= argc_) return false;
    arg_ = argv_[i_];
    option_ = !optionsEnd_ && arg_.size() >= 2 && arg_[0] == '-';
    if (option_ && arg_ == "--") {
      optionsEnd_ = true;
      return Next();
    }
    name_ = arg_;
    value_.clear();
    inlineValue_ = false;
    if (const size_t eq = arg_.find('=');
        option_ && arg_.starts_with("--") && eq != std::string::npos) {
      name_ = arg_.substr(0, eq);
      value_ = arg_.substr(eq + 1);
      inlineValue_ = true;
    }
    return true;
  }

  bool isOption() const { return option_; }
  const std::string& arg() const { return arg_; }    // the whole argument
  const std::string& name() const { return name_; }  // an option's name, before any "="

  // The opening of every program's argument loop: moves to the next option
  // the program must handle itself, collecting the positional arguments on
  // the way and answering --help (-h) with `help` and --version with
  // `version` on standard output. False at the end, and after help or
  // version with *exitStatus = kExitOk (else it is left alone).
  bool NextOption(std::vector<std::string>* positional, const char* help, const char* version,
                  int* exitStatus) {
    while (Next()) {
      if (!option_) {
        positional->push_back(arg_);
        continue;
      }
      if (name_ == "--help" || name_ == "-h" || name_ == "--version") {
        std::fputs(name_ == "--version" ? version : help, stdout);
        *exitStatus = kExitOk;
        return false;
      }
      return true;
    }
    return false;
  }

  // The current option's value: after its "=", or else the next argument
  // (consumed). False when there is none.
  bool TakeValue(std::string* value) {
    if (!inlineValue_) {
      if (i_ + 1 >= argc_) return false;
      value_ = argv_[++i_];
      inlineValue_ = true;
    }
    *value = value_;
    return true;
  }

 private:
  int argc_;
  char** argv_;
  int i_ = 0;
  bool optionsEnd_ = false;
  bool option_ = false;
  bool inlineValue_ = false;
  std::string arg_, name_, value_;
};

}  // namespace qsf

#endif  // QSF_TOOLS_COMMAND_LINE_H_
