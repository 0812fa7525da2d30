// Allocation faults for the reliability tests. This program replaces the
// global operator new and delete (every form) with ones that count
// allocations while armed and make the Nth of them fail: the throwing forms
// throw std::bad_alloc, the nothrow forms return nullptr. Disarmed, they are
// plain malloc and free, so the sanitizers still see every block.
#ifndef QSF_RELIABILITY_ALLOC_FAULTS_H_
#define QSF_RELIABILITY_ALLOC_FAULTS_H_

namespace qsf::testing {

// Counts allocations from now on, in every thread; the `failAt`th fails
// (0: none fails, counting only).
void ArmAllocationFaults(long failAt);
// Stops counting. Returns whether the armed failure happened.
bool DisarmAllocationFaults();
// Allocations counted since the last arming.
long AllocationsCounted();
// Blocks allocated minus blocks freed while armed (outside any suspension):
// an operation whose results are all dropped again before disarming must
// leave this where it was.
long LiveAllocations();

// Allocations of this thread are neither counted nor failed while one of
// these lives: for the test's own bookkeeping inside an armed operation.
class SuspendAllocationFaults {
 public:
  SuspendAllocationFaults();
  ~SuspendAllocationFaults();
  SuspendAllocationFaults(const SuspendAllocationFaults&) = delete;
  SuspendAllocationFaults& operator=(const SuspendAllocationFaults&) = delete;
};

}  // namespace qsf::testing

#endif  // QSF_RELIABILITY_ALLOC_FAULTS_H_
