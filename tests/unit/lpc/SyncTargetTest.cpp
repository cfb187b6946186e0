#include <gtest/gtest.h>

#include "lpc/LpcTestBench.h"

namespace {

using lpctest::LpcBench;
using lpctest::Pattern;

TEST(LpcSyncTarget, DirectSynchronisation) {
    LpcBench bench;
    ASSERT_EQ(bench.Open(), 0);
    EXPECT_EQ(bench.Sync(12000), 0);
    EXPECT_EQ(bench.wire.HostBytes(), "?Synchronized\r\n12000\r\nU 23130\r\n");
    EXPECT_EQ(bench.model.AutobaudRequests(), 1);
    EXPECT_EQ(bench.model.CrystalKHz(), 12000u);
    EXPECT_TRUE(bench.model.Unlocked());
    EXPECT_TRUE(bench.recorder.Has(4, "CRIDEzer::SyncTarget - Synchronized with target"));
    EXPECT_TRUE(bench.recorder.Has(4, "CRIDEzer::SyncTarget - oscillator set to 12000"));
    EXPECT_TRUE(bench.recorder.Has(4, "CRIDEzer::SyncTarget - Unlock command succeeded"));
}

TEST(LpcSyncTarget, NoiseBeforeSynchronized) {
    struct Case {
        std::string noise;
        ResultCode code;
    };
    const Case cases[] = {
        {"??", 0},
        {std::string("\0\0\0", 3), 0},
        {std::string("?\0?", 3), 0},
        {"x", KestovaCode(Result::SyncFailed)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.noise.size());
        LpcBench bench;
        bench.model.SetSyncNoise(c.noise);
        ASSERT_EQ(bench.Open(), 0);
        EXPECT_EQ(bench.Sync(), c.code);
    }
}

TEST(LpcSyncTarget, SynchronizedFollowedByMoreIsNoAnswer) {
    LpcBench bench;
    bench.model.InjectGarbage("Synchronized\r\nX", 3);
    ASSERT_EQ(bench.Open(), 0);
    EXPECT_EQ(bench.Sync(), KestovaCode(Result::SyncFailed));
    EXPECT_EQ(bench.model.AutobaudRequests(), 3);
}

TEST(LpcSyncTarget, SilentTarget) {
    LpcBench bench;
    bench.model.SetSilent(true);
    ASSERT_EQ(bench.Open(), 0);
    bench.recorder.lines.clear();
    const int before = bench.wire.EmptyReadCount();
    EXPECT_EQ(bench.Sync(), KestovaCode(Result::SyncFailed));
    EXPECT_EQ(bench.wire.HostBytes(), "???");
    EXPECT_EQ(bench.wire.EmptyReadCount() - before, 300);
    EXPECT_TRUE(bench.recorder.lines.empty());
}

TEST(LpcSyncTarget, ClosedPort) {
    LpcBench bench;
    EXPECT_EQ(bench.Sync(), KestovaCode(Result::SyncFailed));
    EXPECT_TRUE(bench.wire.HostBytes().empty());
}

// Answers to the host's "Synchronized\r\n".
TEST(LpcSyncTarget, SynchronizedReply) {
    struct Case {
        std::string reply;
        ResultCode code;
    };
    const Case cases[] = {
        {"Synchronized\r\nOK\r\n", 0},
        {"Synchronized\rOK\r\n", 0},
        {"Synchronized\nOK\r\n", 0},
        {"Synchronized\r\nERR\r\n", KestovaCode(Result::SyncFailed)},
        {"OK\r\n", KestovaCode(Result::SyncFailed)},
        {"", KestovaCode(Result::SyncFailed)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        LpcBench bench;
        // The model echoes the line itself; the override replaces echo and OK.
        bench.model.SetEchoDropped(true);
        bench.model.SetSynchronizedReply(c.reply);
        bench.model.SetCrystalReply("12000\r\nOK\r\n");
        ASSERT_EQ(bench.Open(), 0);
        const ResultCode code = bench.Sync();
        if (c.code == 0) {
            // Synchronised; the unlock then fails for want of an echo.
            EXPECT_EQ(code, lpctest::kNoStatus);
            EXPECT_TRUE(bench.recorder.Has(4, "CRIDEzer::SyncTarget - Synchronized with target"));
        } else {
            EXPECT_EQ(code, c.code);
            EXPECT_TRUE(
                bench.recorder.Has(1, "CRIDEzer::SyncTarget - No answer on 'Synchronized'"));
        }
    }
}

TEST(LpcSyncTarget, OscillatorAnswer) {
    struct Case {
        std::int32_t osc;  // handed to ispSetOscFrequency
        std::string reply;
        ResultCode code;
        const char* sent;
    };
    const Case cases[] = {
        {12000, "", 0, "12000\r\n"},
        {0, "", 0, "0\r\n"},  // out of range: stays 0
        {12000, "12000\r\nERR\r\n", KestovaCode(Result::OscillatorFailed), "12000\r\n"},
        {12000, "12000\r\n", KestovaCode(Result::OscillatorFailed), "12000\r\n"},
        {14746, "14745\r\nOK\r\n", KestovaCode(Result::OscillatorFailed), "14746\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        LpcBench bench;
        if (!c.reply.empty()) {
            bench.model.SetEchoDropped(true);
            bench.model.SetSynchronizedReply("Synchronized\r\nOK\r\n");
            bench.model.SetCrystalReply(c.reply);
        }
        ASSERT_EQ(bench.Open(), 0);
        const ResultCode code = bench.Sync(c.osc);
        EXPECT_NE(bench.wire.HostBytes().find(std::string("Synchronized\r\n") + c.sent),
                  std::string::npos);
        if (c.code == 0) {
            EXPECT_EQ(code, 0);
        } else {
            EXPECT_EQ(code, c.code);
            EXPECT_TRUE(
                bench.recorder.Has(1, "CRIDEzer::SyncTarget - No answer on 'Set oscillator'"));
        }
    }
}

TEST(LpcSyncTarget, UnlockRefused) {
    struct Case {
        std::string statusText;
        ResultCode code;
        bool errorString;
    };
    const Case cases[] = {{"15\r\n", KestovaCode(Result::IspCmdLocked), false},
                          {"16\r\n", KestovaCode(Result::IspInvalidCode), false},
                          {"?\r\n", lpctest::kNoStatus, true}};
    for (const auto& c : cases) {
        LpcBench bench;
        bench.model.AnswerCommandWith('U', c.statusText);
        ASSERT_EQ(bench.Open(), 0);
        EXPECT_EQ(bench.Sync(), c.code);
        EXPECT_TRUE(bench.recorder.Has(1, "CRIDEzer::SyncTarget - No answer on 'Unlock command'"));
        EXPECT_EQ(bench.recorder.HasPrefix("CRIDEzer::GetAndReportErrorNumber - ErrorString: "),
                  c.errorString);
    }
}

TEST(LpcSyncTarget, ApplicationModeWatchdog) {
    LpcBench bench;
    bench.model.SetApplicationMode(true);
    ASSERT_EQ(bench.Open(115200), 0);
    ASSERT_EQ(bench.Load(Pattern(32768)), 0);
    const std::uint32_t before = bench.clock.TickCount();
    EXPECT_EQ(bench.Sync(12000), 0);
    EXPECT_TRUE(bench.recorder.Has(4, "Entering ISP; re-synchronizing (watchdog = 14 seconds)"));
    EXPECT_EQ(bench.model.WatchdogTicks(), 10500000u);
    EXPECT_EQ(bench.model.Handovers(), 1);
    EXPECT_EQ(bench.wire.HostBytes(),
              "?T 10500000\r\nG 48879\r\n?Synchronized\r\n12000\r\nU 23130\r\n");
    // The 200 ms wait after the jump.
    EXPECT_GE(bench.clock.TickCount() - before, 200u);
}

TEST(LpcSyncTarget, WatchdogArithmetic) {
    struct Case {
        std::uint32_t length;
        std::int32_t speed;
        std::int32_t osc;
        long seconds;
        std::uint32_t ticks;
    };
    const Case cases[] = {
        {32768, 115200, 12000, 14, 10500000u},
        {0, 9600, 12000, 10, 7500000u},
        {512000, 9600, 14746, 916, 916u * 921625u},
        {32768, 115200, 0, 14, 0u},  // no frequency set: 0 ticks per second
        // A negative speed divides as signed numbers do; the ticks wrap.
        {32768, -115200, 12000, 6, 4500000u},
        {512000, -9600, 14746, -896, static_cast<std::uint32_t>(-896 * 921625)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        LpcBench bench;
        bench.model.SetApplicationMode(true);
        ASSERT_EQ(bench.Open(c.speed), 0);
        if (c.length > 0) {
            ASSERT_EQ(bench.Load(Pattern(c.length)), 0);
        }
        bench.Sync(c.osc);
        EXPECT_TRUE(bench.recorder.Has(4, "Entering ISP; re-synchronizing (watchdog = " +
                                              std::to_string(c.seconds) + " seconds)"));
        EXPECT_EQ(bench.model.WatchdogTicks(), c.ticks);
    }
}

TEST(LpcSyncTarget, WrongWatchdogAnswer) {
    const std::string replies[] = {"?OK\r\n", "ERR\r\n", ""};
    for (const auto& reply : replies) {
        SCOPED_TRACE(reply);
        LpcBench bench;
        bench.model.SetApplicationMode(true);
        bench.model.SetWatchdogReply(reply);
        ASSERT_EQ(bench.Open(115200), 0);
        ASSERT_EQ(bench.Load(Pattern(32768)), 0);
        EXPECT_EQ(bench.Sync(12000), KestovaCode(Result::SetTimeoutFailed));
        EXPECT_TRUE(
            bench.recorder.Has(1, "CRIDEzer::SyncTarget - No answer on 'watchdog timer set' 14"));
        EXPECT_EQ(bench.wire.HostBytes().find("G "), std::string::npos);
    }
}

TEST(LpcSyncTarget, ApplicationModeWithoutSpeed) {
    LpcBench bench;
    bench.model.SetApplicationMode(true);
    ASSERT_EQ(bench.Open(0), 0);
    EXPECT_EQ(bench.Sync(12000), KestovaCode(Result::SetTimeoutFailed));
    EXPECT_TRUE(bench.recorder.Has(
        1, "CRIDEzer::SyncTarget - No baud rate for the watchdog time (speed 0)"));
    EXPECT_EQ(bench.wire.HostBytes(), "?");
}

TEST(LpcSyncTarget, ApplicationThatNeverHandsOver) {
    LpcBench bench;
    bench.model.SetApplicationMode(true);
    bench.model.SetJumpOutcome(LpcIspModel::JumpOutcome::StaysInApplication);
    ASSERT_EQ(bench.Open(115200), 0);
    EXPECT_EQ(bench.Sync(12000), KestovaCode(Result::SyncFailed));
    EXPECT_EQ(bench.model.Handovers(), CRIDEzer::kMaxHandovers);
    EXPECT_TRUE(bench.recorder.Has(
        1, "CRIDEzer::SyncTarget - Target still in its application after 3 hand-overs"));
}

TEST(LpcSyncTarget, SilentAfterHandover) {
    LpcBench bench;
    bench.model.SetApplicationMode(true);
    ASSERT_EQ(bench.Open(115200), 0);
    // The jump happens, then nothing answers.
    bench.model.SetJumpOutcome(LpcIspModel::JumpOutcome::Silent);
    EXPECT_EQ(bench.Sync(12000), KestovaCode(Result::SyncFailed));
    // One "?" before the hand-over, then two more.
    EXPECT_EQ(bench.wire.HostBytes(), "?T 7500000\r\nG 48879\r\n??");
}

TEST(LpcSyncTarget, ClearsAPendingCancel) {
    LpcBench bench;
    bench.rid.ispAsyncCancel();
    bench.model.SetSilent(true);
    ASSERT_EQ(bench.Open(), 0);
    EXPECT_EQ(bench.Sync(), KestovaCode(Result::SyncFailed));
    EXPECT_EQ(bench.rid.CancelRequested(), 0);
}

}  // namespace
