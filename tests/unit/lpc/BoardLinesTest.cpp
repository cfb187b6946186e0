// A board without hands: the target starts in its application, and only
// the adapter's DTR and RTS reset it into ISP and back into the application.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ControlLines.h"
#include "support/SerialDevice.h"
#include "tests/unit/lpc/LpcTestBench.h"

namespace {

using lpctest::GiveValidUserCode;
using lpctest::LpcBench;

ControlWiring Wiring(const std::string& text) {
    ControlWiring wiring;
    std::string error;
    EXPECT_TRUE(ParseControlWiring(text, wiring, error)) << error;
    return wiring;
}

struct WiringCase {
    const char* name;
    const char* wiring;
};

class LpcBoardLines : public ::testing::TestWithParam<WiringCase> {};

// Both polarities of both lines, and the lines exchanged: the board and the
// programmer agree on the wiring.
TEST_P(LpcBoardLines, ProgramsATargetRunningItsApplicationByTheLinesAlone) {
    const ControlWiring wiring = Wiring(GetParam().wiring);
    LpcBench bench;
    ASSERT_EQ(bench.Open(), 0);
    bench.model.WireBoard(wiring);
    GiveValidUserCode(bench.model);
    bench.model.StartInApplication();
    const std::vector<std::uint8_t> image = lpctest::Pattern(6000);
    ASSERT_EQ(bench.Load(image), 0);

    // Running its application, the target does not answer the autobaud.
    EXPECT_EQ(bench.Sync(), KestovaCode(Result::SyncFailed));
    EXPECT_EQ(bench.model.CurrentState(), LpcIspModel::State::Running);

    ASSERT_EQ(bench.rid.EnterIsp(EnterBootLoaderSequence(wiring)), 0);
    EXPECT_EQ(bench.model.PinResets(), 1);
    ASSERT_EQ(bench.Sync(), 0);
    ASSERT_EQ(bench.Identify(), 0);
    ASSERT_EQ(bench.Program(), 0);
    EXPECT_TRUE(bench.FlashMatchesImage());
    EXPECT_EQ(bench.model.Handovers(), 0);

    ASSERT_EQ(bench.rid.ResetToApplication(RunApplicationSequence(wiring)), 0);
    EXPECT_EQ(bench.model.PinResets(), 2);
    EXPECT_EQ(bench.model.CurrentState(), LpcIspModel::State::Running);
    EXPECT_EQ(bench.Sync(), KestovaCode(Result::SyncFailed));
}

INSTANTIATE_TEST_SUITE_P(
    Wirings, LpcBoardLines,
    ::testing::Values(WiringCase{"Plain", "lpc"}, WiringCase{"InvertedReset", "lpc,invert-reset"},
                      WiringCase{"InvertedBoot", "lpc,invert-boot"},
                      WiringCase{"BothInverted", "lpc,invert-reset,invert-boot"},
                      WiringCase{"Swapped", "lpc,swap"}),
    [](const auto& param) { return std::string(param.param.name); });

struct MismatchCase {
    const char* name;
    const char* board;
    const char* programmer;
};

class LpcWrongWiring : public ::testing::TestWithParam<MismatchCase> {};

// A programmer that drives the lines wrongly leaves the target in its
// application: the sync fails as for any silent target, it does not hang.
TEST_P(LpcWrongWiring, IsASyncFailure) {
    LpcBench bench;
    ASSERT_EQ(bench.Open(), 0);
    bench.model.WireBoard(Wiring(GetParam().board));
    GiveValidUserCode(bench.model);
    bench.model.StartInApplication();
    ASSERT_EQ(bench.rid.EnterIsp(EnterBootLoaderSequence(Wiring(GetParam().programmer))), 0);
    EXPECT_EQ(bench.Sync(), KestovaCode(Result::SyncFailed));
    EXPECT_NE(bench.model.CurrentState(), LpcIspModel::State::Command);
}

INSTANTIATE_TEST_SUITE_P(Mismatches, LpcWrongWiring,
                         ::testing::Values(MismatchCase{"Swapped", "lpc", "lpc,swap"},
                                           MismatchCase{"BootPolarity", "lpc", "lpc,invert-boot"},
                                           MismatchCase{"ResetPolarity", "lpc,invert-reset", "lpc"},
                                           MismatchCase{"BothPolarities", "lpc",
                                                        "lpc,invert-reset,invert-boot"}),
                         [](const auto& param) { return std::string(param.param.name); });

// The boot code enters ISP after any reset when the flash holds no valid
// user code, P0.14 or not; nRESET held low keeps the target silent.
TEST(LpcBoardPins, ResetWithoutValidUserCodeEntersIspAndResetHeldIsSilent) {
    const ControlWiring wiring = Wiring("lpc");
    LpcBench bench;
    ASSERT_EQ(bench.Open(), 0);
    bench.model.WireBoard(wiring);
    bench.model.StartInApplication();
    ASSERT_FALSE(bench.model.HasValidUserCode());
    ASSERT_EQ(bench.rid.ResetToApplication(RunApplicationSequence(wiring)), 0);
    EXPECT_EQ(bench.model.CurrentState(), LpcIspModel::State::Autobaud);
    EXPECT_EQ(bench.Sync(), 0);

    ASSERT_EQ(bench.rid.EnterIsp({ControlStep::Set(wiring.reset.line, true)}), 0);
    EXPECT_EQ(bench.model.CurrentState(), LpcIspModel::State::HeldInReset);
    EXPECT_EQ(bench.Sync(), KestovaCode(Result::SyncFailed));
}

// What the application sent before the reset is discarded: the first
// autobaud request already synchronises.
TEST(LpcBoardPins, EnterIspDiscardsWhatCameBefore) {
    const ControlWiring wiring = Wiring("lpc");
    LpcBench bench;
    ASSERT_EQ(bench.Open(), 0);
    bench.model.WireBoard(wiring);
    bench.model.StartInApplication();
    bench.wire.Emit("app: temperature 21.5\r\n");
    ASSERT_EQ(bench.rid.EnterIsp(EnterBootLoaderSequence(wiring)), 0);
    ASSERT_EQ(bench.Sync(), 0);
    EXPECT_EQ(bench.model.AutobaudRequests(), 1);
}

TEST(LpcControlLines, LogTheStepsPlayed) {
    LpcBench bench;
    ASSERT_EQ(bench.Open(), 0);
    ASSERT_EQ(bench.rid.EnterIsp(EnterBootLoaderSequence(Wiring("lpc"))), 0);
    EXPECT_TRUE(bench.recorder.Has(kLogProgress,
                                   "CRIDEzer::EnterIsp - Control lines of COM-Port vport: rts on, "
                                   "dtr on, wait 50 ms, dtr off, wait 100 ms, rts off"));
    ASSERT_EQ(bench.rid.ResetToApplication(RunApplicationSequence(Wiring("lpc"))), 0);
    EXPECT_TRUE(bench.recorder.Has(kLogProgress,
                                   "CRIDEzer::ResetToApplication - Control lines of COM-Port "
                                   "vport: rts off, dtr on, wait 50 ms, dtr off"));
    EXPECT_EQ(bench.rid.ControlLineError(), 0);
}

// Without a port, on a port without modem lines and on a port that went
// away, both operations fail with the open-port code and say why.
TEST(LpcControlLines, FailCleanlyWithTheReason) {
    const ControlSequence sequence = EnterBootLoaderSequence(Wiring("lpc"));
    constexpr ResultCode kOpenFailed = KestovaCode(Result::OpenPortFailed);
    {
        LpcBench bench;
        EXPECT_EQ(bench.rid.EnterIsp(sequence), kOpenFailed);
        EXPECT_EQ(bench.rid.ResetToApplication(sequence), kOpenFailed);
        EXPECT_TRUE(bench.recorder.Has(
            kLogError, "CRIDEzer::EnterIsp - No COM-Port open; control lines not switched"));
        EXPECT_TRUE(bench.wire.ControlLineChanges().empty());
    }
    {
        LpcBench bench;
        ASSERT_EQ(bench.Open(), 0);
        bench.wire.FailControlLinesWith(NoControlLinesErrorNumber());
        EXPECT_EQ(bench.rid.EnterIsp(sequence), kOpenFailed);
        EXPECT_TRUE(NoControlLinesError(bench.rid.ControlLineError()));
        EXPECT_TRUE(bench.recorder.Has(
            kLogError, "CRIDEzer::EnterIsp - Can't switch rts on on COM-Port vport: " +
                           std::string(kNoControlLinesText) +
                           " - Error: " + std::to_string(NoControlLinesErrorNumber())));
        EXPECT_EQ(bench.rid.ResetToApplication(sequence), kOpenFailed);
        EXPECT_TRUE(bench.recorder.HasPrefix("CRIDEzer::ResetToApplication - Can't switch"));
        // The port itself still works.
        EXPECT_EQ(bench.Sync(), 0);
    }
    {
        LpcBench bench;
        ASSERT_EQ(bench.Open(), 0);
        bench.wire.LosePort();
        EXPECT_EQ(bench.rid.EnterIsp(sequence), kOpenFailed);
        EXPECT_TRUE(bench.rid.PortLost());
        EXPECT_TRUE(bench.recorder.HasPrefix("CRIDEzer::EnterIsp - COM-Port vport lost !"));
        EXPECT_TRUE(bench.wire.ControlLineChanges().empty());
    }
}

// Called from a progress handler while programming, both are refused and
// no line moves.
TEST(LpcControlLines, RefusedDuringAProgrammingRun) {
    LpcBench bench;
    bench.Ready(lpctest::Pattern(4096));
    const ControlSequence sequence = EnterBootLoaderSequence(Wiring("lpc"));
    std::vector<ResultCode> answers;
    auto progress = bench.Progress();
    progress->onEvent = [&](long) {
        if (answers.empty()) {
            answers.push_back(bench.rid.EnterIsp(sequence));
            answers.push_back(bench.rid.ResetToApplication(sequence));
        }
    };
    ASSERT_EQ(bench.Program(), 0);
    EXPECT_EQ(answers, (std::vector<ResultCode>{KestovaCode(Result::OpenPortFailed),
                                                KestovaCode(Result::OpenPortFailed)}));
    EXPECT_TRUE(bench.wire.ControlLineChanges().empty());
    EXPECT_TRUE(bench.recorder.Has(
        kLogError, "CRIDEzer::EnterIsp - Refused: a programming run is in progress"));
    EXPECT_TRUE(bench.recorder.Has(
        kLogError, "CRIDEzer::ResetToApplication - Refused: a programming run is in progress"));
    EXPECT_TRUE(bench.FlashMatchesImage());
}

}  // namespace
