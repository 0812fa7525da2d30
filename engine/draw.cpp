/*
 * Holds the one generator behind ProcessDraws.
 */
#include "engine/draw.h"

namespace qsf {

namespace {
// Initialised at compile time, so even another unit's static initialiser finds state 1.
constinit DrawGenerator processDraws(1);
}  // namespace

DrawGenerator& ProcessDraws() { return processDraws; }

int NextDraw() { return ProcessDraws().Next(); }

namespace testing {
void SetDrawState(std::uint32_t state) { ProcessDraws().set_state(state); }
std::uint32_t DrawState() { return ProcessDraws().state(); }
}  // namespace testing

}  // namespace qsf
