/*
 * Runs the progress counters against a scripted user interface that logs each redraw as text, so a
 * test can compare the whole list of redraws and not just the last value. A run begins with
 * startPhase, which takes the total, and then calls advanceProgress once per step. Two values
 * matter: the percentage of the current phase, and the thermometer, which holds what the bar shows
 * and outlives a phase. A redraw is expected only when those two differ.
 */
#include "procedure/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scripted_ui.h"

namespace kolva::procedure {
namespace {

struct ProgressCase {
    const char* why;
    std::int32_t toprocess;
    // Set before startPhase, as if an earlier phase had left the bar there.
    std::uint8_t thermometerAtStart;
    int steps;
    // An empty list means the interface must not be called at all.
    std::vector<std::string> redraws;
    std::uint8_t percent;
};

// GoogleTest finds this by argument lookup, so it has to stay in the namespace of ProgressCase; a
// failure then shows the sentence in why.
void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.why; }

class AdvanceProgress : public testing::TestWithParam<ProgressCase> {};

TEST_P(AdvanceProgress, RedrawsOnlyWhenTheShownValueChanges) {
    const ProgressCase& c = GetParam();
    test::ScriptedUserInterface ui;
    ProgressCounters counters;
    counters.thermometer = c.thermometerAtStart;
    startPhase(counters, c.toprocess);
    for (int i = 0; i < c.steps; ++i) advanceProgress(counters, ui);
    EXPECT_EQ(ui.calls, c.redraws);
    EXPECT_EQ(counters.processed, c.steps) << "every step is counted";
    EXPECT_EQ(counters.percent, c.percent);
}

// The percentage is cut to a whole number: 2 of 3 is 66.67 and shows 66, while 999 of 100000 is
// 0.999 and stays 0, equal to the bar, hence no redraw.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdvanceProgress,
    testing::Values(
        ProgressCase{"three steps make thirds, cut not rounded",
                     3,
                     0,
                     3,
                     {"redraw:33", "redraw:66", "redraw:100"},
                     100},
        ProgressCase{"steps beyond the total change nothing",
                     3,
                     0,
                     6,
                     {"redraw:33", "redraw:66", "redraw:100"},
                     100},
        ProgressCase{
            "a single loan on file reaches 100 at the first step", 1, 0, 5, {"redraw:100"}, 100},
        ProgressCase{
            "exact decimal: 7 steps of 700 are exactly 1 per cent", 700, 0, 7, {"redraw:1"}, 1},
        ProgressCase{"many loans on file: the bar hardly moves", 100000, 0, 999, {}, 0},
        ProgressCase{"a new phase starts from the bar's last value: first step of 200 drops it "
                     "to 0",
                     200,
                     100,
                     1,
                     {"redraw:0"},
                     0},
        ProgressCase{"the same value as shown is not redrawn", 200, 0, 1, {}, 0},
        ProgressCase{"nothing to process: counted, never shown, no division", 0, 0, 4, {}, 0}),
    [](const testing::TestParamInfo<ProgressCase>& param) {
        // GoogleTest allows only letters, digits and underscores in these names, so the index is
        // used and not the sentence in why.
        return "Case" + std::to_string(param.index);
    });

TEST(AdvanceProgress, AcrossTwoPhasesTheThermometerIsNotReset) {
    test::ScriptedUserInterface ui;
    ProgressCounters counters;
    startPhase(counters, 2);
    advanceProgress(counters, ui);
    advanceProgress(counters, ui);
    startPhase(counters, 4);
    // The first phase ended at 2 of 2, so the bar still holds 100 while percent is back at 0; the
    // next step, 1 of 4, differs from 100 and draws 25.
    EXPECT_EQ(counters.thermometer, 100);
    EXPECT_EQ(counters.percent, 0);
    advanceProgress(counters, ui);
    EXPECT_EQ(ui.calls, (std::vector<std::string>{"redraw:50", "redraw:100", "redraw:25"}));
}

}  // namespace
}  // namespace kolva::procedure
