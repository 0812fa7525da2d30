// The worker loop at the widths every target has: scalar and two doubles.
#include "engine/ensemble_sums.h"

namespace qsf::ensemble {

template void Ensemble::Work<1>(int worker, bool caller);
template void Ensemble::Work<2>(int worker, bool caller);

}  // namespace qsf::ensemble
