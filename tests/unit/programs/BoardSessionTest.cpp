// A program's run on one port, with the board driven through the lines:
// --reset plays the entry sequence before every attempt to sync, --run
// plays the application sequence only after a run that succeeded, and
// --wait goes on trying until its time is up. The target starts in its
// application, so only the lines bring it into ISP.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "lpc/CRIDEzer.h"
#include "support/ControlLines.h"
#include "support/Deliverable.h"
#include "tests/unit/lpc/LpcTestBench.h"
#include "tools/common/TargetSession.h"

namespace {

using Session = TargetSession<CRIDEzer>;

ControlWiring Wiring(const std::string& text) {
    ControlWiring wiring;
    std::string error;
    EXPECT_TRUE(ParseControlWiring(text, wiring, error)) << error;
    return wiring;
}

// A board wired as boardWiring, running an old application, on a virtual
// wire.
struct Board {
    explicit Board(const std::string& boardWiring)
        : log("LPC"), model(wire, LpcModelPart::Lpc2148()) {
        log.SetObserver(&recorder);
        model.WireBoard(Wiring(boardWiring));
        lpctest::GiveValidUserCode(model);
        model.StartInApplication();
    }
    ~Board() { log.SetObserver(nullptr); }

    int EntriesPlayed() const {
        return static_cast<int>(
            recorder.WithPrefix("CRIDEzer::EnterIsp - Control lines of COM-Port vport").size());
    }

    VirtualClock clock;
    VirtualWire wire{clock};
    lpctest::LogRecorder recorder;
    CFileLog log;
    LpcIspModel model;
};

// The options --reset WIRING [--run] [--wait SECONDS] give.
BoardControl Control(const std::string& wiring, bool run, int waitSeconds = 0) {
    BoardControl board;
    board.enter = EnterBootLoaderSequence(Wiring(wiring));
    if (run) {
        board.release = RunApplicationSequence(Wiring(wiring));
    }
    board.waitSeconds = waitSeconds;
    board.silent = true;
    return board;
}

// The image as a HEX file that lives as long as the test.
class ImageOnDisk {
  public:
    explicit ImageOnDisk(const std::vector<std::uint8_t>& bytes)
        : m_path(::testing::TempDir() + "board_session_" + std::to_string(::getpid()) + ".hex") {
        std::ofstream out(m_path, std::ios::binary);
        out << hexrecords::ImageText(bytes, 0, "\n", true);
    }
    ~ImageOnDisk() { std::remove(m_path.c_str()); }
    ImageFile File() const { return ImageFile{m_path}; }

