/*
 * Checks how a single command and its answer are handled, with canned replies in place of the boot
 * loader model. SendCommand succeeds only if the buffer holds exactly the echo and a status of 0;
 * otherwise the same buffer goes to GetAndReportErrorNumber, which takes the status from the line
 * after the echo, or gives 255. The buffer therefore has to stay untouched between the two calls.
 * The edges covered are silence, a buffer that is too small and an answer that is too long.
 */
#include <gtest/gtest.h>

#include <deque>

#include "lpc/LpcTestBench.h"

namespace {

using lpctest::LogRecorder;

// Answers each write of the host with the next canned reply.
class ScriptedTarget : public WireEndpoint {
  public:
    // Attaches itself to the wire for its lifetime, so the wire must outlive it. Replies go out
    // one per write, whatever the host wrote; with the queue empty the target is silent.
    explicit ScriptedTarget(VirtualWire& wire) : m_wire(wire) { wire.Attach(this); }
    ~ScriptedTarget() override { m_wire.Attach(nullptr); }
    void OnHostBytes(const std::uint8_t*, std::size_t) override {
        if (!replies.empty()) {
            m_wire.Emit(replies.front());
            replies.pop_front();
        }
    }
    std::deque<std::string> replies;

  private:
    VirtualWire& m_wire;
};

class LpcCommandExchange : public ::testing::Test {
  protected:
    // The members are built in the order of their declaration: the wire needs the clock, and the
    // target and the object need the wire.
    LpcCommandExchange() : log("LPC"), target(wire), rid(log, wire, clock) {
        log.SetObserver(&recorder);
        std::int32_t res = -1;
        rid.ispInit(&res);
        rid.ispOpenPort("vport", 115200, &res);
    }
    // Detached first, so that nothing logged while the members are destroyed reaches the recorder.
    ~LpcCommandExchange() override { log.SetObserver(nullptr); }

    VirtualClock clock;
    VirtualWire wire{clock};
    LogRecorder recorder;
    CFileLog log;
    ScriptedTarget target;
    CRIDEzer rid;
};

TEST_F(LpcCommandExchange, AnswersToPrepare) {
    struct Case {
        std::string reply;
        bool success;
        std::uint8_t status;
        ResultCode code;
        std::string errorString;  // empty: no ErrorString line
    };
    // A failure may carry status 0: a wrong echo or a trailing character spoils the exchange
    // although the number reads 0. The status is kept in a byte, so 300 becomes 300 - 256 = 44 and
    // the code 539 + 44 = 583. With "\n\r" the line after the echo starts at "\r0", which is no
    // number, hence 255.
    const Case cases[] = {
        {"P 0 0\r\n0\r\n", true, 0, KestovaCode(Result::IspCmdSuccess), ""},
        {"P 0 0\r\n9\r\n", false, 9, KestovaCode(Result::IspSectorNotPrepared), ""},
        {"P 0 0\r\n0\r\nX", false, 0, KestovaCode(Result::IspCmdSuccess), ""},
        {"", false, 255, lpctest::kNoStatus, ""},
        {"P 0 0\r\nBUSY\r\n", false, 255, lpctest::kNoStatus, "BUSY\r\n"},
        {"P 0 0\r\n300\r\n", false, 44, 583, ""},
        {"P 0 0\n\r0\r\n", false, 255, lpctest::kNoStatus, "\r0\r\n"},
        {"P 0 1\r\n0\r\n", false, 0, KestovaCode(Result::IspCmdSuccess), ""},
        {"P 0 0\r\n", false, 255, lpctest::kNoStatus, ""},  // status never came: empty line
        {"garbage", false, 255, lpctest::kNoStatus, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        recorder.lines.clear();
        target.replies = {c.reply};
        char answer[128];
        const bool ok = rid.SendCommand("P 0 0\r\n", answer, sizeof answer);
        EXPECT_EQ(ok, c.success);
        // The raw reply stays in the buffer on failure too; the status is read from it next.
        EXPECT_EQ(std::string(answer), c.reply);
        if (!ok) {
            const std::uint8_t status = rid.GetAndReportErrorNumber(answer);
            EXPECT_EQ(status, c.status);
            EXPECT_EQ(KestovaCode(Result::IspCmdSuccess) + status, c.code);
        }
        // An empty errorString in the table means no line at all, so the case that logs a line
        // with empty text is told apart by its reply.
        if (c.reply == "P 0 0\r\n") {
            // The line after the echo is empty: logged with an empty text.
            EXPECT_TRUE(recorder.Has(1, "CRIDEzer::GetAndReportErrorNumber - ErrorString: "));
        } else if (c.errorString.empty()) {
            EXPECT_TRUE(recorder.lines.empty());
        } else {
            EXPECT_TRUE(recorder.Has(
                1, "CRIDEzer::GetAndReportErrorNumber - ErrorString: " + c.errorString));
        }
    }
}

TEST_F(LpcCommandExchange, SilenceWaitsFiveThousandReads) {
    char answer[128];
    // Opening the port may have read as well, so only the difference is counted. The host bytes
    // show that the command went out once, without a retry.
    const int before = wire.EmptyReadCount();
    EXPECT_FALSE(rid.SendCommand("J\r\n", answer, sizeof answer));
    EXPECT_EQ(wire.EmptyReadCount() - before, 5000);
    EXPECT_EQ(wire.HostBytes(), "J\r\n");
}

// A buffer without room for an answer: nothing is sent, and what the
// buffer holds is an empty text, never what was in it before.
TEST_F(LpcCommandExchange, BufferWithoutRoom) {
    recorder.lines.clear();
    // A valid success is ready, so the failure can only come from the missing room, not from
    // silence.
    target.replies = {"P 0 0\r\n0\r\n"};
    char answer[4] = {'x', 'y', 'z', 'w'};
    EXPECT_FALSE(rid.SendCommand("P 0 0\r\n", answer, 1));
    EXPECT_EQ(answer[0], '\0');
    EXPECT_EQ(rid.GetAndReportErrorNumber(answer), 255);
    EXPECT_TRUE(wire.HostBytes().empty());
    EXPECT_TRUE(recorder.lines.empty());
}

TEST_F(LpcCommandExchange, LongAnswerStaysInTheBuffer) {
    target.replies = {std::string(300, 'A')};
    char answer[128];
    EXPECT_FALSE(rid.SendCommand("P 0 0\r\n", answer, sizeof answer));
    // Of 128 bytes 126 are filled, one is needed for the terminating zero and one stays unused.
    // The rest of the 300 characters must not run past the buffer.
    EXPECT_EQ(std::string(answer), std::string(126, 'A'));
    EXPECT_EQ(rid.GetAndReportErrorNumber(answer), 255);
}

}  // namespace
