// A port that goes away in the middle of an operation (a USB adapter
// pulled): the operation ends at once with its own code, the log says once
// that the port was lost, and nothing touches the port afterwards.

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <ostream>
#include <string>

#include "lpc/LpcTestBench.h"
#include "tests/unit/support/WriteTrigger.h"

namespace {

using lpctest::LpcBench;
using lpctest::Pattern;

// The number behind EIO belongs to the platform, so it is formatted here and not written out.
const std::string kLossLine = " - COM-Port vport lost ! - Error: " + std::to_string(EIO);

// Counts the loss messages and checks on the way that each has level 1 and starts with the class
// name. rfind with position 0 looks at the start of the text only.
int LossLines(const LpcBench& bench) {
    int count = 0;
    for (const auto& line : bench.recorder.lines) {
        if (line.text.find(kLossLine) != std::string::npos) {
            EXPECT_EQ(line.level, 1) << line.text;
            EXPECT_EQ(line.text.rfind("CRIDEzer::", 0), 0u) << line.text;
            ++count;
        }
    }
    return count;
}

// Now drops the port at the triggering write. The other two let a number of bytes pass first, so
// the loss can fall into the middle of a reply or of a line being sent.
enum class Loss { Now, AfterTargetBytes, AfterHostBytes };
enum class Step { Sync, Identify, Version, Erase, Program };

struct LossCase {
    const char* name;
    Step step;
    const char* prefix;  // the host write at which the port goes
    int occurrence;      // of writes beginning with prefix, from 1
    Loss loss;
    std::uint64_t count;  // bytes for AfterTargetBytes / AfterHostBytes
    std::int32_t code;
    const char* stepLine;  // start of the step's own error line ("" for none)
    // Read only for Step::Sync, where the target then starts in application mode and the T and G
    // commands come into play.
    bool application = false;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LossCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const LossCase& c, std::ostream* out) {
    *out << c.name;
}

// The version call is the one step that hands its code back through a pointer; res keeps -1 if the
// call does not set it.
std::int32_t RunStep(LpcBench& bench, Step step) {
    std::int32_t res = -1;
    OutText text;
    switch (step) {
        case Step::Sync:
            return bench.Sync();
        case Step::Identify:
            return bench.Identify();
        case Step::Version:
            bench.rid.ispReadBootloaderVersion(&text, &res);
            return res;
        case Step::Erase:
            return bench.Erase();
        case Step::Program:
            return bench.Program();
    }
    return res;
}

class LpcPortLoss : public ::testing::TestWithParam<LossCase> {};

// Four stages build on each other: bring the bench to the point before the step, lose the port
// during it, try another operation on the dead port, then deinitialize and open again.
TEST_P(LpcPortLoss, EndsTheStepAtOnceWithItsCodeAndOneLogLine) {
    const LossCase& c = GetParam();
    LpcBench bench;
    const std::vector<std::uint8_t> image = Pattern(10000);
    // Sync has to start with a target that is not yet synchronized, so this branch only opens and
    // loads. The other steps need Ready, which goes on through identification.
    if (c.step == Step::Sync) {
        bench.model.SetApplicationMode(c.application);
        ASSERT_EQ(bench.Open(), 0);
        ASSERT_EQ(bench.Load(image), 0);
        // Drops the messages of opening and loading, so that the log searched below belongs to the
        // step.
        bench.recorder.lines.clear();
    } else {
        bench.Ready(image);
    }
    // Set up after the preparation, so that occurrence counts the writes of the step alone. The
    // callback holds c and bench by reference; both are declared earlier and outlive the trigger.
    WriteTrigger trigger(bench.wire, bench.model);
    trigger.At(c.prefix, c.occurrence, [&] {
        switch (c.loss) {
            case Loss::Now:
                bench.wire.LosePort();
                break;
            case Loss::AfterTargetBytes:
                bench.wire.LosePortAfterTargetBytes(c.count);
                break;
            case Loss::AfterHostBytes:
                bench.wire.LosePortAfterHostBytes(c.count);
                break;
        }
    });

    EXPECT_EQ(RunStep(bench, c.step), c.code);
    // If no write matched the prefix, the port never went away and the checks below would say
    // nothing about a loss.
    ASSERT_TRUE(trigger.Fired());
    SCOPED_TRACE("port lost at " + trigger.FiredAt());
    // With a byte count the trigger can fire and the port still survive, when fewer bytes than
    // that follow.
    ASSERT_TRUE(bench.wire.PortGone());
    EXPECT_TRUE(bench.rid.PortLost());
    EXPECT_EQ(LossLines(bench), 1);
    if (*c.stepLine != '\0') {
        EXPECT_TRUE(bench.recorder.HasPrefix(c.stepLine)) << c.stepLine;
    }
    // No timeout is waited out and nothing is tried again.
    EXPECT_LE(bench.clock.TickCount() - bench.wire.LostAt(), 1u);
    EXPECT_EQ(bench.wire.ReadsAfterLoss(), 0);
    EXPECT_EQ(bench.wire.WritesAfterLoss(), 0);

    // A further operation on the lost port fails as fast, without a second line.
    EXPECT_EQ(bench.Identify(), KestovaCode(Result::DeviceIdFailed));
    EXPECT_EQ(LossLines(bench), 1);
    EXPECT_LE(bench.clock.TickCount() - bench.wire.LostAt(), 1u);
    EXPECT_EQ(bench.wire.ReadsAfterLoss(), 0);

    // ispDeinit forgets the loss; the vanished port cannot be opened until it is back.
    std::int32_t res = -1;
    bench.rid.ispDeinit(&res);
    EXPECT_FALSE(bench.rid.PortLost());
    EXPECT_EQ(bench.Open(), KestovaCode(Result::OpenPortFailed));
    bench.wire.RestorePort();
    // The same object can be used again once ispDeinit has run and the port is back.
    EXPECT_EQ(bench.Open(), 0);
    EXPECT_FALSE(bench.rid.PortLost());
}

// Data lines start with M, the length character for 45 bytes, and so does the compare command,
// which is therefore matched with its address as "M 4096 ". The third "P " belongs to the second
// sector written, since the first sector takes two, one before its erase and one before its copy.
// The lambda at the end supplies the test names, which GoogleTest wants unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Steps, LpcPortLoss,
    ::testing::Values(
        LossCase{"AutobaudRequest", Step::Sync, "?", 1, Loss::Now, 0,
                 KestovaCode(Result::SyncFailed), ""},
        LossCase{"AutobaudReplyHalfway", Step::Sync, "?", 1, Loss::AfterTargetBytes, 5,
                 KestovaCode(Result::SyncFailed), ""},
        LossCase{"SynchronizedReply", Step::Sync, "Synchronized", 1, Loss::AfterTargetBytes, 14,
                 KestovaCode(Result::SyncFailed),
                 "CRIDEzer::SyncTarget - No answer on 'Synchronized'"},
        LossCase{"Crystal", Step::Sync, "12000", 1, Loss::Now, 0,
                 KestovaCode(Result::OscillatorFailed),
                 "CRIDEzer::SyncTarget - No answer on 'Set oscillator'"},
        LossCase{"Unlock", Step::Sync, "U 23130", 1, Loss::AfterTargetBytes, 3, lpctest::kNoStatus,
                 "CRIDEzer::SyncTarget - No answer on 'Unlock command'"},
        LossCase{"HandOverWatchdog", Step::Sync, "T ", 1, Loss::Now, 0,
                 KestovaCode(Result::SetTimeoutFailed),
                 "CRIDEzer::SyncTarget - No answer on 'watchdog timer set'", true},
        LossCase{"HandOverJump", Step::Sync, "G ", 1, Loss::Now, 0, KestovaCode(Result::SyncFailed),
                 "", true},
        LossCase{"SecondAutobaudAfterHandOver", Step::Sync, "?", 2, Loss::Now, 0,
                 KestovaCode(Result::SyncFailed), "", true},
        LossCase{"Identify", Step::Identify, "J", 1, Loss::Now, 0,
                 KestovaCode(Result::DeviceIdFailed),
                 "CRIDEzer::ReadDeviceId - no answer on Read Device Id"},
        // What came before the loss is judged as it stands: an id cut short.
        LossCase{"IdentifyCutShort", Step::Identify, "J", 1, Loss::AfterTargetBytes, 4,
                 KestovaCode(Result::UnknownDevice),
                 "CRIDEzer::ReadDeviceId - Unknown Device Id received"},
        LossCase{"BootCodeVersion", Step::Version, "K", 1, Loss::Now, 0,
                 KestovaCode(Result::BootVersionFailed),
                 "CRIDEzer::ReadBootloaderVersion - no answer"},
        LossCase{"ErasePrepare", Step::Erase, "P ", 1, Loss::Now, 0, lpctest::kNoStatus,
                 "CRIDEzer::EraseDevice - Wrong answer on Prepare-Command"},
        LossCase{"EraseItself", Step::Erase, "E ", 1, Loss::AfterTargetBytes, 2, lpctest::kNoStatus,
                 "CRIDEzer::EraseDevice - Wrong answer on Erase-Command"},
        LossCase{"ProgramWriteCommand", Step::Program, "W ", 1, Loss::Now, 0, lpctest::kNoStatus,
                 "CRIDEzer::ProgramDevice - Wrong answer on Write-Command"},
        LossCase{"ProgramDataLine", Step::Program, "M", 7, Loss::AfterHostBytes, 30,
                 KestovaCode(Result::BlockChecksumFailed),
                 "CRIDEzer::ProgramDevice - Error on writing block_CRC"},
        LossCase{"ProgramDataLineEcho", Step::Program, "M", 12, Loss::AfterTargetBytes, 20,
                 KestovaCode(Result::BlockChecksumFailed),
                 "CRIDEzer::ProgramDevice - Error on writing block_CRC"},
        LossCase{"ProgramChecksum", Step::Program, "", 24, Loss::Now, 0,
                 KestovaCode(Result::BlockChecksumFailed),
                 "CRIDEzer::ProgramDevice - Error on writing block_CRC"},
        LossCase{"ProgramCopy", Step::Program, "C ", 1, Loss::AfterTargetBytes, 8,
                 lpctest::kNoStatus, "CRIDEzer::ProgramDevice - Wrong answer on Copy-Command"},
        LossCase{"ProgramCompare", Step::Program, "M 4096 ", 1, Loss::AfterTargetBytes, 10,
                 lpctest::kNoStatus, "CRIDEzer::ProgramDevice - Wrong answer on Compare-Command"},
        LossCase{"ProgramSecondSector", Step::Program, "P ", 3, Loss::Now, 0, lpctest::kNoStatus,
                 "CRIDEzer::ProgramDevice - Wrong answer on Prepare-Command"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