  private:
    std::string m_path;
};

// What the program command does, step by step.
bool Program(Session& session, const BoardControl& board, const ImageFile& image) {
    CRIDEzer& object = session.Target();
    std::int32_t res = 0;
    return session.LoadImage(image) && session.OpenPort(115200, board) &&
           session.Step("ispSetOscFrequency",
                        [&] {
                            object.ispSetOscFrequency(12000, &res);
                            return res;
                        }) &&
           session.SyncTarget(board) &&
           session.Step("ispReadDeviceId",
                        [&] {
                            OutText text;
                            object.ispReadDeviceId(&text, &res);
                            return res;
                        }) &&
           session.Step("ispProgramDevice", [&] {
               object.ispProgramDevice(&res);
               return res;
           });
}

TEST(BoardSession, ResetIntoIspProgramsAndRunReleasesIntoTheApplication) {
    Board board("lpc");
    const std::vector<std::uint8_t> bytes = lpctest::Pattern(6000);
    const ImageOnDisk image(bytes);
    const BoardControl control = Control("lpc", true);
    Session session("vport", kKestova, board.log, board.wire, board.clock);
    ASSERT_TRUE(Program(session, control, image.File()));
    EXPECT_TRUE(session.Release(control));
    const PortRun run = session.Finish();
    EXPECT_FALSE(run.Failed()) << run.step << " " << run.result;
    EXPECT_EQ(board.model.PinResets(), 2);
    EXPECT_EQ(board.model.CurrentState(), LpcIspModel::State::Running);
    EXPECT_EQ(board.model.Handovers(), 0);
    // The boot block's vectors hide the first 64 bytes; the rest is the image.
    for (std::size_t i = kLpcBootVectorBytes; i < bytes.size(); ++i) {
        ASSERT_EQ(board.model.Flash()[i], bytes[i]) << "at " << i;
    }
}

// Without --reset the application does not answer; with the wrong wiring
// neither, and a failed run is not released into the application.
TEST(BoardSession, AFailedSyncIsTheStepsFailureAndIsNotReleased) {
    const ImageOnDisk image(lpctest::Pattern(512));
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "wrong wiring" : "no --reset");
        Board board("lpc");
        BoardControl control = Control("lpc,swap", true);
        if (!reset) {
            control.enter.reset();
        }
        Session session("vport", kKestova, board.log, board.wire, board.clock);
        EXPECT_FALSE(Program(session, control, image.File()));
        const std::size_t changes = board.wire.ControlLineChanges().size();
        EXPECT_FALSE(session.Release(control));
        EXPECT_EQ(board.wire.ControlLineChanges().size(), changes);
        const PortRun run = session.Finish();
        EXPECT_EQ(run.step, "ispSyncTarget");
        EXPECT_EQ(run.result, KestovaCode(Result::SyncFailed));
        EXPECT_EQ(run.detail, "");
        EXPECT_EQ(board.EntriesPlayed(), reset ? 1 : 0);
        EXPECT_EQ(board.model.CurrentState(), LpcIspModel::State::Running);
    }
}

// --wait tries again, with the entry sequence before every attempt, until
// its time is up, and then says for how long no target answered.
TEST(BoardSession, WaitReplaysTheResetUntilTheTimeIsUp) {
    Board board("lpc");
    const ImageOnDisk image(lpctest::Pattern(512));
    const BoardControl control = Control("lpc,swap", true, 1);
    Session session("vport", kKestova, board.log, board.wire, board.clock);
    EXPECT_FALSE(Program(session, control, image.File()));
    const PortRun run = session.Finish();
    EXPECT_EQ(run.step, "ispSyncTarget");
    EXPECT_EQ(run.result, KestovaCode(Result::SyncFailed));
    EXPECT_EQ(run.detail, "no target answered on vport within 1 s");
    EXPECT_GE(board.EntriesPlayed(), 2);
    EXPECT_EQ(board.EntriesPlayed(), board.model.PinResets());
}

// A port without modem lines fails at the line step, named with the port,
// before any attempt to sync; a port that goes away ends a wait at once.
TEST(BoardSession, APortWithoutLinesOrLostFailsAtOnce) {
    const ImageOnDisk image(lpctest::Pattern(512));
    {
        Board board("lpc");
        board.wire.FailControlLinesWith(NoControlLinesErrorNumber());
        Session session("vport", kKestova, board.log, board.wire, board.clock);
        EXPECT_FALSE(Program(session, Control("lpc", true, 60), image.File()));
        const PortRun run = session.Finish();
        EXPECT_EQ(run.step, "EnterIsp");
        EXPECT_EQ(run.result, KestovaCode(Result::OpenPortFailed));
        EXPECT_TRUE(run.noControlLines);
        EXPECT_EQ(run.detail, std::string("vport: ") + kNoControlLinesText);
        EXPECT_TRUE(board.wire.ControlLineChanges().empty());
    }
    {
        Board board("lpc");
        board.wire.LosePortAfterHostBytes(1);
        Session session("vport", kKestova, board.log, board.wire, board.clock);
        EXPECT_FALSE(Program(session, Control("lpc,swap", true, 60), image.File()));
        const PortRun run = session.Finish();
        EXPECT_TRUE(run.portLost);
        EXPECT_EQ(board.EntriesPlayed(), 1);
    }
}

}  // namespace
