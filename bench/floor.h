// The arithmetic-only bound: the additions every exact method must make for a case,
// register-blocked, at a given vector width, and nothing else:
//   - each distinct tuple's combined values (parts − 1 additions a step)
//     and its day and year sums (two a step), tuples side by side in the
//     lanes, since each tuple's sums run in step order;
//   - every member's step sum and sum of squares, in member order, blocks
//     of steps in registers through all members (the engine's own kernel);
//   - every member's daily and annual values into their sums.
// Inputs come from small pools that stay in cache, so the floor is bound by
// arithmetic, not by memory.
#ifndef QSF_BENCH_FLOOR_H_
#define QSF_BENCH_FLOOR_H_

#include <cstdint>

namespace qsf::bench {

struct FloorShape {
  long members = 0;
  long steps = 0;
  long perDay = 48;
  long perYear = 48 * 365;
  int parts = 4;
  long tuples = 0;  // distinct tuples the case's draws give
};

// Additions the floor makes (products not counted).
double FloorAdditions(const FloorShape& shape);

// The floor's inputs for one shape and vector width (1, 2 or 4; 4 only
// where the CPU has AVX2, else 2), made once so that timing leaves them out.
class Floor {
 public:
  Floor(const FloorShape& shape, int width);
  ~Floor();
  // Runs the floor on `threads` threads. Returns a digest of its sums, so
  // that none of the work can be left out.
  std::uint64_t Run(int threads);

 private:
  struct Data;
  FloorShape shape_;
  int width_;
  Data* data_;
};

}  // namespace qsf::bench

#endif  // QSF_BENCH_FLOOR_H_
