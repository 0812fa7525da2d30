// The backend contract suite on Win32, under wine with a display (label
// wine); without a display it skips.
#include "ui/testing/backend_contract.h"

#include "ui/win32/win32_robot.h"

namespace qsf::testing {
namespace {

INSTANTIATE_TEST_SUITE_P(Win32, BackendContract, ::testing::Values(Win32Robots()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qsf::testing
