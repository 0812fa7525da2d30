#include "engine/ensemble_plan.h"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

namespace qsf::ensemble {
namespace {

struct Shape {
  int threads;
  long steps;
  long perDay;
  std::size_t tuples;
  std::size_t rows;
  long members = 100000;
};

Workload WorkOf(const Shape& s) {
  Workload w;
  w.steps = s.steps;
  w.perDay = s.perDay;
  w.perYear = 365 * s.perDay;
  w.tuples = s.tuples;
  w.rows = s.rows;
  w.members = s.members;
  w.levels = static_cast<double>(s.tuples);
  return w;
}

// From one core to many, from a handful of tuples to the most the segment
// cap allows, short series and long.
const Shape kShapes[] = {
    {1, 17520, 48, 600, 20},   {2, 17520, 48, 600, 20},      {4, 17520, 48, 600, 20},
    {15, 17520, 48, 600, 20},  {1, 17520, 48, 14400, 30},    {8, 17520, 48, 14400, 30},
    {15, 175200, 48, 625, 20}, {3, 8760, 24, 90000, 900},    {64, 17520, 48, 2, 4},
    {1, 1, 24, 1, 1},          {5, 47, 24, 1000, 10},        {256, 100, 48, 20000, 1200},
    {2, 17521, 24, 1, 8},      {15, 17520, 48, 200000, 800},
};

// Whatever the shape: the pieces cover the segment, chunks are whole cache
// lines, every day and year end a segment can hold has an item, and the
// buffers stay within their caps unless the segment is at its floor.
TEST(EnsemblePlan, PiecesCoverTheSeriesWithinTheMemoryCaps) {
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(std::to_string(s.threads) + " threads, " + std::to_string(s.steps) + " steps, " +
                 std::to_string(s.tuples) + " tuples");
    const long D = s.perDay, Y = 365 * s.perDay;
    const Plan plan = MakePlan(s.threads, WorkOf(s));
    EXPECT_GE(plan.threads, 1);
    EXPECT_LE(plan.threads, s.threads);
    EXPECT_GE(plan.segment, std::min(s.steps, 64L));
    EXPECT_LE(plan.segment, std::max(s.steps, 1L));
    EXPECT_EQ(plan.chunk % 8, 0);
    EXPECT_GE(plan.chunk, 16);
    EXPECT_LE(plan.chunk, 128);
    EXPECT_GE(static_cast<long>(plan.chunks) * plan.chunk, plan.segment);
    EXPECT_LT(static_cast<long>(plan.chunks - 1) * plan.chunk, plan.segment);
    // A segment of L steps holds at most L / D + 1 day ends.
    EXPECT_GE(plan.maxDays, plan.segment / D + 1);
    EXPECT_GE(plan.maxYears, plan.segment / Y + 1);
    EXPECT_GE(plan.tupleItems, 1);
    EXPECT_LE(static_cast<std::size_t>(plan.tupleItems), (s.tuples + kGroup - 1) / kGroup);
    const double mb = 1024.0 * 1024;
    if (plan.localRows) {
      EXPECT_GT(plan.threads, 2);
      EXPECT_LE(8.0 * static_cast<double>(s.tuples * plan.chunkStride()), 1 * mb);
      // A segment's class rows and per-step sums take half a megabyte, or
      // what 16 chunks per thread need, however long the series (up to half
      // again, where the series is cut into segments of one length).
      const double u = static_cast<double>(s.tuples);
      const double perStep = 8.0 * (static_cast<double>(s.rows) + 5 + u / D + u / Y);
      const double least = std::max(0.5 * mb / perStep, 16.0 * 64 * plan.threads);
      EXPECT_LE(static_cast<double>(plan.segment), 1.5 * least + 64);
    } else if (plan.segment > 64) {
      // 8 MB, or up to 32 MB where that gives every thread four chunks.
      const double bytes =
          8.0 * static_cast<double>(plan.segment) * static_cast<double>(s.tuples + s.rows);
      EXPECT_LE(bytes, plan.segment <= 64L * plan.threads ? 32 * mb : 8 * mb);
    }
  }
}

// Offered more threads, a plan never uses fewer; small runs stay on one.
TEST(EnsemblePlan, ThreadsUsedGrowWithThreadsOfferedUpToWhatTheWorkKeepsBusy) {
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(std::to_string(s.steps) + " steps, " + std::to_string(s.tuples) + " tuples, " +
                 std::to_string(s.members) + " members");
    int before = 0;
    for (int threads = 1; threads <= 64; ++threads) {
      const int used = MakePlan(threads, WorkOf(s)).threads;
      EXPECT_GE(used, before) << threads << " threads offered";
      before = used;
    }
  }
  // The count a plan settles on holds on the plan it gives: offered just
  // that many, it keeps them all (a year of 3000 members once chose two
  // threads from the shape of a plan for more, then ran a two-thread plan
  // that offered two on its own would not take).
  for (Shape s : kShapes) {
    for (long members : {1000L, 3000L, s.members}) {
      s.members = members;
      for (bool automatic : {false, true}) {
        const int used = MakePlan(64, WorkOf(s), false, automatic).threads;
        EXPECT_EQ(MakePlan(used, WorkOf(s)).threads, used)
            << s.steps << " steps, " << s.tuples << " tuples, " << members << " members";
      }
    }
  }
  EXPECT_EQ(MakePlan(15, WorkOf({15, 480, 48, 5, 20, 10})).threads, 1);
  EXPECT_EQ(MakePlan(15, WorkOf({15, 17520, 48, 625, 20, 100000})).threads, 15);
  // Threads the run chose itself must each have much more to do: a one-year
  // run of 1000 members stays on one, one of 100000 takes them all.
  EXPECT_EQ(MakePlan(15, WorkOf({15, 17520, 48, 500, 20, 1000}), false, true).threads, 1);
  EXPECT_EQ(MakePlan(15, WorkOf({15, 17520, 48, 625, 20, 100000}), false, true).threads, 15);
  // Helpers started before the draws are known: what the members' sums
  // keep busy.
  EXPECT_EQ(ThreadsForRun(1, 1000, 17520), 1);
  EXPECT_EQ(ThreadsForRun(0, 1000, 480), 1);
  EXPECT_GT(ThreadsForRun(8, 1000, 17520), 1);
  EXPECT_LT(ThreadsForRun(8, 1000, 17520), 8);
  EXPECT_LE(ThreadsForRun(0, 1000, 17520), ChooseThreads(0, 1000));
  EXPECT_EQ(ThreadsForRun(4, 100000, 17520), 4);
  // Too short for threads: one, without asking the system for its CPUs.
  EXPECT_EQ(ChooseThreads(0, 1000, 17520), 1);
  EXPECT_EQ(ChooseThreads(0, 100000, 17520), ChooseThreads(0, 100000));
  EXPECT_EQ(ChooseThreads(3, 10), 3);  // asked for: offered as asked
  EXPECT_EQ(ChooseThreads(1000, 100000), 256);
  EXPECT_EQ(ChooseThreads(0, 10), 1);  // few members: one thread
  EXPECT_GE(ChooseThreads(0, 100000), 1);
}

