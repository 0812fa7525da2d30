// The Windows resource script of a program's resource tables, for windres:
// dialog templates with their styles, dialog units, captions and fonts, the
// icons from their .ico files, the string table and the version block. Plain
// C++: the program's generator (QSF's: res/make_rc.cpp) runs on the build
// machine.
#ifndef QSF_PLATFORM_GUI_WIN32_RC_WRITER_H_
#define QSF_PLATFORM_GUI_WIN32_RC_WRITER_H_

#include <span>
#include <string>

#include "platform/gui/resource.h"

namespace qsf::gui::win32 {

struct IconFile {
  int id;
  std::string path;  // the .ico with every image of icon `id`
};

// The script, UTF-8 (it says so to windres). False with `error` set when an
// icon has no file or a style bit has no resource-script name.
bool WriteResourceScript(const ModuleResources& module, std::span<const IconFile> iconFiles,
                         std::string* script, std::string* error);

}  // namespace qsf::gui::win32

#endif  // QSF_PLATFORM_GUI_WIN32_RC_WRITER_H_
