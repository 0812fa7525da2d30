// The module of the framework's own tests: one 2 x 2 icon, id 128, and
// nothing else. QSF's resources are not linked here: the framework must
// work with whatever module its program defines.
#include "platform/gui/resource.h"

namespace qsf::gui {
namespace {
constexpr std::string_view kRows[] = {"0f", "f."};
constexpr IconImage kImages[] = {{2, 2, kRows}};
constexpr IconResource kIcons[] = {{128, {0x000000, 0xFFFFFF}, kImages}};
constexpr ModuleResources kModule = {{}, kIcons, {}, nullptr};
}  // namespace

const ModuleResources& Resources() { return kModule; }

}  // namespace qsf::gui
