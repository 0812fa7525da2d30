// qsf: the desktop program. It starts straight into the main dialog and
// ends when the dialog closes; it takes no command-line options.
//
// For tests that drive the program from outside and cannot read a window's
// text: when QSF_TEST_MESSAGE_LOG names a file, each message box's text is
// also appended to it as one line ("\n" inside a text written as \n),
// before the box shows. Nothing else depends on it.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/gui/afxwin.h"
#include "platform/gui/fltk/fltk_gui.h"
#include "platform/platform.h"
#include "ui/flux_app.h"

namespace {

class MessageLog final : public qsf::platform::Platform {
 public:
  MessageLog(std::string path, qsf::platform::Platform& shown)
      : path_(std::move(path)), shown_(shown), installed_(this) {}

  void ShowMessage(std::string_view text) override {
    Append(text);
    shown_.ShowMessage(text);
  }
  void WriteStandardOutput(std::string_view text) override { shown_.WriteStandardOutput(text); }
  void BeginWaitCursor() override { shown_.BeginWaitCursor(); }
  void EndWaitCursor() override { shown_.EndWaitCursor(); }
  qsf::platform::IoStatus ReadFile(const std::string& path, std::string* contents) override {
    return shown_.ReadFile(path, contents);
  }
  qsf::platform::IoStatus CreateFile(const std::string& path,
                                     std::unique_ptr<qsf::platform::WritableFile>* file) override {
    return shown_.CreateFile(path, file);
  }

 private:
  void Append(std::string_view text) {
    std::string line;
    for (char c : text) {
      if (c == '\n') {
        line += "\\n";
      } else {
        line += c;
      }
    }
    line += '\n';
    std::FILE* file = std::fopen(path_.c_str(), "ab");
    bool ok = file != nullptr && std::fwrite(line.data(), 1, line.size(), file) == line.size();
    if (file != nullptr && std::fclose(file) != 0) ok = false;
    if (!ok) std::fprintf(stderr, "qsf: cannot append to %s\n", path_.c_str());
  }

  std::string path_;
  qsf::platform::Platform& shown_;
  qsf::platform::ScopedPlatform installed_;
};

}  // namespace

int main(int argc, char** argv) {
  // The framework finds the application object by itself; asking for this
  // one here also links it in from the library.
  if (qsf::AfxGetApp() != &qsf::theApp) return 1;
  const char* logPath = std::getenv("QSF_TEST_MESSAGE_LOG");
  if (logPath == nullptr || *logPath == '\0') return qsf::gui::fltk::RunProgram(argc, argv);

  // As RunProgram, with the log between the program and the boxes.
  std::string module = argc > 0 && argv[0] != nullptr ? argv[0] : "qsf";
  if (std::string::size_type slash = module.rfind('/'); slash != std::string::npos) {
    module = module.substr(slash + 1);
  }
  qsf::gui::fltk::FltkGui gui;
  gui.set_message_title(module);
  MessageLog log(logPath, gui);
  return qsf::AfxWinMain(module);
}
