// The framework's resource lookups read the module this program defines.
#include "res/qsf_resources.h"

namespace qsf::gui {

const ModuleResources& Resources() { return res::kModule; }

}  // namespace qsf::gui
