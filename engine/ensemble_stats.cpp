#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "engine/ensemble.h"
#include "engine/ensemble_stats.h"
#include "engine/simd.h"

namespace qsf {

void ComputeEnsembleStats(const std::vector<std::vector<double>>& members,
                          std::vector<double>& mean, std::vector<double>& stdev) {
  mean.clear();
  stdev.clear();
  if (members.empty()) return;
  const std::size_t length = members[0].size();
  std::vector<double> s(length, 0.0), q(length, 0.0);
  std::vector<std::int64_t> k(length, 0);
  // Member by member, so each index still sums in member order.
  for (const std::vector<double>& member : members) {
    // A shorter member counts as missing where it has no value.
    const long count = static_cast<long>(std::min(length, member.size()));
    simd::AddMasked<2>(member.data(), s.data(), q.data(), k.data(), count);
  }
  mean.resize(length);
  stdev.resize(length);
  for (std::size_t i = 0; i < length; ++i) FinishStats(k[i], s[i], q[i], mean[i], stdev[i]);
}

}  // namespace qsf
