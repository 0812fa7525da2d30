// The program's pseudo-random source and the rule by which a member draws a
// coefficient set.
#ifndef QSF_ENGINE_DRAW_H_
#define QSF_ENGINE_DRAW_H_

#include <cstddef>
#include <cstdint>

namespace qsf {

// state' = state·214013 + 2531011 (mod 2^32), returning (state' >> 16) &
// 0x7FFF, a value from 0 to 32767. A run that is handed its own generator
// draws from it alone, so runs side by side (sites, library callers) do not
// disturb one another or the program's sequence.
class DrawGenerator {
 public:
  constexpr explicit DrawGenerator(std::uint32_t state = 1) : state_(state) {}

  int Next() {
    state_ = state_ * 214013u + 2531011u;
    return static_cast<int>((state_ >> 16) & 0x7FFF);
  }

  std::uint32_t state() const { return state_; }
  void set_state(std::uint32_t state) { state_ = state; }

 private:
  std::uint32_t state_;
};

// The process-wide generator the programs draw from: state 1 at program
// start, never reseeded, so later runs continue the sequence. Not guarded:
// runs that share it must not overlap.
DrawGenerator& ProcessDraws();

// The draw rule: the index of the set a taking-part class uses, from a list
// of `listSize` (> 0) sets. One call per member and taking-part class, in
// member order and then class order.
inline std::size_t DrawIndex(DrawGenerator& draws, std::size_t listSize) {
  return static_cast<std::size_t>(draws.Next()) % listSize;
}

// ProcessDraws().Next().
int NextDraw();

// Test access to the process-wide state.
namespace testing {
void SetDrawState(std::uint32_t state);
std::uint32_t DrawState();
}  // namespace testing

}  // namespace qsf

#endif  // QSF_ENGINE_DRAW_H_
