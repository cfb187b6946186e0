// A port that goes away in the middle of an operation (a USB adapter
// pulled): the operation ends at once with its own code, the log says once
// that the port was lost, and nothing touches the port afterwards.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "atmel/AtmelTestBench.h"
#include "tests/unit/support/WriteTrigger.h"

namespace atmeltest {
namespace {

const std::string kLossLine = " - COM-Port COM1 lost ! - Error: " + std::to_string(EIO);

enum class Loss { Now, AfterTargetBytes, AfterHostBytes };
enum class Step { Sync, Version, Erase, BlankCheck, Program, StartApplication };

struct LossCase {
    const char* name;
    Step step;
    const char* prefix;  // the host write at which the port goes
    int occurrence;      // of writes beginning with prefix, from 1
    Loss loss;
    std::uint64_t count;  // bytes for AfterTargetBytes / AfterHostBytes
    std::int32_t code;
};

void PrintTo(const LossCase& c, std::ostream* out) {
    *out << c.name;
}

class AtmelPortLoss : public AtmelBench, public ::testing::WithParamInterface<LossCase> {
  protected:
    int LossLines() const {
        int count = 0;
        for (const LogLine& line : recorder.lines) {
            if (line.text.find(kLossLine) != std::string::npos) {
                EXPECT_EQ(line.level, 1) << line.text;
                EXPECT_EQ(line.text.rfind("CDIZOvod::", 0), 0u) << line.text;
                ++count;
            }
        }
        return count;
    }
    int Count(const std::string& text) const {
        int count = 0;
        for (const LogLine& line : recorder.lines) {
            count += line.text == text ? 1 : 0;
        }
        return count;
    }

