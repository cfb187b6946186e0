// kestova against lpc-target-sim over real pseudo-terminals.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "E2eHarness.h"

namespace e2e {
namespace {

// The flash that ISP reaches on an LPC2148 (27 sectors) and an LPC2104 (15).
constexpr std::size_t kLpc2148Flash = 500 * 1024;
// This is the size of the flash dump that the simulated part leaves, 122880 bytes, not the 128 kB
// that info reports for the LPC2104. It also sizes the preload in
// ImageTooLargeLeavesTheOldFirmware, and the preload in SimulatorRefusesBadOptions that is one
// byte too big.
constexpr std::size_t kLpc2104Flash = 120 * 1024;
// A copy into flash moves whole copy blocks (at most MaxCopySize: 4096 on an
// LPC2148, 8192 on an LPC2104); behind the image's last byte the block gets
// whatever the target's RAM held there. Only flash behind that block must
// stay erased.
std::size_t CopyBlockOf(std::size_t flashSize) {
    // The part is recognised by its flash size alone, and each size other than kLpc2104Flash is
    // given 4096. A case for a further part needs its own block size here if that differs, or
    // ExpectImageInFlash looks for blank flash from the wrong address.
    return flashSize == kLpc2104Flash ? 8192 : 4096;
}
// Byte offset of vector word 5 (5 * 4 = 0x14). It has to stay in step with the word that
// WithVectorChecksum leaves out of its sum.
constexpr std::size_t kVectorChecksumAt = 0x14;

// Reads a little-endian word: the bytes 78 56 34 12 give 0x12345678. The caller must make sure
// that at + 3 is inside the vector, as nothing is checked here.
std::uint32_t WordAt(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    // Each byte is widened to 32 bits unsigned before its shift. Without the cast it would be
    // promoted to int, and a top byte of 0x80 or more would be shifted into the sign bit.
    return static_cast<std::uint32_t>(bytes[at]) |
           (static_cast<std::uint32_t>(bytes[at + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[at + 2]) << 16) |
           (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// The image as the target must hold it: the word at 0x14 makes the eight
// exception vectors sum to 0.
std::vector<std::uint8_t> WithVectorChecksum(std::vector<std::uint8_t> image) {
    // The sum is unsigned so that it may wrap modulo 2^32, which is the arithmetic the rule is
    // defined in. The loop reads bytes 0 to 31, so the image must hold at least 32 bytes.
    std::uint32_t sum = 0;
    for (std::size_t word = 0; word < 8; ++word) {
        // Word 5 is the slot being worked out. Whatever the file had there is left out of the sum
        // and overwritten below.
        if (word != 5) {
            sum += WordAt(image, word * 4);
        }
    }
    // The negative of the sum modulo 2^32. If the other seven words add up to 0x00000010, the
    // checksum is 0xFFFFFFF0, and the two together wrap to 0.
    const std::uint32_t checksum = 0u - sum;
    for (std::size_t k = 0; k < 4; ++k) {
        // Stored low byte first, the order WordAt reads: 0xFFFFFFF0 becomes F0 FF FF FF at offsets
        // 0x14 to 0x17.
        image[kVectorChecksumAt + k] = static_cast<std::uint8_t>(checksum >> (8 * k));
    }
    return image;
}

// The usual course of a test is StartSim, then Image, then Run with the simulator's port, then
// ExpectImageInFlash on the simulator's flash. Image leaves the expected bytes in m_image and the
// check reads them from there, so it compares with the image made last.
class LpcE2e : public E2eTest {
  protected:
    std::string Kestova() const { return ProgramPath("kestova"); }

    std::unique_ptr<SimulatedTarget> StartSim(std::vector<std::string> arguments = {},
                                              const std::string& name = "flash.bin") {
        // The name is the file in the test's folder that receives the final flash. Simulators that
        // live at the same time in one test need different names, or they would write their flash
        // to the same file.
        return StartSimulator("lpc-target-sim", std::move(arguments), name);
    }

    std::string Image(std::size_t count, const std::string& name = "image.hex",
                      std::uint32_t seed = 1) {
        // Each call replaces m_image. A test that writes two files must program the second one
        // last if it then uses ExpectImageInFlash.
        return WriteImage(count, name, seed);
    }

    ToolResult Run(const std::vector<std::string>& arguments) {
        // Blocks until kestova has ended. A test that has to act while the tool is still running
        // starts it through ChildProcess, as SimulatorKilledMidRunIsAPortThatWentAway does.
        return RunProgram(Kestova(), arguments);
    }

    // The flash holds the image (with its vector checksum) from address 0
    // and is erased beyond it.
    void ExpectImageInFlash(const std::vector<std::uint8_t>& flash,
                            std::size_t flashSize = kLpc2148Flash) const {
        // Must come first and be fatal: the slice below takes expected.size() bytes from the start
        // of flash and would run past the end of a shorter dump. A fatal failure here leaves only
        // this helper, and the calling test goes on.
        ASSERT_EQ(flash.size(), flashSize);
        const std::vector<std::uint8_t> expected = WithVectorChecksum(m_image);
        const std::vector<std::uint8_t> programmed(
            flash.begin(), flash.begin() + static_cast<long>(expected.size()));
        EXPECT_EQ(programmed, expected);
        const std::size_t block = CopyBlockOf(flashSize);
        // Rounds the image size up to whole copy blocks. 20000 bytes give 5 blocks of 4096, so the
        // check starts at 20480 on an LPC2148; with blocks of 8192 it is 3 blocks and 24576. A
        // size that is already a multiple, such as 8192, stays as it is. The bytes between the end
        // of the image and that address are not checked.
        ExpectBlankFrom(flash, (expected.size() + block - 1) / block * block);
    }

    // Reports the first byte that is not erased and stops, since a flash that was never erased
    // would otherwise add a failure for each of its bytes. A start at or behind the end of the
    // dump checks nothing, so callers first assert the size of the dump.
    static void ExpectBlankFrom(const std::vector<std::uint8_t>& flash, std::size_t from) {
        for (std::size_t i = from; i < flash.size(); ++i) {
            if (flash[i] != 0xFF) {
                ADD_FAILURE() << "flash at " << i << " is not blank";
                break;
            }
        }
    }
};

// --- programming --------------------------------------------------------------

struct ProgramCase {
    // Becomes the last part of the test's name. GoogleTest wants such names unique within the
    // suite and made of letters and digits, without spaces or dashes.
    const char* name;
    std::size_t bytes;                 // image size
    std::vector<std::string> sim;      // simulator options
    std::vector<std::string> options;  // kestova options
    // Has to fit the part chosen in sim: it is compared with the size of the dump and also selects
    // the copy block through CopyBlockOf.
    std::size_t flashSize;
};

// Joins the fixture's helpers with a ProgramCase that the test body reads through GetParam().
class LpcProgram : public LpcE2e, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(LpcProgram, WritesTheImageIntoFlash) {
    auto sim = StartSim(GetParam().sim);
    const std::string hex = Image(GetParam().bytes);
    // The plain progress mode is needed for the check on stderr below, which looks for a line that
    // ends in 100%. The case's own options are appended behind these.
    std::vector<std::string> arguments = {"program",   hex,          "--port",
                                          sim->Port(), "--progress", "plain"};
    arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
    const ToolResult result = Run(arguments);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The tool reports the size of the image, not the size of the copy blocks sent: 20000 bytes
    // read as "programmed 20000 bytes" although 20480 are copied on an LPC2148.
    EXPECT_NE(result.out.find("programmed " + std::to_string(GetParam().bytes) + " bytes"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.err.find(" 100%\n"), std::string::npos) << result.err;
    // Flash() stops the simulator, because the dump is written only when it exits. It therefore
    // has to be the last use of the target in a test, after each run that needs the port.
    ExpectImageInFlash(sim->Flash(), GetParam().flashSize);
}

INSTANTIATE_TEST_SUITE_P(
    Options, LpcProgram,
    ::testing::Values(
        ProgramCase{"WithinSectorZero", 2048, {}, {}, kLpc2148Flash},
        ProgramCase{"AcrossSectors", 20000, {}, {}, kLpc2148Flash},
        ProgramCase{"EraseFirst", 20000, {}, {"--erase"}, kLpc2148Flash},
        ProgramCase{
            "OtherCrystalAndBaud", 4096, {}, {"--osc", "14746", "--baud", "38400"}, kLpc2148Flash},
        ProgramCase{"PacedLine", 4096, {"--baud", "115200"}, {}, kLpc2148Flash},
        // Answers held back by a USB adapter's 16 ms latency timer.
        ProgramCase{"BehindALatencyTimer",
                    4096,
                    {"--baud", "115200", "--latency-timer", "16"},
                    {},
                    kLpc2148Flash},
        ProgramCase{"Lpc2104", 20000, {"--part", "LPC2104"}, {}, kLpc2104Flash},
        ProgramCase{
            "ChecksumResentOnce", 8192, {"--fault", "checksum-resend:1"}, {}, kLpc2148Flash}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(LpcE2e, ProgramsTheSampleImage) {
    auto sim = StartSim();
    const std::string sample = std::string(ISP_E2E_EXAMPLES_DIR) + "/blinky-lpc2148.hex";
    const std::string bin = m_dir.File("sample.bin");
    const ToolResult image = Run({"image", sample, "--bin", bin});
    ASSERT_EQ(image.exitCode, 0) << image.err;
    // This file is not made by Image(), so m_image has to be filled by hand. The bytes come from
    // kestova's own image command, which means the test compares what that command extracts with
    // what the program command puts into flash.
    m_image = ReadBinary(bin);
    // WithVectorChecksum reads the eight vectors without checking the length, so a shorter image
    // has to end the test here.
    ASSERT_GE(m_image.size(), 32u);

    const ToolResult result = Run({"program", sample, "--port", sim->Port(), "--progress", "none"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    ExpectImageInFlash(sim->Flash());
}

// An image for RAM is loaded there, and the result line says so: not flash,
// without the first 512 bytes, and gone at reset.
TEST_F(LpcE2e, RamImageIsReportedAsLoadedIntoRam) {
    auto sim = StartSim();
    const std::string hex = m_dir.File("ram.hex");
    // 2048 bytes from 0x40000000 end at 0x400007FF. Without the first 512 (0x200) the loaded range
    // starts at 0x40000200, which is the range expected in the result line below. The bytes are
    // not kept in m_image, since none of them may show up in flash.
    WriteFile(hex, HexText(PatternBytes(2048, 5), 0x40000000));
    const ToolResult result = Run({"program", hex, "--port", sim->Port(), "--progress", "none"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find(sim->Port() +
                              ": loaded 0x40000200 to 0x400007FF into the RAM of LPC2148, 512 kB "
                              "ROM / 40 kB SRAM (boot code 2.12) in "),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("; not flash: the image's first 512 bytes are not sent (the boot "
                              "loader's RAM), and the RAM is lost at reset\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("programmed"), std::string::npos) << result.out;
    const std::vector<std::uint8_t> flash = sim->Flash();
    EXPECT_TRUE(std::all_of(flash.begin(), flash.end(), [](std::uint8_t b) { return b == 0xFF; }));
}

TEST_F(LpcE2e, ReprogrammingReplacesTheOldImage) {
    // The first image is longer: its tail must be erased by the second run.
    auto sim = StartSim();
    const std::string first = Image(30000, "first.hex", 1);
    ASSERT_EQ(Run({"program", first, "--port", sim->Port(), "--progress", "none"}).exitCode, 0);
    // Replaces m_image, so the final check is against the second image only. Its 5000 bytes fill
    // two copy blocks, and flash has to be blank from 8192 on, where the first image had written
    // up to byte 29999.
    const std::string second = Image(5000, "second.hex", 2);
    const ToolResult result =
        Run({"program", second, "--port", sim->Port(), "--erase", "--progress", "none"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    ExpectImageInFlash(sim->Flash());
}

TEST_F(LpcE2e, ProgramsThreeTargetsInParallel) {
    // Each simulator gets its own dump file, as all three are alive together and are checked one
    // after the other at the end.
    auto first = StartSim({"--baud", "230400"}, "flash1.bin");
    auto second = StartSim({"--baud", "230400"}, "flash2.bin");
    auto third = StartSim({"--baud", "230400"}, "flash3.bin");
    const std::string hex = Image(8192);
    const ToolResult result =
        Run({"program", hex, "--port", first->Port(), "--port", second->Port(), "--port",
             third->Port(), "--progress", "plain", "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("summary: 3 of 3 ports succeeded"), std::string::npos) << result.err;

    Json json;
    // Parsing all of stdout also shows that the progress lines and the summary of a run with
    // --json go to stderr only.
    ASSERT_TRUE(ParseJson(result.out, json)) << result.out;
    EXPECT_EQ(json["result"].number, 0);
    // Fatal, because the loop below indexes the array without a check of its own.
    ASSERT_EQ(json["ports"].array.size(), 3u);
    const std::vector<std::string> ports = {first->Port(), second->Port(), third->Port()};
    for (std::size_t i = 0; i < ports.size(); ++i) {
        // The entries are expected in the order of the --port options, whichever target finishes
        // first.
        const Json& port = json["ports"].array[i];
        EXPECT_EQ(port["port"].string, ports[i]);
        EXPECT_EQ(port["result"].number, 0);
        EXPECT_EQ(port["bytes"].number, 8192);
        EXPECT_EQ(port["bootloader"].string, "2.12");
        // Each port has its own progress lines.
        EXPECT_NE(result.err.find(ports[i] + " 100%\n"), std::string::npos) << result.err;
    }
    ExpectImageInFlash(first->Flash());
    ExpectImageInFlash(second->Flash());
    ExpectImageInFlash(third->Flash());
}

TEST_F(LpcE2e, OneFailingTargetAmongSeveralFailsTheRun) {
    auto good = StartSim({}, "good.bin");
    auto silent = StartSim({"--fault", "silent"}, "silent.bin");
    const std::string hex = Image(1024);
    const ToolResult result = Run({"program", hex, "--port", good->Port(), "--port", silent->Port(),
                                   "--progress", "none", "--json"});
    // The exit status only says that a port or target failed. The number of the error is found in
    // the JSON result, here 521, and in the text on stderr.
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find("summary: 1 of 2 ports succeeded"), std::string::npos) << result.err;
    // With several ports the tag in brackets names the step and the port. A run with one port
    // prints the step alone, as in "[ispSyncTarget]", so the two forms cannot share one expected
    // text.
    EXPECT_NE(result.err.find("error 521: Synchronize with target failed [ispSyncTarget on " +
                              silent->Port() + "]"),
              std::string::npos)
        << result.err;
    Json json;
    ASSERT_TRUE(ParseJson(result.out, json)) << result.out;
    EXPECT_EQ(json["result"].number, 521);
    ASSERT_EQ(json["ports"].array.size(), 2u);
    EXPECT_EQ(json["ports"].array[0]["result"].number, 0);
    EXPECT_EQ(json["ports"].array[1]["step"].string, "ispSyncTarget");
    // The failure of one port must not cut short the work on the other: this target has to hold
    // the complete image.
    ExpectImageInFlash(good->Flash());
}

// --- device commands ----------------------------------------------------------

struct InfoCase {
    const char* name;
    std::vector<std::string> sim;
    // The device text without its lead-in. The plain output has to contain it, while the JSON
    // field has to equal "Device detected: " followed by it.
    std::string device;      // in the output
    // Expected in three places: in the text output behind "boot code version", and in the JSON
    // fields bootloader and bootCode.
    std::string bootloader;  // version text
    std::string part;        // the fields of --json
    // The nominal size of the part, 512 for the LPC2148, and not the 500 KiB that its flash dump
    // holds.
    int flashKiB;
    int ramKiB;
};

class LpcInfo : public LpcE2e, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(LpcInfo, ShowsThePartAndTheBootCodeVersion) {
    auto sim = StartSim(GetParam().sim);
    const ToolResult result = Run({"info", "--port", sim->Port()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find(GetParam().device), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("boot code version " + GetParam().bootloader), std::string::npos)
        << result.out;

    // A second session with the same simulator, so each case also shows that the target can be
    // reached again after a run has ended.
    const ToolResult json = Run({"info", "--port", sim->Port(), "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    Json value;
    ASSERT_TRUE(ParseJson(json.out, value)) << json.out;
    EXPECT_EQ(value["device"].string, "Device detected: " + GetParam().device);
    EXPECT_EQ(value["bootloader"].string, GetParam().bootloader);
    EXPECT_EQ(value["part"].string, GetParam().part);
    EXPECT_EQ(value["flashKiB"].number, GetParam().flashKiB);
    EXPECT_EQ(value["ramKiB"].number, GetParam().ramKiB);
    EXPECT_EQ(value["bootCode"].string, GetParam().bootloader);
}

INSTANTIATE_TEST_SUITE_P(
    Parts, LpcInfo,
    ::testing::Values(
        InfoCase{"Lpc2148", {}, "LPC2148, 512 kB ROM / 40 kB SRAM", "2.12", "LPC2148", 512, 40},
        InfoCase{"Lpc2104",
                 {"--part", "lpc2104"},
                 "LPC2104, 128 kB ROM / 16 kB SRAM",
                 "2.12",
                 "LPC2104",
                 128,
                 16},
        InfoCase{"Lpc2368",
                 {"--part", "2368"},
                 "LPC2368, 512 kB ROM / 58 kB SRAM",
                 "2.12",
                 "LPC2368",
                 512,
                 58},
        InfoCase{"FlashlessLpc2210",
                 {"--part", "LPC2210"},
                 "LPC2210, 0 kB ROM / 16 kB SRAM",
                 "2.12",
                 "LPC2210",
                 0,
                 16},
        InfoCase{"OtherBootCode",
                 {"--fault", "boot-version:1.7"},
                 "LPC2148, 512 kB ROM / 40 kB SRAM",
                 "1.7",
                 "LPC2148",
                 512,
                 40},
        InfoCase{"InApplication",
                 {"--app-mode"},
                 "LPC2148, 512 kB ROM / 40 kB SRAM",
                 "2.12",
                 "LPC2148",
                 512,
                 40}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(LpcE2e, EraseClearsTheFlash) {
    // The flash has to start with something other than 0xFF, or the test would pass without any
    // erase. The file must exist before the simulator is started with it.
    WriteFile(m_dir.File("preload.bin"), std::string(70000, '\x42'));
    auto sim = StartSim({"--flash-in", m_dir.File("preload.bin")});
    const ToolResult result = Run({"erase", "--port", sim->Port()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("erased"), std::string::npos) << result.out;
    const std::vector<std::uint8_t> flash = sim->Flash();
    ASSERT_EQ(flash.size(), kLpc2148Flash);
    // Starts at 0 and so covers both the 70000 preloaded bytes and the flash behind them.
    ExpectBlankFrom(flash, 0);
}

// An image the part cannot hold is refused before the flash is touched,
// with or without the erase first: the old firmware stays whole.
TEST_F(LpcE2e, ImageTooLargeLeavesTheOldFirmware) {
    // The preload is as long as the whole flash dump expected from the LPC2106. The comparison at
    // the end includes the length, so a shorter preload would never be equal.
    const std::string oldFirmware(kLpc2104Flash, '\x42');
    WriteFile(m_dir.File("preload.bin"), oldFirmware);
    // 205 KiB are 209920 bytes, against the 122880 bytes of the preloaded flash.
    const std::string hex = Image(205 * 1024);
    // The step plays two parts: it decides whether --erase is given, and it is the step that the
    // JSON must name. The size is thus refused in the erase step when there is one, and in the
    // program step otherwise. Each round starts a new simulator from the same preload.
    for (const char* step : {"ispProgramDevice", "ispEraseDevice"}) {
        SCOPED_TRACE(step);
        auto sim = StartSim({"--part", "LPC2106", "--flash-in", m_dir.File("preload.bin")});
        std::vector<std::string> arguments = {"program", hex, "--port", sim->Port(), "--json"};
        if (std::string(step) == "ispEraseDevice") {
            arguments.push_back("--erase");
        }
        const ToolResult result = Run(arguments);
        EXPECT_EQ(result.exitCode, 1) << result.err;
        Json json;
        ASSERT_TRUE(ParseJson(result.out, json)) << result.out;
        EXPECT_EQ(json["result"].number, 527) << result.err;
        EXPECT_EQ(json["step"].string, step);
        const std::vector<std::uint8_t> flash = sim->Flash();
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings, 120 KiB each,
        // when they differ.
        EXPECT_TRUE(std::string(flash.begin(), flash.end()) == oldFirmware);
    }
}

TEST_F(LpcE2e, FlashSurvivesANewSession) {
    // Programming, then info and erase as new sessions of the same target:
    // each reopen resets the boot loader, the flash stays until erased.
    auto sim = StartSim();
    const std::string hex = Image(3000);
    ASSERT_EQ(Run({"program", hex, "--port", sim->Port(), "--progress", "none"}).exitCode, 0);
    // A session that only reads comes between programming and the check, so the image must outlast
    // one more opening of the port.
    ASSERT_EQ(Run({"info", "--port", sim->Port()}).exitCode, 0);
    ExpectImageInFlash(sim->Flash());
}

// --- application mode ----------------------------------------------------------

struct HandoverCase {
    const char* name;
    std::vector<std::string> sim;
    int exitCode;
    // The error text without the step, to which the test adds " [ispSyncTarget]". Whether it is
    // empty also decides which of the two outcomes is checked.
    std::string error;  // "" when the run succeeds
};

class LpcHandover : public LpcE2e, public ::testing::WithParamInterface<HandoverCase> {};

TEST_P(LpcHandover, ProgramsOutOfTheRunningApplication) {
    // Each case runs in application mode; the options of the case come on top of it.
    std::vector<std::string> arguments = {"--app-mode"};
    arguments.insert(arguments.end(), GetParam().sim.begin(), GetParam().sim.end());
    auto sim = StartSim(arguments);
    const std::string hex = Image(6000);
    const ToolResult result = Run({"program", hex, "--port", sim->Port(), "--progress", "none"});
    EXPECT_EQ(result.exitCode, GetParam().exitCode) << result.err;
    if (GetParam().error.empty()) {
        ExpectImageInFlash(sim->Flash());
    } else {
        EXPECT_NE(result.err.find(GetParam().error + " [ispSyncTarget]"), std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("  check: "), std::string::npos) << result.err;
        const std::vector<std::uint8_t> flash = sim->Flash();
        ASSERT_EQ(flash.size(), kLpc2148Flash);
        // A handover that fails ends in the synchronizing step, before anything is erased or
        // written, so the flash has to be as blank as it was at the start.
        ExpectBlankFrom(flash, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Application, LpcHandover,
    ::testing::Values(HandoverCase{"HandsOver", {}, 0, ""},
                      HandoverCase{"HandsOverOnAPacedLine", {"--baud", "115200"}, 0, ""},
                      HandoverCase{"NeverLeavesTheApplication",
                                   {"--fault", "jump:stay"},
                                   1,
                                   "error 521: Synchronize with target failed"},
                      HandoverCase{"WatchdogNotConfirmed",
                                   {"--fault", "no-watchdog"},
                                   1,
                                   "error 520: Library function ispSetTimeout failed"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// --- ports --------------------------------------------------------------------

TEST_F(LpcE2e, SimulatorKilledMidRunIsAPortThatWentAway) {
    // The slow line keeps the run going long enough for the kill to land in the middle. With a
    // start and a stop bit per byte, 38400 baud carry about 3840 bytes a second, so 24576 bytes
    // need more than six seconds.
    auto sim = StartSim({"--baud", "38400"});
    const std::string big = Image(24576, "big.hex", 7);
    ChildProcess run;
    ASSERT_TRUE(run.Start(Kestova(), {"program", big, "--port", sim->Port(), "--baud", "38400",
                                      "--progress", "plain", "--json"}));
    // The kill must wait until programming has begun, because a port lost earlier would fail in
    // another step than the ispProgramDevice expected below. The space before the digit keeps 11%
    // or 21% from matching.
    ASSERT_TRUE(run.WaitForStderr(" 1%\n")) << run.Stderr();
    sim->Kill();
    EXPECT_EQ(run.Wait(), 1) << run.Stderr();
    EXPECT_NE(run.Stderr().find("the serial port went away (" + sim->Port() + ")"),
              std::string::npos)
        << run.Stderr();
    // A port that vanished gets no "check:" advice, unlike the target faults further down, where
    // that line is required.
    EXPECT_EQ(run.Stderr().find("  check: "), std::string::npos) << run.Stderr();
    Json json;
    ASSERT_TRUE(ParseJson(run.Stdout(), json)) << run.Stdout();
    EXPECT_EQ(json["step"].string, "ispProgramDevice");
}

TEST_F(LpcE2e, PortHeldByAnotherProcessIsRefused) {
    auto sim = StartSim();
    // O_CLOEXEC matters here. The lock belongs to the open file description, so a copy of the
    // descriptor inherited by a program started below would keep the port locked after
    // close(holder). O_NOCTTY keeps the terminal from becoming the controlling terminal of the
    // test.
    const int holder = open(sim->Port().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // LOCK_NB makes the call fail at once if somebody else has the lock, where it would otherwise
    // block the test.
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    const std::string hex = Image(64);
    for (const std::vector<std::string>& command :
         std::vector<std::vector<std::string>>{{"info"}, {"erase"}, {"program", hex}}) {
        std::vector<std::string> arguments = command;
        arguments.insert(arguments.end(), {"--port", sim->Port()});
        const ToolResult result = Run(arguments);
        EXPECT_EQ(result.exitCode, 1) << command[0];
        EXPECT_NE(result.err.find("error 519: Failed to open com port (Device or resource busy) "
                                  "[ispOpenPort]"),
                  std::string::npos)
            << command[0] << ": " << result.err;
        EXPECT_NE(result.err.find("another program holds " + sim->Port()), std::string::npos)
            << result.err;
    }
    // Closes the only descriptor of this open file description, which releases the lock.
    close(holder);
    // Released by its holder, the port serves the next run.
    EXPECT_EQ(Run({"info", "--port", sim->Port()}).exitCode, 0);
}

TEST_F(LpcE2e, MissingPortIsRefused) {
    const std::string hex = Image(64);
    const std::vector<std::vector<std::string>> commands = {{"info"}, {"erase"}, {"program", hex}};
    // The same port in two spellings. A bare name is looked up in /dev, so both must be reported
    // as /dev/ttyNoSuchPort0.
    for (const char* port : {"/dev/ttyNoSuchPort0", "ttyNoSuchPort0"}) {
        // A copy for each round, because the port options are appended to it and the lists in
        // commands are used again for the second spelling.
        for (std::vector<std::string> command : commands) {
            command.insert(command.end(), {"--port", port, "--json"});
            const ToolResult result = Run(command);
            EXPECT_EQ(result.exitCode, 1) << Joined(command);
            EXPECT_NE(result.err.find("error 519: Failed to open com port (No such file or "
                                      "directory) [ispOpenPort]"),
                      std::string::npos)
                << Joined(command) << ": " << result.err;
            EXPECT_NE(result.err.find("/dev/ttyNoSuchPort0 does not exist"), std::string::npos)
                << result.err;
            Json json;
            ASSERT_TRUE(ParseJson(result.out, json)) << result.out;
            EXPECT_EQ(json["result"].number, 519);
            EXPECT_EQ(json["step"].string, "ispOpenPort");
        }
    }
}

// --- target faults --------------------------------------------------------------

struct TargetFault {
    const char* name;
    std::string spec;
    // For the refusals this is 539 plus the status that the simulator answers: status 3 gives 542,
    // 7 gives 546, 9 gives 548 and 200 gives 739. A new refusal case can be worked out in the same
    // way.
    int code;
    const char* step;
    // The default is the advice line that is required in each case anyway. A case sets its own
    // text when the wording matters, as the read protection and the unknown status do.
    std::string says = "  check: ";  // in what the run tells on stderr
};

class LpcTargetFault : public LpcE2e, public ::testing::WithParamInterface<TargetFault> {};

TEST_P(LpcTargetFault, EndsWithAClearErrorAndNoHang) {
    auto sim = StartSim({"--fault", GetParam().spec});
    const std::string hex = Image(6000);
    const ToolResult result =
        Run({"program", hex, "--port", sim->Port(), "--progress", "none", "--json"});
    EXPECT_EQ(result.exitCode, 1) << result.err;
    const std::string code = "error " + std::to_string(GetParam().code) + ": ";
    EXPECT_NE(result.err.find(code), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(std::string("[") + GetParam().step + "]"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("  check: "), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(GetParam().says), std::string::npos) << result.err;
    Json json;
    ASSERT_TRUE(ParseJson(result.out, json)) << result.out;
    EXPECT_EQ(json["result"].number, GetParam().code);
    EXPECT_EQ(json["step"].string, GetParam().step);
    EXPECT_FALSE(json["text"].string.empty());
    // The simulator is still there and ends cleanly.
    EXPECT_EQ(sim->Stop(), 0) << sim->Stderr();
}

// A refusal is written as refuse, the command letter and the status to answer: refuse:C:9 lets the
// copy command fail with 9. The count in checksum-resend decides the outcome: one resend is
// survived, as ChecksumResentOnce in the programming cases shows, while three end the run with
// 528.
INSTANTIATE_TEST_SUITE_P(
    Faults, LpcTargetFault,
    ::testing::Values(TargetFault{"SilentFromTheStart", "silent", 521, "ispSyncTarget"},
                      TargetFault{"SilentMidRun", "silent-after:30", 528, "ispProgramDevice"},
                      TargetFault{"ChecksumsKeepFailing", "checksum-resend:3", 528,
                                  "ispProgramDevice"},
                      TargetFault{"CopyRefused", "refuse:C:9", 548, "ispProgramDevice"},
                      TargetFault{"EraseRefused", "refuse:E:7", 546, "ispProgramDevice"},
                      TargetFault{"UnlockRefused", "refuse:U:3", 542, "ispSyncTarget"},
                      TargetFault{"CodeReadProtection", "crp", 558, "ispProgramDevice",
                                  "refuses to read or compare its flash, and it keeps refusing "
                                  "after an erase until it is reset"},
                      // A status without a text of its own is shown as a number.
                      TargetFault{"UnknownStatus", "refuse:C:200", 739, "ispProgramDevice",
                                  "(boot loader status 200) [ispProgramDevice]"},
                      TargetFault{"NoEcho", "drop-echo", 521, "ispSyncTarget"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// --- input files --------------------------------------------------------------

struct BadHex {
    const char* name;
    std::string content;
    bool missing;  // content is not written
    // Kept as text, as it is only ever searched for in the output. 513 is expected for a file that
    // does not exist, and 515 for one whose content is of no use.
    const char* code;
    const char* detail;  // what the tool adds to the object's text ("" for nothing)
};

class LpcBadHex : public LpcE2e, public ::testing::WithParamInterface<BadHex> {};

TEST_P(LpcBadHex, IsAUsageErrorAndTouchesNoPort) {
    auto sim = StartSim();
    const std::string path = m_dir.File("input.hex");
    if (!GetParam().missing) {
        WriteFile(path, GetParam().content);
    }
    const std::string bin = m_dir.File("out.bin");
    // The second command also names a port that does not exist. Since the file is read first, the
    // run has to end with the file's error and say nothing about that port.
    const std::vector<std::vector<std::string>> commands = {
        {"program", path, "--port", sim->Port()},
        {"program", path, "--port", sim->Port(), "--port", "/dev/ttyNoSuchPort0", "--json"},
        {"image", path, "--bin", bin}};
    for (const std::vector<std::string>& command : commands) {
        const ToolResult result = Run(command);
        // Status 2 stands for a bad command line or input file, and 1 for a port or target that
        // failed. A script can tell from it whether the target was involved at all.
        EXPECT_EQ(result.exitCode, 2) << Joined(command) << result.err;
        EXPECT_NE(result.err.find(std::string("error ") + GetParam().code + ": "),
                  std::string::npos)
            << Joined(command) << result.err;
        EXPECT_NE(result.err.find(GetParam().detail), std::string::npos) << result.err;
        if (std::string(GetParam().detail).empty()) {
            // A file the loader refused gets no advice meant for an empty image.
            EXPECT_EQ(result.err.find("no data records"), std::string::npos) << result.err;
        }
        EXPECT_NE(result.err.find("[ispParseHexFile]"), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("  check: "), std::string::npos) << result.err;
        // Each error carries the step it arose in, so the absence of this name on stderr shows
        // that no failed attempt to open a port was reported.
        EXPECT_EQ(result.err.find("ispOpenPort"), std::string::npos) << result.err;
    }
    EXPECT_FALSE(FileExists(bin));
    // Nothing reached the target: it is still blank.
    const std::vector<std::uint8_t> flash = sim->Flash();
    ASSERT_EQ(flash.size(), kLpc2148Flash);
    ExpectBlankFrom(flash, 0);
}

// The loader accepts an empty file (an empty image); there is nothing to
// program or show then, which kestova refuses before it opens a port.
INSTANTIATE_TEST_SUITE_P(
    Files, LpcBadHex,
    ::testing::Values(BadHex{"Missing", "", true, "513", ""},
                      BadHex{"Empty", "", false, "515", "holds no data"},
                      BadHex{"OnlyTheEndRecord", ":00000001FF\n", false, "515", "holds no data"},
                      BadHex{"Garbage", "this is not a hex file\n", false, "515", ""},
                      BadHex{"TruncatedRecord", ":10000000000102\n", false, "515", ""}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// A file damaged on its way: one wrong digit is refused before any port is
// opened; a lost end record loads with a warning; CR line ends load whole.
TEST_F(LpcE2e, DamagedFilesAreRefusedOrWarnedAbout) {
    const std::string text = HexText(PatternBytes(2500));
    const std::string bin = m_dir.File("out.bin");
    {
        // The block ends this simulator before the loop below starts others that write to the same
        // flash.bin.
        auto sim = StartSim();
        const std::string path = m_dir.File("wrong-digit.hex");
        WriteFile(path, WithOneWrongDigit(text));
        for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
                 {"program", path, "--port", sim->Port()}, {"image", path, "--bin", bin}}) {
            const ToolResult result = Run(command);
            EXPECT_EQ(result.exitCode, 2) << Joined(command) << result.err;
            EXPECT_NE(result.err.find("error 515: "), std::string::npos) << result.err;
            EXPECT_EQ(result.err.find("ispOpenPort"), std::string::npos) << result.err;
        }
        // Has to be checked before the loop below, which writes this file with success.
        EXPECT_FALSE(FileExists(bin));
        const std::vector<std::uint8_t> flash = sim->Flash();
        ASSERT_EQ(flash.size(), kLpc2148Flash);
        ExpectBlankFrom(flash, 0);
    }
    for (const bool truncated : {true, false}) {
        // The file is written from text and not through Image(), so the expected bytes are set
        // here. The count and the default seed must be those used for text above.
        m_image = PatternBytes(2500);
        const std::string path = m_dir.File(truncated ? "no-end.hex" : "cr.hex");
        WriteFile(path, truncated ? WithoutEndRecord(text) : WithCarriageReturns(text));
        const std::string warning =
            "kestova: warning: " + path + " has no end-of-file record; it may be truncated\n";
        auto sim = StartSim();
        const ToolResult program =
            Run({"program", path, "--port", sim->Port(), "--progress", "none"});
        EXPECT_EQ(program.exitCode, 0) << program.err;
        // Compares two truth values, so the warning must be there for the file without its end
        // record and must be absent for the one with carriage returns.
        EXPECT_EQ(program.err.find(warning) != std::string::npos, truncated) << program.err;
        ExpectImageInFlash(sim->Flash());
        const ToolResult image = Run({"image", path, "--bin", bin});
        EXPECT_EQ(image.exitCode, 0) << image.err;
        EXPECT_EQ(image.err.find(warning) != std::string::npos, truncated) << image.err;
        // Both kinds of file yield all 2500 bytes. Losing the end record costs no data, which is
        // why the run still ends with 0.
        EXPECT_EQ(ReadBinary(bin), m_image);
    }
}

// A FIFO without a writer cannot be loaded; it must not hold the run up.
TEST_F(LpcE2e, FifoWithoutWriterIsRefusedAtOnce) {
    const std::string fifo = m_dir.File("input.hex");
    // Opening a FIFO for reading normally blocks until a writer comes, and none ever does here. A
    // tool that waited for one would be held until kHangGuard runs out.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string bin = m_dir.File("out.bin");
    const std::vector<std::vector<std::string>> commands = {
        {"program", fifo, "--port", "/dev/ttyNoSuchPort0"},
        {"program", fifo, "--port", "/dev/ttyNoSuchPort0", "--json"},
        {"image", fifo, "--bin", bin}};
    for (const std::vector<std::string>& command : commands) {
        const ToolResult result = Run(command);
        EXPECT_EQ(result.exitCode, 2) << Joined(command) << result.err;
        // A code of its own: the path exists, so it is not 513, and no content was read that could
        // be judged as 515.
        EXPECT_NE(result.err.find("error 514: "), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("[ispParseHexFile]"), std::string::npos) << result.err;
    }
    EXPECT_FALSE(FileExists(bin));
}

TEST_F(LpcE2e, ImagePrintsPlacementAndWritesTheBytes) {
    const std::string hex = Image(100);
    const std::string bin = m_dir.File("image.bin");
    const ToolResult result = Run({"image", hex, "--bin", bin});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // rfind with position 0 can only match at the very start, so this checks a prefix without
    // searching the rest. The length 0x64 is the 100 bytes of the image.
    EXPECT_EQ(result.out.rfind("Offset: 0x00000000 Start: 0x00000000 Len: 0x00000064\n", 0), 0u)
        << result.out;
    EXPECT_EQ(ReadBinary(bin), m_image);
}

// The bytes on standard output (here a pipe), the text on stderr; the
// names of standard output stay what they are.
TEST_F(LpcE2e, ImageBytesToStandardOutput) {
    const std::string hex = Image(100);
    for (const std::string out : {"-", "/dev/stdout"}) {
        const ToolResult result = Run({"image", hex, "--bin", out});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        // Equality and not a search: a single character of text among the bytes would spoil them
        // for the next program in a pipe. The placement line therefore has to move to stderr.
        EXPECT_EQ(result.out, std::string(m_image.begin(), m_image.end())) << out;
        EXPECT_NE(result.err.find("Offset: 0x00000000 Start: 0x00000000 Len: 0x00000064\n"),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find("wrote 100 bytes to " + out), std::string::npos) << result.err;
    }
    struct stat info {};
    // lstat looks at the link itself and does not follow it. A tool that wrote a temporary file
    // and renamed it over the target name would have turned /dev/stdout into a plain file.
    ASSERT_EQ(lstat("/dev/stdout", &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
}

TEST_F(LpcE2e, ImageIntoAnUnwritableFolderLeavesNothing) {
    const std::string hex = Image(100);
    // The parent folder does not exist, so creating the file fails even for a user whom
    // permissions do not stop.
    const std::string bin = m_dir.File("no-such-folder/image.bin");
    const ToolResult result = Run({"image", hex, "--bin", bin});
    EXPECT_EQ(result.exitCode, 2) << result.err;
    EXPECT_NE(result.err.find("kestova: error: "), std::string::npos) << result.err;
    EXPECT_FALSE(FileExists(bin));
}

// --- output -------------------------------------------------------------------

TEST_F(LpcE2e, JsonOfOnePortHasItsFields) {
    auto sim = StartSim();
    const std::string hex = Image(1000);
    const ToolResult result =
        Run({"program", hex, "--port", sim->Port(), "--progress", "none", "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    Json json;
    ASSERT_TRUE(ParseJson(result.out, json)) << result.out;
    ASSERT_EQ(json.kind, Json::Kind::Object);
    // Pins the set of fields: adding or dropping one fails here, and the count has to be changed
    // along with the checks below.
    EXPECT_EQ(json.object.size(), 13u) << result.out;
    // The kind is checked besides the value, because a Json that is not a number still has 0.0 in
    // its number member and would pass the comparison with 0.
    EXPECT_EQ(json["result"].kind, Json::Kind::Number);
    EXPECT_EQ(json["result"].number, 0);
    EXPECT_EQ(json["stepResult"].number, 0);
    EXPECT_EQ(json["text"].kind, Json::Kind::String);
    EXPECT_EQ(json["text"].string, "");
    EXPECT_EQ(json["step"].string, "");
    // The object's text as it stands, and its fields for scripts.
    EXPECT_EQ(json["device"].string, "Device detected: LPC2148, 512 kB ROM / 40 kB SRAM");
    EXPECT_EQ(json["part"].string, "LPC2148");
    EXPECT_EQ(json["flashKiB"].number, 512);
    EXPECT_EQ(json["ramKiB"].number, 40);
    EXPECT_EQ(json["bootCode"].string, "2.12");
    EXPECT_EQ(json["bootloader"].string, "2.12");
    EXPECT_EQ(json["bytes"].kind, Json::Kind::Number);
    EXPECT_EQ(json["bytes"].number, 1000);
    EXPECT_EQ(json["seconds"].kind, Json::Kind::Number);
    EXPECT_GE(json["seconds"].number, 0.0);
    // stdout holds the JSON object only.
    EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << result.out;
}

TEST_F(LpcE2e, ProgressModes) {
    auto sim = StartSim();
    const std::string hex = Image(4096);
    const ToolResult plain = Run({"program", hex, "--port", sim->Port(), "--progress", "plain"});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_NE(plain.err.find(sim->Port() + " 0%\n"), std::string::npos) << plain.err;
    EXPECT_NE(plain.err.find(sim->Port() + " 100%\n"), std::string::npos) << plain.err;

    const ToolResult bar = Run({"program", hex, "--port", sim->Port(), "--progress", "bar"});
    ASSERT_EQ(bar.exitCode, 0) << bar.err;
    EXPECT_NE(bar.err.find("] 100%"), std::string::npos) << bar.err;

    const ToolResult none = Run({"program", hex, "--port", sim->Port(), "--progress", "none"});
    ASSERT_EQ(none.exitCode, 0) << none.err;
    // With progress off, a run that succeeds writes nothing at all to stderr, so a script may take
    // any output there as a sign of trouble.
    EXPECT_EQ(none.err, "");
}

TEST_F(LpcE2e, TraceShowsTheLogOnStderr) {
    auto sim = StartSim();
    const std::string hex = Image(1000);
    // A first run lets the library complete the settings with its defaults.
    ASSERT_EQ(Run({"info", "--port", sim->Port()}).exitCode, 0);
    // Read after the info run and not before it: the library fills in its defaults on first use,
    // and an earlier copy would differ for that reason alone.
    const std::vector<std::uint8_t> settings = ReadBinary(m_dir.File("log.conf"));
    const ToolResult result =
        Run({"program", hex, "--port", sim->Port(), "--progress", "none", "--trace"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.err.find("CRIDEzer::SyncTarget - Synchronized with target"), std::string::npos)
        << result.err;
    // The command exchange (level 8) shows although the settings ask for
    // errors only, and the settings are left as they were.
    EXPECT_NE(result.err.find("[T] CRIDEzer::ProgramDevice() - Cmd P 0 0"), std::string::npos)
        << result.err;
    // Byte for byte the same file, so --trace takes effect for its own run only and does not leave
    // a more talkative log for the next one.
    EXPECT_EQ(ReadBinary(m_dir.File("log.conf")), settings);
}

// --- command line ---------------------------------------------------------------

TEST_F(LpcE2e, UsageErrorsExitWithTwo) {
    const std::string hex = Image(16);
    // Some of these sit on an edge. The crystal may be 5000 to 100000 kHz, so 4999 and 100001 lie
    // just outside. ttyS0 and /dev/ttyS0 name one port, which may not be given twice. All of them
    // have to be refused from the command line alone, whether or not the machine has a ttyS0.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"program", hex},
        {"program", "--port", "ttyS0"},
        {"program", hex, "--port", "ttyS0", "--progress", "loud"},
        {"program", hex, "--port", "ttyS0", "--port", "/dev/ttyS0"},
        {"info", "--port", "ttyS0", "--baud", "fast"},
        {"info", "--port", "ttyS0", "--baud", "0"},
        {"info", "--port", "ttyS0", "--baud", "-5"},
        {"info", "--port", "ttyS0", "--baud", "99999999999"},
        {"info", "--port", ""},
        {"program", hex, "--port", "", "--json"},
        {"info", "--port", "ttyS0", "--osc", "4999"},
        {"info", "--port", "ttyS0", "--osc", "100001"},
        {"info", "--port", "ttyS0", "--osc", "14.7456"},
        {"erase", "--port"},
        {"image"},
        {"ports", "--bogus"},
    };
    for (const std::vector<std::string>& arguments : cases) {
        const ToolResult result = Run(arguments);
        EXPECT_EQ(result.exitCode, 2) << Joined(arguments) << result.err;
        EXPECT_NE(result.err.find("kestova: error: "), std::string::npos)
            << Joined(arguments) << result.err;
        // Needs the arguments as well as the result, since the expected stdout depends on whether
        // --json is among them.
        ExpectUsageErrorOutput(arguments, result);
        // One line of error and one pointer to --help, no dump of a range.
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 2) << result.err;
        EXPECT_EQ(result.err.find("1797693"), std::string::npos) << result.err;
    }
    // An unknown command is named, with the commands there are.
    EXPECT_NE(
        Run({"frobnicate"}).err.find("error: unknown command 'frobnicate' (commands: program, "),
        std::string::npos);
    EXPECT_NE(Run({}).err.find("error: a command is required (program, "), std::string::npos);
    // A crystal given in MHz: the unit, and the value it meant.
    EXPECT_NE(Run({"info", "--port", "ttyS0", "--osc", "14.7456"})
                  .err.find("14.7456 is not a crystal frequency in kHz (a whole number from 5000 "
                            "to 100000); a 14.7456 MHz crystal is --osc 14746\n"),
              std::string::npos);
    EXPECT_NE(Run({"--frob", "info"}).err.find("error: unknown option '--frob'"),
              std::string::npos);
    // The crystal from the environment, checked as --osc is.
    const EnvironmentVariable osc("KESTOVA_OSC", "14.7456");
    // The child inherits KESTOVA_OSC from this process. The variable is set only now because it
    // lasts to the end of the test, and each run started after it would see the bad value. 14.7456
    // MHz are 14745.6 kHz, rounded to the 14746 in the advice.
    const ToolResult fromEnvironment = Run({"info", "--port", "ttyS0"});
    EXPECT_EQ(fromEnvironment.exitCode, 2);
    EXPECT_NE(fromEnvironment.err.find("a 14.7456 MHz crystal is --osc 14746 (the value of "
                                       "KESTOVA_OSC)\n"),
              std::string::npos)
        << fromEnvironment.err;
}

TEST_F(LpcE2e, VersionHelpAndPorts) {
    const ToolResult version = Run({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // The exact text, with nothing but a line feed behind it, so this line has to change together
    // with the version of the tool.
    EXPECT_EQ(version.out, "1.01.0004\n");

    for (const char* command : {"", "program", "info", "erase", "image", "ports"}) {
        std::vector<std::string> arguments;
        // The empty entry in the list stands for no command at all, which asks for the general
        // help. Passing it on as an empty argument would be taken as a command.
        if (*command != '\0') {
            arguments.push_back(command);
        }
        arguments.push_back("--help");
        const ToolResult help = Run(arguments);
        EXPECT_EQ(help.exitCode, 0) << command;
        EXPECT_EQ(help.out.rfind("NAME\n", 0), 0u) << command << ": " << help.out;
        EXPECT_NE(help.out.find("EXIT STATUS"), std::string::npos) << command;
    }

    const ToolResult ports = Run({"ports", "--json"});
    EXPECT_EQ(ports.exitCode, 0) << ports.err;
    Json json;
    ASSERT_TRUE(ParseJson(ports.out, json)) << ports.out;
    // Only the kind is checked, as the ports found depend on the machine that runs the test and
    // there may be none.
    EXPECT_EQ(json["ports"].kind, Json::Kind::Array);
}

// The parts that the identification knows, as the hint after error 525
// sends the user to them.
TEST_F(LpcE2e, PartsListsTheKnownParts) {
    const ToolResult text = Run({"parts"});
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("LPC2148   id 0x0402FF25   512 kB flash   40 kB RAM  27 sectors\n"),
              std::string::npos)
        << text.out;
    const ToolResult json = Run({"parts", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    Json parts;
    ASSERT_TRUE(ParseJson(json.out, parts)) << json.out;
    ASSERT_FALSE(parts["parts"].array.empty());
    bool found = false;
    for (const Json& part : parts["parts"].array) {
        // The three fields have to match within one entry. The search does not depend on the order
        // of the parts, so others can be added to the list freely.
        found = found || (part["part"].string == "LPC2104" && part["flashKiB"].number == 128 &&
                          part["id"].string == "0xFFF0FF12");
    }
    EXPECT_TRUE(found) << json.out;
}

TEST_F(LpcE2e, SimulatorRefusesBadOptions) {
    // Several entries differ from a valid form by one detail: silent takes no count while
    // silent-after needs one, boot-version wants two numbers as in 1.7, and refuse takes the
    // status 200 in the fault cases above but not 300.
    const std::vector<std::vector<std::string>> cases = {
        {"--fault", "thunder"},
        {"--fault", "refuse:Q:1"},
        {"--fault", "refuse:C:300"},
        {"--fault", "silent-after:"},
        {"--fault", "silent:3"},
        {"--fault", "boot-version:2"},
        {"--part", "LPC9999"},
        {"--part", "LPC2361"},
        {"--baud", "-5"},
        {"--flash-in", m_dir.File("none.bin")},
    };
    for (const std::vector<std::string>& arguments : cases) {
        // Run directly and not through StartSim, which would report a failure for a simulator that
        // does not start. One that accepted a bad option would keep running until the hang guard.
        const ToolResult result = RunProgram(ProgramPath("lpc-target-sim"), arguments);
        EXPECT_NE(result.exitCode, 0) << Joined(arguments);
        // The first line of stdout is where SimulatedTarget looks for the terminal's path, so a
        // simulator that refuses to start must print nothing there.
        EXPECT_TRUE(result.out.empty()) << Joined(arguments);
        EXPECT_NE(result.err.find("error"), std::string::npos) << Joined(arguments);
    }
    // A preload larger than the part's flash.
    WriteFile(m_dir.File("big.bin"), std::string(kLpc2104Flash + 1, '\0'));
    // The file holds 122881 bytes, one more than the part's flash. The message has to name the
    // part, as the limit depends on it.
    const ToolResult tooBig = RunProgram(
        ProgramPath("lpc-target-sim"), {"--part", "LPC2104", "--flash-in", m_dir.File("big.bin")});
    EXPECT_NE(tooBig.exitCode, 0);
    EXPECT_NE(tooBig.err.find("LPC2104"), std::string::npos) << tooBig.err;
}

TEST_F(LpcE2e, SimulatorLinkNamesTheTerminal) {
    const std::string link = m_dir.File("ttyLPC0");
    {
        auto sim = StartSim({"--link", link});
        const ToolResult result = Run({"info", "--port", link});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_NE(result.out.find("LPC2148"), std::string::npos) << result.out;
        // Stopped here with SIGTERM so that the simulator can remove its link on the way out,
        // before the check below. After Kill() it would have no chance to do so.
        EXPECT_EQ(sim->Stop(), 0);
    }
    struct stat info {};
    // lstat and not stat: once the terminal is gone, a link left behind would point nowhere and
    // stat would fail as well, hiding the very thing that is checked.
    EXPECT_NE(lstat(link.c_str(), &info), 0) << "the link is left behind";
}

}  // namespace
}  // namespace e2e
