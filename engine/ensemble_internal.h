// The streaming ensemble's working state, shared by its scheduler
// (ensemble.cpp) and its phases (ensemble_rows.h, ensemble_sums.h, built once
// per vector width).
//
// Glossary
//   member   one bootstrap draw: a set per taking-part class.
//   part     a taking-part class, in class order; `parts` of them.
//   row      one drawn (part, set): the set's G × the part's fraction over
//            the segment's steps. Rows are numbered in tuple order.
//   tuple    a distinct combination of drawn sets. Members with the same
//            tuple have the same series, so each tuple's combined values and
//            day and year sums are made once. Tuples are sorted by their
//            draws, so neighbours share the longest prefix of partial sums.
//   segment  the steps processed together; each runs phases A, B, C.
//   chunk    a piece of a segment's steps: the item of phases A and C and
//            the unit of the missing-value flags.
//   gap      a step where the flux gives every set a missing G (X or a
//            stencil end missing): kept once for all rows.
//   odd      a step outside the gaps where one set's G equals the marker.
//   item     a numbered piece of work; threads take items in number order
//            and an item waits only for the items of the phases before it.
//   W        doubles per vector operation: 1 (scalar), 2 (SSE2), 4 (AVX2).
#ifndef QSF_ENGINE_ENSEMBLE_INTERNAL_H_
#define QSF_ENGINE_ENSEMBLE_INTERNAL_H_

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "engine/ensemble.h"
#include "engine/ensemble_plan.h"
#include "engine/qsf.h"

namespace qsf::ensemble {

// Asks for 2 MB pages for [p, p + bytes) where the system has them.
void AdviseHugePages(void* p, std::size_t bytes);

// A buffer left uninitialised, on cache-line boundaries. Pages that are
// never written are never touched (most of the sparse odd rows never are),
// and pieces that different threads write at once share no cache line as
// long as they are whole lines.
template <typename T>
class Buffer {
 public:
  void Allocate(std::size_t n) {
    data_.reset(static_cast<T*>(::operator new[](n * sizeof(T), std::align_val_t{64})));
  }
  // For a large buffer read at random places all over (the tuple values
  // phase C reads member by member): on 2 MB pages where the system offers
  // them on request, so that the reads do not miss the address cache.
  void AllocateLarge(std::size_t n) {
    constexpr std::size_t kHuge = std::size_t{2} << 20;
    const std::size_t bytes = n * sizeof(T);
    if (bytes < 2 * kHuge) return Allocate(n);
    const std::size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
    data_.reset(static_cast<T*>(::operator new[](rounded, std::align_val_t{64})));
    AdviseHugePages(data_.get(), rounded);
  }
  void Reset() { data_.reset(); }
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  T& operator[](std::size_t i) { return data_.get()[i]; }
  const T& operator[](std::size_t i) const { return data_.get()[i]; }

 private:
  struct Free {
    void operator()(T* p) const { ::operator delete[](p, std::align_val_t{64}); }
  };
  std::unique_ptr<T, Free> data_;
};

// The kernel widths built into this program that the CPU can run.
bool WidthAvailable(int width);
// The widest available width, or `requested` if it is available.
int ChooseWidth(int requested);

// The distinct tuples of a run's draws and the rows they use: numbered
// once, read by every piece of the run.
struct Tuples {
  std::vector<std::int32_t> tupleRow;     // tuples × parts: the row of each part's set
  std::vector<std::int32_t> memberTuple;  // members
  std::size_t tuples = 0;
  std::vector<CoefficientSet> rowSet;  // rows
  std::vector<double> rowFraction;     // rows
  std::size_t rows = 0;
  double levels = 0;  // see Workload::levels
  // Where the tuples are more than kMaxTileRows, members read the tile of
  // their tuple's prefix, the combined values of its first prefixParts
  // classes, and add the rows of the others themselves, in class order:
  // the same additions as the tuple's own values.
  int prefixParts = 0;  // parts: no prefixes, members read their tuple's values
  std::size_t prefixes = 0;
  std::vector<std::int32_t> tuplePrefix;   // tuples
  std::vector<std::int32_t> prefixRow;     // prefixes × prefixParts: the rows of each prefix
  std::vector<std::int32_t> memberPrefix;  // members
  std::vector<std::int32_t> memberRest;    // members × (parts − prefixParts): rows
};

// `draws` holds members × parts set indices, member by member.
Tuples NumberTuples(const std::vector<double>& fractions,
                    const std::vector<const std::vector<CoefficientSet>*>& lists,
                    const std::vector<std::int32_t>& draws, long members);

class Ensemble;

// What the pieces of one run share besides the tuples: the progress
// reports, made on the calling thread, and the stop once a report throws.
class RunControl {
 public:
  RunControl(const EnsembleOptions& options, long members) : options_(options), members_(members) {}
  void SetPieces(const std::vector<Ensemble*>& pieces) { pieces_ = pieces; }
  void Report(bool final);
  bool Stopping() const { return stopping_.load(std::memory_order_relaxed); }
  void RethrowIfStopped() const {
    if (error_) std::rethrow_exception(error_);
  }