    std::int32_t RunStep(Step step) {
        std::int32_t result = -1;
        OutText text;
        switch (step) {
            case Step::Sync:
                dizovod.ispSyncTarget(&result);
                break;
            case Step::Version:
                dizovod.ispReadBootloaderVersion(&text, &result);
                break;
            case Step::Erase:
                dizovod.ispEraseDevice(&result);
                break;
            case Step::BlankCheck:
                dizovod.ispBlankCheckDevice(&text, &result);
                // A reply cut short names no place that is not blank.
                EXPECT_FALSE(text.has_value()) << *text;
                break;
            case Step::Program:
                result = Program();
                break;
            case Step::StartApplication:
                dizovod.ispEnterAppliMode(&result);
                break;
        }
        return result;
    }
};

TEST_P(AtmelPortLoss, EndsTheStepAtOnceWithItsCodeAndOneLogLine) {
    const LossCase& c = GetParam();
    OpenPort();
    LoadImage(PatternImage(1000));
    const int purges = wire.PurgeCount();
    WriteTrigger trigger(wire, model);
    trigger.At(c.prefix, c.occurrence, [&] {
        switch (c.loss) {
            case Loss::Now:
                wire.LosePort();
                break;
            case Loss::AfterTargetBytes:
                wire.LosePortAfterTargetBytes(c.count);
                break;
            case Loss::AfterHostBytes:
                wire.LosePortAfterHostBytes(c.count);
                break;
        }
    });

    EXPECT_EQ(RunStep(c.step), c.code);
    ASSERT_TRUE(trigger.Fired());
    SCOPED_TRACE("port lost at " + trigger.FiredAt());
    ASSERT_TRUE(wire.PortGone());
    EXPECT_TRUE(dizovod.PortLost());
    EXPECT_EQ(LossLines(), 1);
    // No timeout is waited out and nothing is tried again.
    EXPECT_LE(clock.TickCount() - wire.LostAt(), 1u);
    EXPECT_EQ(wire.ReadsAfterLoss(), 0);
    EXPECT_EQ(wire.WritesAfterLoss(), 0);
    if (c.step == Step::Sync) {
        EXPECT_EQ(Count("CDIZOvod::SyncTarget - No answer on 'Synchronized'"), 1);
        EXPECT_EQ(wire.PurgeCount() - purges, 1);
    }

    // Further operations on the lost port fail as fast, without a second line.
    std::int32_t result = -1;
    OutText version;
    dizovod.ispReadBootloaderVersion(&version, &result);
    EXPECT_EQ(result, MarivelCode(Result::ReadSpecialByteFailed));
    dizovod.ispSyncTarget(&result);
    EXPECT_EQ(result, MarivelCode(Result::SyncFailed));
    EXPECT_EQ(LossLines(), 1);
    EXPECT_LE(clock.TickCount() - wire.LostAt(), 1u);
    EXPECT_EQ(wire.ReadsAfterLoss(), 0);
    EXPECT_EQ(wire.WritesAfterLoss(), 0);

    // ispDeinit forgets the loss; the vanished port cannot be opened until it is back.
    dizovod.ispDeinit(&result);
    EXPECT_FALSE(dizovod.PortLost());
    dizovod.ispOpenPort("COM1", 115200, &result);
    EXPECT_EQ(result, MarivelCode(Result::OpenPortFailed));
    wire.RestorePort();
    dizovod.ispOpenPort("COM1", 115200, &result);
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(dizovod.PortLost());
}

INSTANTIATE_TEST_SUITE_P(
    Steps, AtmelPortLoss,
    ::testing::Values(
        LossCase{"Autobaud", Step::Sync, "U", 1, Loss::Now, 0, MarivelCode(Result::SyncFailed)},
        LossCase{"BootLoaderVersion", Step::Version, ":020000050F00EA", 1, Loss::AfterTargetBytes,
                 5, MarivelCode(Result::ReadSpecialByteFailed)},
        LossCase{"Erase", Step::Erase, ":0100000307F5", 1, Loss::Now, 0,
                 MarivelCode(Result::EraseFailed)},
        LossCase{"BlankCheckAfterTheEcho", Step::BlankCheck, ":0500000400007FFF0178", 1,
                 Loss::AfterTargetBytes, 21, MarivelCode(Result::BlankCheckFailed)},
        LossCase{"ProgramRecordHalfWritten", Step::Program, ":05000004", 1, Loss::AfterHostBytes,
                 100, MarivelCode(Result::ProgramFailed)},
        LossCase{"ProgramEchoCutShort", Step::Program, ":80008000", 1, Loss::AfterTargetBytes, 50,
                 MarivelCode(Result::ProgramFailed)},
        LossCase{"VerifyBeforeTheReply", Step::Program, ":05000004", 1, Loss::Now, 0,
                 MarivelCode(Result::VerifyFailed)},
        LossCase{"VerifyMidReply", Step::Program, ":05000004", 2, Loss::AfterTargetBytes, 51,
                 MarivelCode(Result::VerifyFailed)},
        LossCase{"StartAppJumpBit", Step::StartApplication, ":030000030A0401EB", 1, Loss::Now, 0,
                 MarivelCode(Result::DisableJumpBitFailed)},
        LossCase{"StartAppReadJumpBit", Step::StartApplication, ":020000050B00EE", 1, Loss::Now, 0,
                 MarivelCode(Result::ReadSpecialByteFailed)},
        LossCase{"StartAppSecurity", Step::StartApplication, ":020000030500F6", 1, Loss::Now, 0,
                 MarivelCode(Result::SecurityLevel1Failed)},
        LossCase{"StartAppItself", Step::StartApplication, ":020000030300F8", 1,
                 Loss::AfterTargetBytes, 3, MarivelCode(Result::EnterAppliModeFailed)}),
    CaseName());

// A loss at a moment of virtual time, while read-back lines are still on
// their way: verification ends there instead of running out its budget.
TEST_F(AtmelBench, PortLostAtAVirtualTimeDuringVerification) {
    OpenPort();
    LoadImage(PatternImage(1000));
    model.SetReadBackLineDelay(5);
    wire.LosePortAt(clock.TickCount() + 60);
    EXPECT_EQ(Program(), MarivelCode(Result::VerifyFailed));
    EXPECT_TRUE(dizovod.PortLost());
    EXPECT_EQ(clock.TickCount(), wire.LostAt());
    EXPECT_EQ(wire.ReadsAfterLoss(), 0);
    EXPECT_EQ(wire.WritesAfterLoss(), 0);
}

}  // namespace
}  // namespace atmeltest
