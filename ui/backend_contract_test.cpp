// The backend contract suite on the scripted test backend (the unit build).
#include "ui/testing/backend_contract.h"

#include "ui/testing/headless_robot.h"

namespace qsf::testing {
namespace {

INSTANTIATE_TEST_SUITE_P(Scripted, BackendContract, ::testing::Values(HeadlessRobots()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qsf::testing
