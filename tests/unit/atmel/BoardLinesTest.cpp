// A board without hands: the chip starts in its application, and only the
// adapter's DTR and RTS reset it into its boot loader and back.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/ControlLines.h"
#include "support/SerialDevice.h"
#include "tests/unit/atmel/AtmelTestBench.h"

namespace {

using atmeltest::AtmelBench;

ControlWiring Wiring(const std::string& text) {
    ControlWiring wiring;
    std::string error;
    EXPECT_TRUE(ParseControlWiring(text, wiring, error)) << error;
    return wiring;
}

class AtmelBoardLines : public AtmelBench {
  protected:
    std::int32_t Sync() {
        std::int32_t result = -1;
        dizovod.ispSyncTarget(&result);
        return result;
    }
    std::int32_t StartApp() {
        std::int32_t result = -1;
        dizovod.ispEnterAppliMode(&result);
        return result;
    }
    bool Logged(std::uint16_t level, const std::string& text) const {
        return std::find(recorder.lines.begin(), recorder.lines.end(),
                         atmeltest::LogLine{level, text}) != recorder.lines.end();
    }
    bool LoggedPrefix(const std::string& prefix) const {
        return std::any_of(recorder.lines.begin(), recorder.lines.end(), [&](const auto& line) {
            return line.text.compare(0, prefix.size(), prefix) == 0;
        });
    }
};

struct WiringCase {
    const char* name;
    const char* wiring;
};

class AtmelWirings : public AtmelBoardLines, public ::testing::WithParamInterface<WiringCase> {};

// Both polarities of both lines, and the lines exchanged: the board and the
// programmer agree on the wiring.
TEST_P(AtmelWirings, ProgramsAChipRunningItsApplicationByTheLinesAlone) {
    const ControlWiring wiring = Wiring(GetParam().wiring);
    OpenPort();
    model.WireBoard(wiring);
    model.StartInApplication();
    const std::vector<std::uint8_t> image = atmeltest::PatternImage(700);
    LoadImage(image);

    // Running its application, the chip does not answer the autobaud.
    EXPECT_EQ(Sync(), MarivelCode(Result::SyncFailed));

    ASSERT_EQ(dizovod.EnterIsp(EnterBootLoaderSequence(wiring)), 0);
    EXPECT_EQ(model.PinResets(), 1);
    EXPECT_FALSE(model.ApplicationStarted());
    ASSERT_EQ(Sync(), 0);
    ASSERT_EQ(Program(), 0);
    EXPECT_TRUE(FlashHolds(image));

    ASSERT_EQ(dizovod.ResetToApplication(RunApplicationSequence(wiring)), 0);
    EXPECT_EQ(model.PinResets(), 2);
    EXPECT_TRUE(model.ApplicationStarted());
    EXPECT_FALSE(model.HeldInReset());
    EXPECT_EQ(Sync(), MarivelCode(Result::SyncFailed));
}

INSTANTIATE_TEST_SUITE_P(
    Wirings, AtmelWirings,
    ::testing::Values(WiringCase{"Plain", "8051"}, WiringCase{"InvertedReset", "8051,invert-reset"},
                      WiringCase{"InvertedBoot", "8051,invert-boot"},
                      WiringCase{"BothInverted", "8051,invert-reset,invert-boot"},
                      WiringCase{"Swapped", "8051,swap"}),
    [](const auto& param) { return std::string(param.param.name); });

struct MismatchCase {
    const char* name;
    const char* board;
    const char* programmer;
};

class AtmelWrongWiring : public AtmelBoardLines,
                         public ::testing::WithParamInterface<MismatchCase> {};

// Lines driven wrongly leave the chip in its application or in reset: the
// sync fails as for any silent target, it does not hang.
TEST_P(AtmelWrongWiring, IsASyncFailure) {
    OpenPort();
    model.WireBoard(Wiring(GetParam().board));
    model.StartInApplication();
    ASSERT_EQ(dizovod.EnterIsp(EnterBootLoaderSequence(Wiring(GetParam().programmer))), 0);
    EXPECT_EQ(Sync(), MarivelCode(Result::SyncFailed));
}

INSTANTIATE_TEST_SUITE_P(
    Mismatches, AtmelWrongWiring,
    ::testing::Values(MismatchCase{"Swapped", "8051", "8051,swap"},
                      MismatchCase{"BootPolarity", "8051", "8051,invert-boot"},
                      MismatchCase{"ResetPolarity", "8051,invert-reset", "8051"},
                      MismatchCase{"BothPolarities", "8051", "8051,invert-reset,invert-boot"}),
    [](const auto& param) { return std::string(param.param.name); });

// A chip whose jump bit still selects the boot loader comes back to it after
// any reset; EnterAppliMode clears the bit, and from then on a reset with
// PSEN high starts the application.
TEST_F(AtmelBoardLines, TheJumpBitDecidesAResetWithoutPsen) {
    const ControlWiring wiring = Wiring("8051");
    OpenPort();
    model.WireBoard(wiring);
    ASSERT_EQ(model.JumpBitByte() & 0x40, 0);
    ASSERT_EQ(dizovod.ResetToApplication(RunApplicationSequence(wiring)), 0);
    EXPECT_FALSE(model.ApplicationStarted());
    EXPECT_EQ(Sync(), 0);

    ASSERT_EQ(StartApp(), 0);
    ASSERT_TRUE(model.ApplicationStarted());
    ASSERT_EQ(dizovod.EnterIsp(EnterBootLoaderSequence(wiring)), 0);
    EXPECT_EQ(Sync(), 0);
    ASSERT_EQ(dizovod.ResetToApplication(RunApplicationSequence(wiring)), 0);
    EXPECT_TRUE(model.ApplicationStarted());
}

// RST held high keeps the chip silent; what the application sent before the
// reset is discarded.
TEST_F(AtmelBoardLines, ResetHeldIsSilentAndEarlierBytesAreDiscarded) {
    const ControlWiring wiring = Wiring("8051");
    OpenPort();
    model.WireBoard(wiring);
    model.StartInApplication();
    ASSERT_EQ(dizovod.EnterIsp({ControlStep::Set(wiring.reset.line, true)}), 0);
    EXPECT_TRUE(model.HeldInReset());
    EXPECT_EQ(Sync(), MarivelCode(Result::SyncFailed));

    wire.Emit("UUU application chatter\r\n", 0);
    ASSERT_EQ(dizovod.EnterIsp(EnterBootLoaderSequence(wiring)), 0);
    EXPECT_EQ(wire.PendingBytes(), 0u);
    EXPECT_EQ(Sync(), 0);
}

TEST_F(AtmelBoardLines, LogTheStepsPlayed) {
    OpenPort();
    ASSERT_EQ(dizovod.EnterIsp(EnterBootLoaderSequence(Wiring("8051,invert-reset"))), 0);
    EXPECT_TRUE(Logged(kLogProgress,
                       "CDIZOvod::EnterIsp - Control lines of COM-Port COM1: rts on, dtr off, "
                       "wait 50 ms, dtr on, wait 100 ms, rts off"));
    ASSERT_EQ(dizovod.ResetToApplication(RunApplicationSequence(Wiring("8051"))), 0);
    EXPECT_TRUE(Logged(kLogProgress,
                       "CDIZOvod::ResetToApplication - Control lines of COM-Port COM1: rts off, "
                       "dtr on, wait 50 ms, dtr off"));
}

// Without a port, on a port without modem lines and on a port that went
// away, both operations fail with the open-port code and say why.
TEST_F(AtmelBoardLines, FailCleanlyWithTheReason) {
    const ControlSequence sequence = EnterBootLoaderSequence(Wiring("8051"));
    constexpr ResultCode kOpenFailed = MarivelCode(Result::OpenPortFailed);
    EXPECT_EQ(dizovod.EnterIsp(sequence), kOpenFailed);
    EXPECT_EQ(dizovod.ResetToApplication(sequence), kOpenFailed);
    EXPECT_TRUE(Logged(kLogError,
                       "CDIZOvod::ResetToApplication - No COM-Port open; control lines not "
                       "switched"));
    EXPECT_TRUE(wire.ControlLineChanges().empty());

    OpenPort();
    wire.FailControlLinesWith(NoControlLinesErrorNumber());
    EXPECT_EQ(dizovod.EnterIsp(sequence), kOpenFailed);
    EXPECT_TRUE(NoControlLinesError(dizovod.ControlLineError()));
    EXPECT_TRUE(Logged(kLogError, "CDIZOvod::EnterIsp - Can't switch rts on on COM-Port COM1: " +
                                      std::string(kNoControlLinesText) +
                                      " - Error: " + std::to_string(NoControlLinesErrorNumber())));
    EXPECT_EQ(dizovod.ResetToApplication(sequence), kOpenFailed);
    EXPECT_EQ(Sync(), 0);  // the port itself still works

    wire.FailControlLinesWith(0);
    wire.LosePort();
    EXPECT_EQ(dizovod.EnterIsp(sequence), kOpenFailed);
    EXPECT_TRUE(dizovod.PortLost());
    EXPECT_TRUE(LoggedPrefix("CDIZOvod::EnterIsp - COM-Port COM1 lost !"));
    EXPECT_TRUE(wire.ControlLineChanges().empty());
}

// Called from a progress handler while programming, both are refused and no
// line moves.
TEST_F(AtmelBoardLines, RefusedDuringAProgrammingRun) {
    OpenPort();
    const std::vector<std::uint8_t> image = atmeltest::PatternImage(4096);
    LoadImage(image);
    ASSERT_EQ(Sync(), 0);
    model.SetAnswerDelay(150);  // slow enough for progress reports
    const ControlSequence sequence = EnterBootLoaderSequence(Wiring("8051"));
    std::vector<ResultCode> answers;
    auto sink = std::make_shared<atmeltest::RecordingSink>();
    sink->onEvent = [&](long) {
        if (answers.empty()) {
            answers.push_back(dizovod.EnterIsp(sequence));
            answers.push_back(dizovod.ResetToApplication(sequence));
        }
    };
    dizovod.Advise(sink);
    ASSERT_EQ(Program(), 0);
    EXPECT_EQ(answers, (std::vector<ResultCode>{MarivelCode(Result::OpenPortFailed),
                                                MarivelCode(Result::OpenPortFailed)}));
    EXPECT_TRUE(wire.ControlLineChanges().empty());
    EXPECT_TRUE(
        Logged(kLogError, "CDIZOvod::EnterIsp - Refused: a programming run is in progress"));
    EXPECT_TRUE(FlashHolds(image));
}

}  // namespace
