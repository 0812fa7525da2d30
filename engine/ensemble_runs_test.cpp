#include "engine/ensemble.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/ensemble_test_support.h"
#include "engine/testing/literal_ensemble.h"

namespace qsf {
namespace {

using namespace ensemble_test;
using LC = LandCoverClass;

// A second run continues the draws, so it differs from the first, and both
// engines still agree run for run.
TEST(Ensemble, SecondRunContinuesTheDraws) {
  const Case c = {"", 480, 1, 0, 300, {4, 0, 0, 0, 4, 4, 4, 0}, kDefault};
  const Built b = Build(c, 7);
  testing::SetDrawState(1);
  ResultSeries literal1, literal2, engine1, engine2;
  testing::LiteralRunEnsemble(b.settings, b.library, b.forcing, literal1);
  testing::LiteralRunEnsemble(b.settings, b.library, b.forcing, literal2);
  testing::SetDrawState(1);
  EnsembleOptions options;
  options.threads = 2;
  options.exactThreads = true;
  RunEnsemble(b.settings, b.library, b.forcing, engine1, options);
  options.threads = 1;
  RunEnsemble(b.settings, b.library, b.forcing, engine2, options);
  EXPECT_TRUE(SameResults(literal1, engine1));
  EXPECT_TRUE(SameResults(literal2, engine2));
  EXPECT_FALSE(SameSeries("stepMean", engine1.stepMean, engine2.stepMean));
}

// A run handed its own generator draws from it alone: the process-wide
// sequence stays where it was, and the run is the one the process-wide
// generator gives from the same state.
TEST(Ensemble, OwnGeneratorLeavesTheProcessSequenceAlone) {
  const Case c = {"", 480, 1, 0, 300, {4, 0, 0, 0, 4, 4, 4, 0}, kDefault};
  const Built b = Build(c, 11);
  testing::SetDrawState(1);
  ResultSeries shared;
  RunEnsemble(b.settings, b.library, b.forcing, shared);
  const std::uint32_t sharedAfter = testing::DrawState();

  testing::SetDrawState(77);
  DrawGenerator own(1), literalOwn(1);
  EnsembleOptions options;
  options.draws = &own;
  ResultSeries mine, literal;
  RunEnsemble(b.settings, b.library, b.forcing, mine, options);
  testing::LiteralRunEnsemble(b.settings, b.library, b.forcing, literal, &literalOwn);
  EXPECT_EQ(testing::DrawState(), 77u);
  EXPECT_EQ(own.state(), sharedAfter);
  EXPECT_EQ(literalOwn.state(), sharedAfter);
  EXPECT_TRUE(SameResults(shared, mine));
  EXPECT_TRUE(SameResults(shared, literal));
}

TEST(NextDraw, KnownSequenceFromStateOne) {
  // state' = state·214013 + 2531011 mod 2^32, output (state' >> 16) & 0x7FFF:
  // from 1, the first state is 2745024 = 41·65536 + 57408, so 41.
  const int expected[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464};
  testing::SetDrawState(1);
  NextDraw();
  EXPECT_EQ(testing::DrawState(), 2745024u);
  testing::SetDrawState(1);
  for (int e : expected) EXPECT_EQ(NextDraw(), e);
  // The output keeps 15 bits of the high half only.
  testing::SetDrawState(0xFFFFFFFFu);
  EXPECT_EQ(NextDraw(), static_cast<int>(((0xFFFFFFFFu * 214013u + 2531011u) >> 16) & 0x7FFF));
  // The draw rule is the draw modulo the list's size.
  DrawGenerator g(1);
  EXPECT_EQ(DrawIndex(g, 7), 41u % 7);
  EXPECT_EQ(DrawIndex(g, 1000), 18467u % 1000);
  EXPECT_EQ(g.state(), 2745024u * 214013u + 2531011u);
}

TEST(Ensemble, NoTakingPartClassGivesEmptyResultsAndNoDraws) {
  RunSettings settings;  // VEG, PAVE, BLD, SOIL take part if they have sets
  ParameterLibrary library;
  library.list(LC::TREE) = {{1, 0, 0}};   // needs detailed vegetation
  library.list(LC::WATER) = {{1, 0, 0}};  // fraction 0
  ForcingSeries forcing;
  forcing.flux.assign(17520, 10.0);
  ResultSeries results;
  results.dailyMean = {1};
  testing::SetDrawState(99);
  RunEnsemble(settings, library, forcing, results);
  EXPECT_EQ(testing::DrawState(), 99u);
  EXPECT_TRUE(results.stepMean.empty() && results.stepStdev.empty());
  EXPECT_TRUE(results.dailyMean.empty() && results.dailyStdev.empty());
  EXPECT_TRUE(results.annualMean.empty() && results.annualStdev.empty());
}

// One draw per member per taking-part class, even with nothing to compute.
TEST(Ensemble, DrawsAreMadeEvenForAnEmptyForcingSeries) {
  RunSettings settings;
  settings.bootstrapCount = 7;
  ParameterLibrary library;
  library.list(LC::PAVE) = {{1, 0, 0}, {2, 0, 0}};
  library.list(LC::BLD) = {{1, 0, 0}};
  ForcingSeries forcing;
  testing::SetDrawState(5);
  for (int i = 0; i < 14; ++i) NextDraw();
  const std::uint32_t after = testing::DrawState();
  testing::SetDrawState(5);
  ResultSeries results;
  RunEnsemble(settings, library, forcing, results);
  EXPECT_EQ(testing::DrawState(), after);
  EXPECT_TRUE(results.stepMean.empty());
}

// Detailed vegetation with one TREE set: every member takes TREE set 0 and
// VEG's five sets play no part, not even in the draws; with one set in every
// taking-part class the members agree, so the spread is 0 or a rounding
// residue, never a not-a-number.
TEST(Ensemble, SingleSetPerClassGivesNoSpread) {
  RunSettings settings;
  settings.detailedVegetation = 1;
  settings.fraction = {0, 0.11, 0, 0, 0.22, 0.62, 0.05, 0};
  settings.bootstrapCount = 50;
  ParameterLibrary library;
  library.list(LC::TREE) = {{0.3, 0.1, 2}};
  library.list(LC::PAVE) = {{0.5, 0.2, -1}};
  library.list(LC::BLD) = {{0.1, 0.3, 0.7}};
  library.list(LC::SOIL) = {{0.2, 0, 0}};
  ForcingSeries forcing;
  for (int t = 0; t < 96; ++t) forcing.flux.push_back(0.1 * t + 0.3);

  testing::SetDrawState(1);
  ResultSeries withoutVeg;
  RunEnsemble(settings, library, forcing, withoutVeg);
  const std::uint32_t after = testing::DrawState();
  library.list(LC::VEG) = {{9, 9, 9}, {8, 8, 8}, {7, 7, 7}, {6, 6, 6}, {5, 5, 5}};
  testing::SetDrawState(1);
  ResultSeries results;
  RunEnsemble(settings, library, forcing, results);
  EXPECT_EQ(testing::DrawState(), after);
  EXPECT_TRUE(SameResults(withoutVeg, results));

  ASSERT_EQ(results.dailyMean.size(), 2u);
  for (double sd : results.stepStdev) {
    EXPECT_FALSE(std::isnan(sd));
    EXPECT_GE(sd, 0);
    EXPECT_LT(sd, 1e-6);
  }
}

TEST(Ensemble, DayAndYearEnds) {
  RunSettings settings;
  settings.runPerDayChoice = 0;  // 24 a day
  settings.bootstrapCount = 3;
  settings.fraction = {0, 0, 0, 0, 1, 0, 0, 0};
  ParameterLibrary library;
  library.list(LC::PAVE) = {{1, 0, 0}};  // G = X
  ForcingSeries forcing;
  for (int t = 0; t < 47; ++t) forcing.flux.push_back(t < 24 ? 2.0 : 5.0);
  forcing.flux[3] = M;  // the first day averages its other steps only
  ResultSeries results;
  RunEnsemble(settings, library, forcing, results);
  EXPECT_EQ(results.stepMean.size(), 47u);
  EXPECT_EQ(results.dailyMean, std::vector<double>{2.0});  // steps 24–46 give no day
  EXPECT_EQ(results.dailyStdev, std::vector<double>{0.0});
  EXPECT_TRUE(results.annualMean.empty());
  EXPECT_EQ(results.stepMean[3], M);
  EXPECT_EQ(results.stepStdev[3], M);

  // An all-missing day has a missing daily mean; a full year gives one value.
  forcing.flux.assign(24 * 365 + 30, 4.0);
  for (int t = 48; t < 72; ++t) forcing.flux[t] = M;
  RunEnsemble(settings, library, forcing, results);
  ASSERT_EQ(results.dailyMean.size(), 366u);
  EXPECT_EQ(results.dailyMean[1], 4.0);
  EXPECT_EQ(results.dailyMean[2], M);
  EXPECT_EQ(results.dailyStdev[2], M);
  EXPECT_EQ(results.annualMean, std::vector<double>{4.0});
}

TEST(Ensemble, ProgressIsReportedOnTheCallingThread) {
  const Case c = {"", 8760, 1, 0, 40, {3, 0, 0, 0, 3, 3, 3, 0}, kDefault};
  const Built b = Build(c, 3);
  const std::thread::id caller = std::this_thread::get_id();
  for (int threads : {1, 2}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    std::vector<int> done;
    bool elsewhere = false;
    EnsembleOptions options;
    options.threads = threads;
    options.exactThreads = true;
    options.progress = [&](int d, int total) {
      if (std::this_thread::get_id() != caller) elsewhere = true;
      EXPECT_EQ(total, 40);
      done.push_back(d);
    };
    ResultSeries results;
    RunEnsemble(b.settings, b.library, b.forcing, results, options);
    EXPECT_FALSE(elsewhere);
    // Alone, the calling thread reports along the way; with a helper on a
    // busy machine the helper may do every item, leaving only the end.
    ASSERT_GE(done.size(), threads == 1 ? 2u : 1u);
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
    EXPECT_EQ(done.back(), 40);
  }
}

// The callback's exception leaves the run once every thread has stopped,
// and the next run works as usual.
TEST(Ensemble, ProgressThatThrowsEndsTheRun) {
  const Case c = {"", 8760, 1, 0, 40, {3, 0, 0, 0, 3, 3, 3, 0}, kDefault};
  const Built b = Build(c, 4);
  EnsembleOptions options;
  options.threads = 3;
  options.exactThreads = true;
  int calls = 0;
  options.progress = [&](int, int) {
    ++calls;
    throw std::runtime_error("stop");
  };
  ResultSeries results;
  EXPECT_THROW(RunEnsemble(b.settings, b.library, b.forcing, results, options), std::runtime_error);
  EXPECT_EQ(calls, 1);
  testing::SetDrawState(8);
  ResultSeries expected;
  testing::LiteralRunEnsemble(b.settings, b.library, b.forcing, expected);
  testing::SetDrawState(8);
  options.progress = nullptr;
  RunEnsemble(b.settings, b.library, b.forcing, results, options);
  EXPECT_TRUE(SameResults(expected, results));
}

// A callback that throws at once stops a run of many segments before its
// end: the last step is never computed (the results start as the marker).
TEST(Ensemble, ProgressThatThrowsStopsTheRunEarly) {
  const Case c = {"", 8760 * 20, 1, 0, 2000, {3, 0, 0, 0, 3, 3, 3, 0}, kDefault};
  const Built b = Build(c, 5);
  for (int threads : {1, 2}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    EnsembleOptions options;
    options.threads = threads;
    options.progress = [](int, int) { throw std::runtime_error("stop"); };
    ResultSeries results;
    EXPECT_THROW(RunEnsemble(b.settings, b.library, b.forcing, results, options),
                 std::runtime_error);
    ASSERT_EQ(results.stepMean.size(), b.forcing.flux.size());
    EXPECT_EQ(results.stepMean.back(), M);
    EXPECT_EQ(results.annualMean.back(), M);
  }
}

// Helpers started ahead serve run after run with the bits of a run that
// starts its own threads, and a run offered fewer threads than they are
// takes only as many.
TEST(EnsembleHelpers, RunsOnHelpersStartedAheadKeepTheBits) {
  const Case c = {"", 8760 * 2 + 5, 1, 0, 300, {4, 0, 0, 0, 4, 4, 4, 0}, kDefault};
  const Built b = Build(c, 21);
  EnsembleHelpers helpers(3);
  for (int threads : {0, 2, 4}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    testing::SetDrawState(5);
    ResultSeries expected, actual;
    testing::LiteralRunEnsemble(b.settings, b.library, b.forcing, expected);
    testing::SetDrawState(5);
    EnsembleOptions options;
    options.threads = threads;
    options.exactThreads = threads > 0;
    options.helpers = &helpers;
    RunEnsemble(b.settings, b.library, b.forcing, actual, options);
    EXPECT_TRUE(SameResults(expected, actual));
  }
}

// Helpers are started ahead only for a run that will use them: none for a
// one-thread run or one too short for threads, as many as asked for beside
// the calling thread for a long one.
TEST(EnsembleHelpers, StartedAheadOnlyForRunsThatUseThem) {
  EXPECT_EQ(StartEnsembleHelpers(1, 100000, 17520), nullptr);
  EXPECT_EQ(StartEnsembleHelpers(0, 1000, 17520), nullptr);
  EXPECT_EQ(StartEnsembleHelpers(4, 1000, 48), nullptr);
  const std::unique_ptr<EnsembleHelpers> helpers = StartEnsembleHelpers(4, 100000, 17520);
  ASSERT_NE(helpers, nullptr);
  EXPECT_EQ(helpers->count(), 3);
}

// An offer is taken by at most the threads it wants, each once; Finish
// waits for those that took it, and none takes it after.
TEST(EnsembleHelpers, AnOfferIsTakenAtMostAsOftenAsWantedAndNeverAfterItsFinish) {
  EnsembleHelpers helpers(4);
  ASSERT_EQ(helpers.count(), 4);
  for (int wanted : {1, 2}) {
    SCOPED_TRACE("wanted " + std::to_string(wanted));
    std::atomic<int> started{0}, finished{0};
    helpers.Offer(wanted, [&] {
      ++started;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      ++finished;
    });
    while (started.load() < wanted) std::this_thread::yield();
    helpers.Finish(nullptr, std::chrono::milliseconds(10));
    EXPECT_EQ(finished.load(), started.load());
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(started.load(), wanted);
  }
}

}  // namespace
}  // namespace qsf