 private:
  const EnsembleOptions& options_;
  const long members_;
  std::vector<Ensemble*> pieces_;
  long reported_ = 0;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
  std::exception_ptr error_;
  // Set once the progress callback has thrown: no thread takes another
  // item. Items already taken finish, so no thread waits for one that
  // nobody will do.
  std::atomic<bool> stopping_{false};
};

// One piece of a run: steps [first, end) of the series, whole years but
// for the series' last steps, so that no day or year sum runs from one
// piece into the next. A piece has its own plan, buffers and items; the
// threads that work on it take its items in turn.
class Ensemble {
 public:
  Ensemble(const RunSettings& settings, const ForcingSeries& forcing, const Tuples& tuples,
           int parts, long members, long first, long end, const Plan& plan, RunControl& control,
           ResultSeries& results);

  // The piece's buffers, made by the thread that starts it and given back
  // by the one that finishes its last item.
  void Prepare();
  // The worker number of the thread that starts the piece (and then
  // prepares it); whether one more thread can work on it (its buffers are
  // made, it has items to hand out and its plan room for another); then
  // Join gives that thread's worker number (else -1).
  int Start();
  bool Open() const;
  int Join();
  // Started, its buffers not yet made, and room for another thread.
  bool Preparing() const;
  std::int64_t ItemsLeft() const {
    return total_ - std::min(total_, nextItem_.load(std::memory_order_relaxed));
  }
  std::int64_t ItemsDone() const { return doneItems_.load(std::memory_order_acquire); }
  std::int64_t ItemsTotal() const { return total_; }

  // One worker's loop over the piece's items, built per vector width; the
  // calling thread (`caller`) reports the progress between items.
  template <int W>
  void Work(int worker, bool caller);

 private:
  void Release();
  void WaitUntilDone(std::int64_t items);
  void ItemDone();

  // Phase A: one chunk of every row, and the chunk's gaps.
  template <int W>
  void ClassRowsItem(int chunk, long t0, long len);
  // Phase B: one range of tuples, their combined values and day and year
  // sums.
  template <int W>
  void TupleItem(int worker, int item, long t0, long len);
  template <int W>
  void TupleRows(std::size_t rangeStart, std::size_t first, std::size_t last, long c0, long c1,
                 long len, double* out, std::size_t outStride, long colBase, double* scratch);
  // Steps [c0, c1) of every prefix's values, prefix q's at out + q·outStride.
  template <int W>
  void PrefixRows(long c0, long c1, double* out, std::size_t outStride, double* scratch);
  // Steps [c0, c1) of the combined values at dst (dst[0]: step c0) of the
  // tuple with `rows`: +0 at the gaps, the marker where a class's G is.
  // `marked` lists the chunks of [c0, c1) that hold a gap or an odd step
  // (MarkedChunks), the only ones that can need marking.
  template <int W>
  void MarkMissing(const std::int32_t* rows, long c0, long c1, long len, double* dst,
                   const std::int32_t* marked, int markedCount) const;
  // At most kMaxMarked chunks: [c0, c1) is a block of steps or one chunk.
  static constexpr int kMaxMarked = static_cast<int>(kBlock / 8 + 2);
  int MarkedChunks(long c0, long c1, std::int32_t* out) const {
    int count = 0;
    for (int ch = static_cast<int>(c0 / plan_.chunk); ch * plan_.chunk < c1; ++ch) {
      if (chunkHasOdd_[ch] != 0 || chunkHasGap_[ch] != 0) out[count++] = ch;
    }
    return count;
  }
  template <int W>
  void TupleGroupSums(std::size_t base, int count, long t0, long c0, long c1, const double* rows,
                      std::size_t rowStride, long colBase);
  // Phase C: every member over one chunk of steps, or over one day or year.
  template <int W>
  void StepStatsItem(int worker, int chunk, long t0, long len);
  template <int W>
  void ReduceItem(const std::vector<double>& values, long lanes, long group, long first, long count,
                  std::vector<double>& mean, std::vector<double>& stdev);
  // Where tuple u's value of the segment's `local`-th day (or year) goes;
  // the next tuple's is `lanes` further on.
  double* PeriodSlot(std::vector<double>& values, long lanes, long local, std::size_t u) {
    const std::size_t group = static_cast<std::size_t>(local / lanes);
    return values.data() + (group * tuples_ + u) * lanes + static_cast<std::size_t>(local % lanes);
  }

  const double* Row(std::int32_t row) const {
    return rowValues_.data() + static_cast<std::size_t>(row) * rowStride_;
  }
  double* PartialSums(int worker) {
    return partialSums_.data() + static_cast<std::size_t>(worker) * parts_ * scratchStride_;
  }