// A series of two years or more is cut into whole years, the last piece
// taking the rest, each planned for its own steps; one of less is one
// piece. The threads a run starts never fall as more are offered.
TEST(EnsemblePlan, SeveralYearsAreCutIntoWholeYears) {
  struct Series {
    long years, extra, members;
  };
  const long Y = 365 * 48;
  for (const Series& s : {Series{10, 0, 1000}, Series{3, 100, 20}, Series{30, 47, 1000},
                          Series{2, 1, 100000}, Series{1, Y - 1, 1000}}) {
    SCOPED_TRACE(std::to_string(s.years) + " years and " + std::to_string(s.extra) + " steps");
    Workload w = WorkOf({1, s.years * Y + s.extra, 48, 500, 20, s.members});
    int before = 0;
    for (int threads = 1; threads <= 16; ++threads) {
      for (bool exact : {false, true}) {
        const PiecePlan p = MakePiecePlan(threads, w, exact);
        const long pieces = s.years < 2 ? 1 : s.years;
        ASSERT_EQ(static_cast<long>(p.plans.size()), pieces);
        EXPECT_EQ(p.length, pieces == 1 ? w.steps : Y);
        EXPECT_LE(p.threads, threads);
        if (exact) {
          EXPECT_EQ(p.threads, threads);
        } else {
          EXPECT_GE(p.threads, before) << threads << " threads offered";
          before = p.threads;
        }
        for (long i = 0; i < pieces; ++i) {
          const long steps = i + 1 == pieces ? w.steps - i * p.length : p.length;
          EXPECT_GE(p.plans[i].threads, 1);
          EXPECT_LE(p.plans[i].threads, p.threads);
          EXPECT_LE(p.plans[i].segment, steps);
          EXPECT_GE(static_cast<long>(p.plans[i].chunks) * p.plans[i].chunk, p.plans[i].segment);
        }
      }
    }
  }
}

}  // namespace
}  // namespace qsf::ensemble
