#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "lpc/LpcTestBench.h"

namespace {

using lpctest::LpcBench;
using lpctest::Pattern;

const std::vector<std::uint8_t> kImage = Pattern(10000, 31);

// What a run of kImage sends when no handler gets in its way.
std::string UndisturbedRun() {
    LpcBench bench;
    bench.Ready(kImage);
    EXPECT_EQ(bench.Program(), 0);
    return bench.wire.HostBytes();
}

std::string WriteHexFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = ::testing::TempDir() + "lpc_reentry_" + name + ".hex";
    std::ofstream out(path, std::ios::binary);
    out << hexrecords::ImageText(bytes, 0, "\n", true);
    return path;
}

// A progress handler calls back into the object in the middle of a run:
// every call that would change the image or the port, or talk to the
// target, is refused with one line and changes nothing; the run finishes
// on what it started with.
TEST(LpcReentry, CallsFromAProgressHandlerAreRefused) {
    const std::string emptyFile = WriteHexFile("empty", {});
    const std::string otherFile = WriteHexFile("other", Pattern(6000, 32));
    struct Case {
        const char* method;
        ResultCode code;
        std::function<std::int32_t(CRIDEzer&)> call;
    };
    const Case cases[] = {
        {"ispParseHexFile", KestovaCode(Result::ParseHexFileFailed),
         [&](CRIDEzer& rid) {
             OutText result("untouched");
             std::int32_t res = -1;
             rid.ispParseHexFile(emptyFile, &result, &res);
             EXPECT_FALSE(result.has_value());
             return res;
         }},
        {"ispParseHexFile", KestovaCode(Result::ParseHexFileFailed),
         [&](CRIDEzer& rid) {
             OutText result;
             std::int32_t res = -1;
             rid.ispParseHexFile(otherFile, &result, &res);
             return res;
         }},
        {"LoadBinaryFile", KestovaCode(Result::ParseHexFileFailed),
         [&](CRIDEzer& rid) { return rid.LoadBinaryFile(otherFile, 0x40000200); }},
        {"ispOpenPort", KestovaCode(Result::OpenPortFailed),
         [](CRIDEzer& rid) {
             std::int32_t res = -1;
             rid.ispOpenPort("other", 9600, &res);
             EXPECT_EQ(rid.Speed(), 115200);
             return res;
         }},
        {"ispInit", KestovaCode(Result::AlreadyInitialized),
         [](CRIDEzer& rid) {
             std::int32_t res = -1;
             rid.ispInit(&res);
             return res;
         }},
        {"ispDeinit", KestovaCode(Result::NotSpecified),
         [](CRIDEzer& rid) {
             std::int32_t res = -1;
             rid.ispDeinit(&res);
             return res;
         }},
        {"ispSyncTarget", KestovaCode(Result::SyncFailed),
         [](CRIDEzer& rid) {
             std::int32_t res = -1;
             rid.ispSyncTarget(&res);
             return res;
         }},
        {"ispReadBootloaderVersion", KestovaCode(Result::BootVersionFailed),
         [](CRIDEzer& rid) {
             OutText text;
             std::int32_t res = -1;
             rid.ispReadBootloaderVersion(&text, &res);
             EXPECT_FALSE(text.has_value());
             return res;
         }},
        {"ispReadDeviceId", KestovaCode(Result::DeviceIdFailed),
         [](CRIDEzer& rid) {
             OutText text;
             std::int32_t res = -1;
             rid.ispReadDeviceId(&text, &res);
             EXPECT_FALSE(text.has_value());
             return res;
         }},
        {"ispEraseDevice", KestovaCode(Result::EraseFailed),
         [](CRIDEzer& rid) {
             std::int32_t res = -1;
             rid.ispEraseDevice(&res);
             return res;
         }},
        {"ispProgramDevice", KestovaCode(Result::ProgramFailed),
         [](CRIDEzer& rid) {
             std::int32_t res = -1;
             rid.ispProgramDevice(&res);
             return res;
         }},
    };
    const std::string undisturbed = UndisturbedRun();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        LpcBench bench;
        bench.Ready(kImage);
        auto progress = bench.Progress();
        std::int32_t nested = -1;
        progress->onEvent = [&](long percent) {
            if (percent >= 50 && nested == -1) {
                nested = c.call(bench.rid);
            }
        };
        EXPECT_EQ(bench.Program(), 0);
        EXPECT_EQ(nested, c.code);
        const std::string line =
            std::string("CRIDEzer::") + c.method + " - Refused: a programming run is in progress";
        EXPECT_TRUE(bench.recorder.Has(1, line));
        EXPECT_EQ(bench.recorder.Count(line), 1);
        // Not a byte more or different on the wire, the original image in
        // flash, and the object as it was.
        EXPECT_TRUE(bench.wire.HostBytes() == undisturbed);
        EXPECT_EQ(progress->values.back(), 100);
        EXPECT_TRUE(
            bench.recorder.Has(4, "CRIDEzer::ProgramDevice() - Programming finished successfully"));
        EXPECT_EQ(bench.rid.Image().Length, kImage.size());
        EXPECT_TRUE(bench.FlashMatchesImage());
        EXPECT_TRUE(bench.rid.PortOpen());
        EXPECT_EQ(bench.rid.DeviceIndex(), 19);
        EXPECT_EQ(bench.rid.Erased(), 0);
        EXPECT_EQ(bench.rid.OscFrequency(), 12000);

        // Once the run is over, the object talks to the target again.
        EXPECT_EQ(bench.Identify(), 0);
    }
    std::remove(emptyFile.c_str());
    std::remove(otherFile.c_str());
}

// What does not touch the image, the port or the target still works from
// the handler.
TEST(LpcReentry, CallsAllowedDuringARun) {
    LpcBench bench;
    bench.Ready(kImage);
    auto progress = bench.Progress();
    OutText errorText;
    OutText version;
    std::uint32_t cookie = 0;
    std::int32_t oscRes = -1;
    progress->onEvent = [&](long percent) {
        if (percent >= 10 && cookie == 0) {
            bench.rid.GetErrorText(KestovaCode(Result::ImageTooLarge), &errorText);
            bench.rid.GetVersion(&version);
            cookie = bench.rid.Advise(std::make_shared<lpctest::ProgressRecorder>());
            bench.rid.ispSetOscFrequency(14746, &oscRes);
        }
        if (percent >= 20 && bench.rid.CancelRequested() == 0) {
            bench.rid.Unadvise(cookie);
            bench.rid.ispAsyncCancel();
        }
    };
    EXPECT_EQ(bench.Program(), 0);
    EXPECT_EQ(errorText, OutText("Hex file to large for flash. Running out of sectors."));
    EXPECT_TRUE(version.has_value() && !version->empty());
    EXPECT_NE(cookie, 0u);
    EXPECT_EQ(oscRes, 0);
    EXPECT_EQ(bench.rid.OscFrequency(), 14746);
    EXPECT_EQ(bench.rid.CancelRequested(), 1);
    EXPECT_GE(progress->values.back(), 20);
    EXPECT_LT(progress->values.back(), 23);
    EXPECT_FALSE(bench.recorder.HasPrefix("CRIDEzer::ispSetOscFrequency"));
}

}  // namespace
