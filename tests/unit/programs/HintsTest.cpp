// What kestova and marivel tell the user to check after a failed step: the
// hint must fit what the target reported, not only the code.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ResultCode.h"
#include "tools/kestova/KestovaHints.h"
#include "tools/marivel/MarivelHints.h"

namespace {

// One row of a hint table. Every part in says must occur in the hint and no part in saysNot may,
// by exact, case-sensitive substring search, so rewording a hint can break a row although its
// meaning stays the same.
struct HintCase {
    const char* name;
    PortRun run;
    std::vector<std::string> says;     // parts the hint holds
    std::vector<std::string> saysNot;  // parts it must not hold
};

// Builds a run as it stands after a target reported a failure. The image offset and size keep
// PortRun's defaults, so a case that depends on them has to set them afterwards, as the two verify
// builders below do.
PortRun Failed(const char* step, std::int32_t code, std::string detail = {}) {
    PortRun run;
    run.port = "/dev/ttyUSB0";
    run.outcome = PortRun::Outcome::TargetFailure;
    run.step = step;
    run.result = code;
    run.detail = std::move(detail);
    return run;
}

// verify failed before comparing anything: a RAM image, or one within the
// bytes the boot block's vectors hide.
PortRun RamImageVerify() {
    PortRun run = Failed("Verify", KestovaCode(Result::VerifyFailed));
    // The offset alone marks this image as RAM. The detail stays empty because no difference was
    // found, which sets the case apart from VerifyThatDiffers, where the same code comes with
    // "differs at 0x00001234".
    run.imageOffset = 0x40000000;
    run.bytes = 1000;
    return run;
}

PortRun TinyImageVerify() {
    PortRun run = Failed("Verify", KestovaCode(Result::VerifyFailed));
    // 16 bytes lie wholly within the 64 that the boot vectors hide, so nothing is left to compare
    // and the advice to program again would not help.
    run.bytes = 16;
    return run;
}

void ExpectHint(const HintCase& test, const std::string& hint) {
    for (const std::string& part : test.says) {
        EXPECT_NE(hint.find(part), std::string::npos) << test.name << ": " << hint;
    }
    for (const std::string& part : test.saysNot) {
        EXPECT_EQ(hint.find(part), std::string::npos) << test.name << ": " << hint;
    }
}

TEST(KestovaHint, FitsWhatTheTargetReported) {
    // Boot loader statuses are coded as an offset from the code of status 0. So status0 + 200 has
    // to come out as "status 200" in the text, whereas an offset of 255 means that the answer held
    // no number and must not be shown as a status.
    const std::int32_t status0 = KestovaCode(Result::IspCmdSuccess);
    const std::vector<HintCase> cases = {
        {"CodeReadProtection",
         Failed("ispProgramDevice", KestovaCode(Result::IspCodeReadProtection)),
         {"code read protection (CRP)", "compare", "after an erase", "reset"},
         {"program with --erase"}},
        {"UnknownStatus", Failed("ispProgramDevice", status0 + 200), {"status 200"}, {}},
        {"NoStatusNumber",
         Failed("ispProgramDevice", status0 + 255),
         {"without a status number"},
         {"status 255"}},
        {"KnownStatus",
         Failed("ispProgramDevice", KestovaCode(Result::IspSectorNotPrepared)),
         {"status 9"},
         {}},
        {"UnknownPart",
         Failed("ispReadDeviceId", KestovaCode(Result::UnknownDevice)),
         {"'kestova parts'"},
         {}},
        // Read back under CRP: the same account of what lifts it.
        {"CodeReadProtectionOnVerify",
         Failed("Verify", KestovaCode(Result::IspCodeReadProtection)),
         {"code read protection (CRP)", "erase of the whole flash", "reset"},
         {}},
        {"VerifyOfARamImage", RamImageVerify(), {"RAM image", "flash only"}, {"program it"}},
        {"VerifyOfAnImageUnderTheBootVectors",
         TinyImageVerify(),
         {"first 64 bytes", "cannot be verified"},
         {"program it"}},
        {"VerifyThatDiffers",
         Failed("Verify", KestovaCode(Result::VerifyFailed), "differs at 0x00001234"),
         {"program it"},
         {"RAM image"}},
    };
    // Both stay at their defaults for all rows, so the differences between the hints come from the
    // run alone.
    CommonOptions common;
    kestova::Options options;
    for (const HintCase& test : cases) {
        ExpectHint(test, kestova::Hint(test.run, common, options));
    }
}

// An empty detail is the answer for a plain 0, for status 0, for status 19 and for a code such as
// SyncFailed that is no boot loader status. Only an unknown status or a missing number yields
// text.
TEST(KestovaHint, StatusDetailOnlyForStatusesWithoutText) {
    const std::int32_t status0 = KestovaCode(Result::IspCmdSuccess);
    EXPECT_EQ(kestova::StatusDetail(Failed("ispProgramDevice", status0 + 200)),
              "boot loader status 200");
    EXPECT_EQ(kestova::StatusDetail(Failed("ispProgramDevice", status0 + 255)),
              "no status number in the answer");
    for (const std::int32_t code : {0, status0, status0 + 19, KestovaCode(Result::SyncFailed)}) {
        EXPECT_EQ(kestova::StatusDetail(Failed("ispProgramDevice", code)), "") << code;
    }
}

TEST(MarivelHint, FitsWhatTheTargetReported) {
    // The same code needs different advice depending on the step: after ispProgramDevice the hint
    // offers --erase, after ispEnterAppliMode it must not.
    const std::int32_t secured = MarivelCode(Result::SecurityBitSet);
    // Three rows share this code and the same step, so only the detail tells them apart: kNoAnswer
    // means silence, an address means a byte that is not blank, and an empty detail means that the
    // check was refused.
    const std::int32_t notBlank = MarivelCode(Result::BlankCheckFailed);
    const std::vector<HintCase> cases = {
        // start-app takes no --erase, and an erase would remove the
        // application it is to start.
        {"SecuredStartApp",
         Failed("ispEnterAppliMode", secured),
         {"next reset", "erase would clear"},
         {"--erase", "erase it first"}},
        {"SecuredProgram", Failed("ispProgramDevice", secured), {"--erase"}, {}},
        {"SilentBlankCheck",
         Failed("ispBlankCheckDevice", notBlank, marivel::kNoAnswer),
         {"did not answer"},
         {"not blank"}},
        {"NotBlank",
         Failed("ispBlankCheckDevice", notBlank, "at 0x0000"),
         {"not blank"},
         {"did not answer"}},
        {"BlankCheckRefused",
         Failed("ispBlankCheckDevice", notBlank),
         {"refused"},
         {"not blank", "did not answer"}},
    };
    for (const HintCase& test : cases) {
        ExpectHint(test, marivel::Hint(test.run));
    }
}

}  // namespace
