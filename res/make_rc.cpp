// Writes the Windows resource script of the program from res/.
//   make-rc OUTPUT.rc ICON.ico      (the .ico of icon 128, the only icon)
// Built and run on the build machine by the Windows build.
#include <cstdio>
#include <string>

#include "platform/gui/win32/rc_writer.h"
#include "res/qsf_resources.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: make-rc OUTPUT.rc ICON.ico\n");
    return 2;
  }
  const qsf::gui::win32::IconFile icons[] = {{IDR_MAINFRAME, argv[2]}};
  std::string script;
  std::string error;
  if (!qsf::gui::win32::WriteResourceScript(qsf::res::kModule, icons, &script, &error)) {
    std::fprintf(stderr, "make-rc: %s\n", error.c_str());
    return 1;
  }
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = std::fwrite(script.data(), 1, script.size(), out) == script.size();
  if (std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "make-rc: cannot write %s\n", argv[1]);
    std::remove(argv[1]);
    return 1;
  }
  return 0;
}