  // --- The run's inputs and the tuples ---
  const std::vector<double>& flux_;
  const long steps_;  // of the whole series
  const long stepsPerDay_, stepsPerYear_;
  const int halfWidth_;
  const int parts_;
  const long members_;
  const std::vector<std::int32_t>& tupleRow_;
  const std::vector<std::int32_t>& memberTuple_;
  const std::size_t tuples_;
  const std::vector<CoefficientSet>& rowSet_;
  const std::vector<double>& rowFraction_;
  const std::size_t rows_;
  const int prefixParts_;
  const std::size_t prefixes_;
  const std::vector<std::int32_t>& tuplePrefix_;
  const std::vector<std::int32_t>& prefixRow_;
  const std::vector<std::int32_t>& memberPrefix_;
  const std::vector<std::int32_t>& memberRest_;
  const long first_, end_;  // the piece's steps
  bool Composed() const { return prefixParts_ < parts_; }

  // --- The plan and buffer shapes ---
  const Plan plan_;
  const long segments_;
  const std::int64_t total_;   // items
  std::size_t rowStride_ = 0;  // doubles per segment-long row, at least plan_.segment
  // Doubles per level of the partial sums: one block of steps or one chunk.
  std::size_t scratchStride_ = 0;
  ResultSeries* const results_;
  RunControl& control_;

  // --- Phase A writes, per segment ---
  Buffer<double> rate_;                    // rowStride: the stencil rate per step
  Buffer<std::int64_t> gap_;               // rowStride: all ones at a gap
  std::vector<std::uint8_t> chunkHasGap_;  // chunks
  std::vector<std::uint8_t> chunkHasOdd_;  // chunks: an odd step in some row
  // Per chunk, the runs of steps between gaps: (begin, end) pairs, counted
  // from the chunk's first step.
  std::vector<std::int32_t> gapRuns_;      // chunks × (chunk + 2)
  std::vector<std::int32_t> gapRunCount_;  // chunks
  Buffer<double> rowValues_;               // rows × rowStride: G × fraction
  // All ones at an odd step; written only for the chunks flagged in
  // rowChunkOdd_.
  Buffer<std::int64_t> oddSteps_;          // rows × rowStride
  std::vector<std::uint8_t> rowChunkOdd_;  // rows × chunks

  // --- Phase B writes ---
  // Combined step values. On the shared path they are made once per segment
  // into tupleValues_, tuples × rowStride. On the local path every worker
  // makes what it needs in its own buffers, so that no core fetches another
  // core's rows: a group's rows for the day and year sums (groupValues_),
  // and all tuples' rows over one chunk for the step statistics
  // (chunkValues_, written in phase C).
  // With prefixes, no one keeps the tuples' values over a segment:
  // phase B makes them group by group (groupValues_), and each phase C
  // item makes all prefixes' values over its chunk in its worker's
  // chunkValues_ (prefixes × chunkStride): a few additions per prefix
  // instead of reading a tile that other cores wrote.
  Buffer<double> tupleValues_;
  Buffer<double> groupValues_;  // workers × kGroup × kGroupStride
  Buffer<double> chunkValues_;  // workers × (tuples or prefixes) × chunkStride
  // Per tuple and chunk: no missing value except at the gaps.
  std::vector<std::uint8_t> tupleChunkClean_;  // tuples × chunks
  // The means of the days ending in this segment, in groups of
  // plan_.dayLanes() days, tuple by tuple within a group (so
  // that a member's days of a group are side by side), and of the years.
  std::vector<double> dayValue_;   // dayItems × tuples × dayLanes
  std::vector<double> yearValue_;  // yearItems × tuples × yearLanes
  Buffer<double> partialSums_;     // workers × parts × scratchStride (scratch)
  // Carried from segment to segment.
  std::vector<double> daySum_, yearSum_;            // tuples
  std::vector<std::int64_t> dayCount_, yearCount_;  // tuples

  // --- Phase C writes (besides the results) ---
  Buffer<double> stepSum_, stepSquares_;  // rowStride
  Buffer<std::int64_t> stepCount_;        // rowStride

  // --- The schedule ---
  alignas(64) std::atomic<std::int64_t> nextItem_{0};
  alignas(64) std::atomic<std::int64_t> doneItems_{0};
  // Threads that gave up spinning wait here; doneItems_ is counted before
  // sleepers_ is read, and sleepers_ before doneItems_, so no wake-up is
  // missed.
  alignas(64) std::atomic<int> sleepers_{0};
  std::mutex sleepMutex_;
  std::condition_variable wake_;
  int joined_ = 0;                  // worker numbers handed out
  std::atomic<bool> ready_{false};  // Prepare is done
};

// Runs the ensemble of `tuples` over the whole series into `results`, on
// at most `threads` threads, in pieces of whole years.
void RunPieces(const RunSettings& settings, const ForcingSeries& forcing, const Tuples& tuples,
               int parts, long members, int threads, const EnsembleOptions& options,
               ResultSeries& results);

}  // namespace qsf::ensemble

#endif  // QSF_ENGINE_ENSEMBLE_INTERNAL_H_
