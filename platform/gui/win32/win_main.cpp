// QSF.EXE's entry: a windowed program with no command-line options.
#include "platform/gui/win32/program.h"

#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  return qsf::gui::win32::RunProgram(instance);
}
