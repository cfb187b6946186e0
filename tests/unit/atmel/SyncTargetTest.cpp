#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

#include "atmel/AtmelTestBench.h"

namespace atmeltest {
namespace {

const LogLine kNoAnswer{1, "CDIZOvod::SyncTarget - No answer on 'Synchronized'"};

class SyncTarget : public AtmelBench {
  protected:
    std::int32_t Sync() {
        std::int32_t result = -1;
        EXPECT_EQ(dizovod.ispSyncTarget(&result), kSOk);
        return result;
    }
};

struct SyncCase {
    const char* name;
    std::size_t ignoredBytes;  // "U" characters the target misses
    bool silent;
    std::int32_t expected;
    int purges;
    std::size_t logLines;
};

void PrintTo(const SyncCase& c, std::ostream* os) {
    *os << c.name;
}

class SyncCases : public SyncTarget, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(SyncCases, AttemptsPurgesAndLogLines) {
    const SyncCase& c = GetParam();
    OpenPort();
    model.IgnoreNextBytes(c.ignoredBytes);
    model.SetSilent(c.silent);
    EXPECT_EQ(Sync(), c.expected);
    EXPECT_EQ(wire.PurgeCount(), c.purges);
    EXPECT_EQ(wire.HostBytes(), std::string(static_cast<std::size_t>(c.purges), 'U'));
    EXPECT_EQ(recorder.lines, std::vector<LogLine>(c.logLines, kNoAnswer));
}

INSTANTIATE_TEST_SUITE_P(Targets, SyncCases,
                         ::testing::Values(SyncCase{"FirstAttempt", 0, false, 0, 1, 0},
                                           SyncCase{"SecondAttempt", 1, false, 0, 2, 1},
                                           SyncCase{"ThirdAttempt", 2, false, 0, 3, 2},
                                           SyncCase{"Silence", 0, true,
                                                    MarivelCode(Result::SyncFailed), 3, 3}),
                         CaseName());

TEST_F(SyncTarget, AWrongFirstCharacterIsNoAnswer) {
    OpenPort();
    ScriptedTarget target(wire);
    target.echo = false;
    target.replies = {"u", "?", "U"};
    EXPECT_EQ(Sync(), 0);
    EXPECT_EQ(recorder.lines.size(), 2u);
}

TEST_F(SyncTarget, ClearsAPendingCancel) {
    OpenPort();
    dizovod.ispAsyncCancel();
    model.SetSilent(true);
    Sync();
    EXPECT_EQ(dizovod.CancelRequested(), 0);
}

TEST_F(SyncTarget, WithoutAPortFailsAfterThreeAttempts) {
    EXPECT_EQ(Sync(), MarivelCode(Result::SyncFailed));
    EXPECT_TRUE(wire.HostBytes().empty());
    EXPECT_EQ(recorder.lines.size(), 3u);
}

}  // namespace
}  // namespace atmeltest
