// marivel against atmel-target-sim over real pseudo-terminals.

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

// Runs marivel as a child process against simulated targets and checks its exit code, its output,
// its JSON and the flash left behind. A typical test starts a simulator, prepares an image, runs a
// command on the simulator's port and then compares. The expected flash contents are shared
// through m_image, which has to be in place before ExpectImageInFlash is called. The tests hold
// marivel to three exit codes: 0 for success, 1 when a port or target fails, and 2 for a bad
// command line or input file. Parameterised suites repeat one test body over options, faults and
// damaged files.
constexpr std::size_t kFlashSize = 0x10000;

class AtmelE2e : public E2eTest {
  protected:
    std::string Marivel() const { return ProgramPath("marivel"); }

    // Simulators alive in the same test are each given a name of their own. The default serves
    // tests with one simulator, or with several that follow one another in separate scopes.
    std::unique_ptr<SimulatedTarget> StartSim(std::vector<std::string> arguments = {},
                                              const std::string& name = "flash.bin") {
        return StartSimulator("atmel-target-sim", std::move(arguments), name);
    }

    // The tests go on to compare flash or output with m_image without setting it themselves, so
    // they rely on this call to leave the image's bytes there. A test that gets its input file
    // another way has to assign m_image.
    std::string Image(std::size_t count, const std::string& name = "image.hex",
                      std::uint32_t seed = 1) {
        return WriteImage(count, name, seed);
    }

    // Returns the result of a finished run. A test that must act while marivel is still working
    // uses ChildProcess directly, as the killed simulator's test does.
    ToolResult Run(const std::vector<std::string>& arguments) {
        return RunProgram(Marivel(), arguments);
    }

    // The flash holds the image from 0000 and is erased beyond it.
    void ExpectImageInFlash(const std::vector<std::uint8_t>& flash) const {
        // The size check guards the indexing below. A failed ASSERT leaves only this helper, not
        // the calling test, which carries on with its next statement.
        ASSERT_EQ(flash.size(), kFlashSize);
        // Needs an m_image no longer than kFlashSize, or the end iterator would pass the end of
        // the flash.
        const std::vector<std::uint8_t> programmed(
            flash.begin(), flash.begin() + static_cast<long>(m_image.size()));
        EXPECT_EQ(programmed, m_image);
        // With a 4096-byte image this covers 4096 to 65535. With an empty image it starts at 0,
        // which turns the whole check into a blank check.
        for (std::size_t i = m_image.size(); i < kFlashSize; ++i) {
            if (flash[i] != 0xFF) {
                ADD_FAILURE() << "flash at " << i << " is not blank";
                // One report is enough: without the break a fully programmed flash could add tens
                // of thousands of failures.
                break;
            }
        }
    }
};

// --- programming --------------------------------------------------------------

struct ProgramCase {
    // Becomes the suffix of the test's name, so it has to be unique within the suite and made of
    // characters GoogleTest accepts there.
    const char* name;
    std::vector<std::string> options;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// ProgramCase. Without it a failure would show the parameter as raw bytes.
void PrintTo(const ProgramCase& value, std::ostream* out) {
    *out << value.name;
}

class AtmelProgram : public AtmelE2e, public ::testing::WithParamInterface<ProgramCase> {};

TEST_P(AtmelProgram, WritesTheImageIntoFlash) {
    auto sim = StartSim();
    const std::string hex = Image(4096);
    std::vector<std::string> arguments = {"program",   hex,          "--port",
                                          sim->Port(), "--progress", "plain"};
    // The case's options go after the common arguments; the Plain case adds none and so programs a
    // fresh simulator without an erase.
    arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
    const ToolResult result = Run(arguments);
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("programmed 4096 bytes"), std::string::npos) << result.out;
    // The hand-over is told with what it leaves: security level 1.
    const bool startApp = std::find(GetParam().options.begin(), GetParam().options.end(),
                                    "--start-app") != GetParam().options.end();
    // Compares two truth values, so the check works both ways: the StartApp case must show the
    // sentence and the other four cases must not.
    EXPECT_EQ(result.out.find("; application started; the chip is now at security level 1, so "
                              "a later program needs --erase") != std::string::npos,
              startApp)
        << result.out;
    // Progress belongs on stderr while the result line is on stdout, so each is looked for in its
    // own stream.
    EXPECT_NE(result.err.find("100%"), std::string::npos) << result.err;
    ExpectImageInFlash(sim->Flash());
}

// The lambda takes the last part of each test's name from the case, for example
// Options/AtmelProgram.WritesTheImageIntoFlash/StartApp, which is also what a test filter has to
// match.
INSTANTIATE_TEST_SUITE_P(
    Options, AtmelProgram,
    ::testing::Values(ProgramCase{"Plain", {}}, ProgramCase{"Erase", {"--erase"}},
                      ProgramCase{"EraseBlankCheck", {"--erase", "--blank-check"}},
                      ProgramCase{"StartApp", {"--erase", "--start-app"}},
                      ProgramCase{"Slow", {"--baud", "9600"}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

TEST_F(AtmelE2e, ProgramsTheSampleImage) {
    auto sim = StartSim();
    const std::string sample = std::string(ISP_E2E_EXAMPLES_DIR) + "/blinky-at89c51.hex";
    const std::string bin = m_dir.File("sample.bin");
    // The expected bytes come from marivel's own image command, so the test shows that image and
    // program agree on the sample file. Any 0xFF padding at the end of the binary does no harm,
    // since erased flash reads 0xFF too.
    const ToolResult image = Run({"image", sample, "--bin", bin});
    ASSERT_EQ(image.exitCode, 0) << image.err;
    m_image = ReadBinary(bin);
    // An empty m_image would reduce the flash check below to a blank check, so it is ruled out
    // before programming.
    ASSERT_FALSE(m_image.empty());

    const ToolResult result =
        Run({"program", sample, "--port", sim->Port(), "--erase", "--progress", "none"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    ExpectImageInFlash(sim->Flash());
}

TEST_F(AtmelE2e, ProgramsThreeTargetsInParallel) {
    auto first = StartSim({}, "flash1.bin");
    auto second = StartSim({}, "flash2.bin");
    auto third = StartSim({}, "flash3.bin");
    const std::string hex = Image(8192);
    const ToolResult result =
        Run({"program", hex, "--erase", "--port", first->Port(), "--port", second->Port(), "--port",
             third->Port(), "--progress", "plain", "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // The summary is on stderr even with --json, which leaves stdout as one document that can be
    // parsed whole.
    EXPECT_NE(result.err.find("summary: 3 of 3 ports succeeded"), std::string::npos) << result.err;

    Json json;
    ASSERT_TRUE(ParseJson(result.out, json)) << result.out;
    EXPECT_EQ(json["result"].number, 0);
    ASSERT_EQ(json["ports"].array.size(), 3u);
    const std::vector<std::string> ports = {first->Port(), second->Port(), third->Port()};
    // The entries are matched by index, so the JSON has to list the ports in the order of the
    // command line, whichever target finishes first.
    for (std::size_t i = 0; i < ports.size(); ++i) {
        EXPECT_EQ(json["ports"].array[i]["port"].string, ports[i]);
        EXPECT_EQ(json["ports"].array[i]["result"].number, 0);
        EXPECT_EQ(json["ports"].array[i]["bytes"].number, 8192);
    }
    ExpectImageInFlash(first->Flash());
    ExpectImageInFlash(second->Flash());
    ExpectImageInFlash(third->Flash());
}

TEST_F(AtmelE2e, OneFailingTargetAmongSeveralFailsTheRun) {
    auto good = StartSim({}, "good.bin");
    auto silent = StartSim({"--fault", "silent"}, "silent.bin");
    const std::string hex = Image(1024);
    const ToolResult result = Run({"program", hex, "--port", good->Port(), "--port", silent->Port(),
                                   "--progress", "none", "--json"});
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find("summary: 1 of 2 ports succeeded"), std::string::npos) << result.err;
    Json json;
    ASSERT_TRUE(ParseJson(result.out, json)) << result.out;
    // The overall result takes the number of the port that failed, although the first port reports
    // 0. The flash check at the end shows that the failure next to it did not keep the good target
    // from being programmed completely.
    EXPECT_EQ(json["result"].number, 523);
    ASSERT_EQ(json["ports"].array.size(), 2u);
    EXPECT_EQ(json["ports"].array[0]["result"].number, 0);
    EXPECT_EQ(json["ports"].array[1]["step"].string, "ispSyncTarget");
    ExpectImageInFlash(good->Flash());
}

TEST_F(AtmelE2e, SecuredTargetRefusesProgrammingUntilErased) {
    auto sim = StartSim({"--secure"});
    const std::string hex = Image(512);
    const ToolResult refused = Run({"program", hex, "--port", sim->Port(), "--progress", "none"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("error 531: Error security bit is set."), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("--erase"), std::string::npos) << refused.err;

    // The same simulator is used again, so its security state carries over from the refused run
    // and only --erase makes the difference.
    const ToolResult erased =
        Run({"program", hex, "--port", sim->Port(), "--erase", "--progress", "none"});
    EXPECT_EQ(erased.exitCode, 0) << erased.err;
    ExpectImageInFlash(sim->Flash());
}

// A chip handed over before refuses start-app; the hint must not send the
// user to an erase, which would remove the application to be started.
TEST_F(AtmelE2e, SecuredTargetStartAppPointsAtAReset) {
    auto sim = StartSim({"--secure"});
    const ToolResult result = Run({"start-app", "--port", sim->Port()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("error 531: Error security bit is set. [ispEnterAppliMode]"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("starts at the next reset"), std::string::npos) << result.err;
    // The closing bracket is part of the search, so this rules out the erase hint in that form and
    // not every mention of the option.
    EXPECT_EQ(result.err.find("--erase)"), std::string::npos) << result.err;
}

// --- device commands ----------------------------------------------------------

TEST_F(AtmelE2e, InfoShowsTheBootLoaderVersion) {
    auto sim = StartSim();
    const ToolResult result = Run({"info", "--port", sim->Port()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("boot loader version 1.2.5"), std::string::npos) << result.out;
}

TEST_F(AtmelE2e, EraseClearsTheFlash) {
    WriteFile(m_dir.File("preload.bin"), std::string(300, '\x42'));
    auto sim = StartSim({"--flash-in", m_dir.File("preload.bin")});
    const ToolResult result = Run({"erase", "--port", sim->Port()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // No image is expected, so all 65536 bytes have to read 0xFF, including the 300 that were
    // preloaded with 0x42.
    m_image.clear();
    ExpectImageInFlash(sim->Flash());
}

TEST_F(AtmelE2e, BlankCheckTellsBlankFromProgrammed) {
    auto blank = StartSim({}, "blank.bin");
    const ToolResult ok = Run({"blank-check", "--port", blank->Port()});
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    EXPECT_NE(ok.out.find("blank"), std::string::npos);

    // Zero bytes count as programmed because erased flash holds 0xFF. The first of the 16 already
    // differs, hence the address 0x0000 expected below.
    WriteFile(m_dir.File("preload.bin"), std::string(16, '\x00'));
    auto used = StartSim({"--flash-in", m_dir.File("preload.bin")}, "used.bin");
    const ToolResult notBlank = Run({"blank-check", "--port", used->Port()});
    EXPECT_EQ(notBlank.exitCode, 1);
    EXPECT_NE(notBlank.err.find("error 534: "), std::string::npos) << notBlank.err;
    EXPECT_NE(notBlank.err.find("(at 0x0000)"), std::string::npos) << notBlank.err;
    EXPECT_NE(notBlank.err.find("not blank"), std::string::npos) << notBlank.err;

    // A target that stops answering after the sync did not answer: that is
    // no flash that is not blank.
    auto silent = StartSim({"--fault", "silent-after:1"}, "silent.bin");
    const ToolResult mute = Run({"blank-check", "--port", silent->Port(), "--json"});
    EXPECT_EQ(mute.exitCode, 1);
    // The number is 534 here as well as for the programmed chip, so only the wording and the JSON
    // detail tell the two outcomes apart.
    EXPECT_NE(mute.err.find("error 534: "), std::string::npos) << mute.err;
    EXPECT_NE(mute.err.find("did not answer the blank check"), std::string::npos) << mute.err;
    EXPECT_EQ(mute.err.find("not blank"), std::string::npos) << mute.err;
    Json json;
    ASSERT_TRUE(ParseJson(mute.out, json)) << mute.out;
    EXPECT_EQ(json["detail"].string, "no answer from the target");
}

TEST_F(AtmelE2e, StartAppHandsOverToTheApplication) {
    auto sim = StartSim();
    const ToolResult result = Run({"start-app", "--port", sim->Port()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // Compares the whole of stdout, so any additional line fails the test as well as a changed
    // sentence.
    EXPECT_EQ(result.out, sim->Port() +
                              ": application started; the chip is now at security level 1, so a "
                              "later program needs --erase (which clears the level)\n");
    // A new open resets the board into its boot loader again.
    const ToolResult again = Run({"info", "--port", sim->Port()});
    EXPECT_EQ(again.exitCode, 0) << again.err;
}

// --- ports --------------------------------------------------------------------

TEST_F(AtmelE2e, SimulatorKilledMidRunIsAPortThatWentAway) {
    auto sim = StartSim({"--baud", "115200"});
    // The image has to be large enough for programming to be still under way when the second
    // progress line has been seen and the simulator is killed.
    const std::string big = Image(16384, "big.hex", 7);
    ChildProcess run;
    ASSERT_TRUE(run.Start(Marivel(), {"program", big, "--port", sim->Port(), "--erase",
                                      "--progress", "plain", "--json"}));
    // Counts line ends that follow a percent sign, resuming one character after each match: text
    // with 1% and 2% on two finished lines gives 2. Waiting for output instead of a fixed time
    // puts the kill inside the programming step on slow and fast machines alike.
    ASSERT_TRUE(run.WaitUntilStderr([](const std::string& text) {
        std::size_t lines = 0;
        for (std::size_t at = text.find("%\n"); at != std::string::npos;
             at = text.find("%\n", at + 1)) {
            ++lines;
        }
        return lines >= 2;
    })) << run.Stderr();
    sim->Kill();
    EXPECT_EQ(run.Wait(), 1) << run.Stderr();
    EXPECT_NE(run.Stderr().find("the serial port went away (" + sim->Port() + ")"),
              std::string::npos)
        << run.Stderr();
    EXPECT_EQ(run.Stderr().find("  check: "), std::string::npos) << run.Stderr();
    Json json;
    ASSERT_TRUE(ParseJson(run.Stdout(), json)) << run.Stdout();
    // The step confirms that the port was lost during programming and not while it was being
    // opened or synchronised.
    EXPECT_EQ(json["step"].string, "ispProgramDevice");
}

TEST_F(AtmelE2e, PortHeldByAnotherProcessIsRefused) {
    auto sim = StartSim();
    // O_NOCTTY keeps the terminal from becoming the test's controlling terminal. O_CLOEXEC matters
    // for the lock: flock belongs to the open file description, so a child that inherited the
    // descriptor across exec would share it.
    const int holder = open(sim->Port().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    // LOCK_NB makes the test fail at once if something else already holds the lock, where a plain
    // LOCK_EX would wait.
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    const ToolResult result = Run({"info", "--port", sim->Port()});
    close(holder);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("error 521: Failed to open com port (Device or resource busy)"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("another program holds " + sim->Port()), std::string::npos)
        << result.err;
}

TEST_F(AtmelE2e, MissingPortIsRefused) {
    const std::string hex = Image(64);
    const std::vector<std::vector<std::string>> commands = {
        {"info"}, {"erase"}, {"blank-check"}, {"start-app"}, {"program", hex}};
    // Each command is copied on purpose, since the port arguments are appended to it and the list
    // is const.
    for (std::vector<std::string> command : commands) {
        command.insert(command.end(), {"--port", "/dev/ttyNoSuchPort0"});
        const ToolResult result = Run(command);
        EXPECT_EQ(result.exitCode, 1) << command[0];
        EXPECT_NE(result.err.find("error 521: Failed to open com port (No such file or "
                                  "directory) [ispOpenPort]"),
                  std::string::npos)
            << command[0] << ": " << result.err;
    }
}

TEST_F(AtmelE2e, SilentTargetFailsSync) {
    // The port itself opens, so the failure has to be reported as 523 from the sync step and not
    // as 521 from opening.
    auto sim = StartSim({"--fault", "silent"});
    const ToolResult result = Run({"info", "--port", sim->Port(), "--json"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("error 523: Synchronize with target failed"), std::string::npos)
        << result.err;
    Json json;
    ASSERT_TRUE(ParseJson(result.out, json)) << result.out;
    EXPECT_EQ(json["result"].number, 523);
    EXPECT_EQ(json["step"].string, "ispSyncTarget");
    EXPECT_EQ(json["text"].string, "Synchronize with target failed");
}

struct MidRunFault {
    const char* name;
    std::string spec;
    // SilentAfterBytes may end under either 537 or 538; the other two cases allow a single code.
    std::vector<std::string> codes;  // any of them
};

void PrintTo(const MidRunFault& value, std::ostream* out) {
    *out << value.name;
}

class AtmelMidRunFault : public AtmelE2e, public ::testing::WithParamInterface<MidRunFault> {};

TEST_P(AtmelMidRunFault, EndsWithAClearErrorAndNoHang) {
    auto sim = StartSim({"--fault", GetParam().spec});
    const std::string hex = Image(4096);
    const ToolResult result =
        Run({"program", hex, "--port", sim->Port(), "--progress", "none", "--json"});
    EXPECT_EQ(result.exitCode, 1) << result.err;
    bool named = false;
    for (const std::string& code : GetParam().codes) {
        // Accumulates over the codes, so one match is enough. The colon and space after the number
        // keep it from matching the start of a longer one.
        named = named || result.err.find("error " + code + ": ") != std::string::npos;
    }
    EXPECT_TRUE(named) << result.err;
    Json json;
    ASSERT_TRUE(ParseJson(result.out, json)) << result.out;
    EXPECT_EQ(json["step"].string, "ispProgramDevice");
    // The simulator has to come through the failed run too: a non-zero result from stopping it
    // fails the test.
    EXPECT_EQ(sim->Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, AtmelMidRunFault,
    ::testing::Values(MidRunFault{"SilentAfterBytes", "silent-after:3000", {"537", "538"}},
                      MidRunFault{"RefusedRecords", "x:6:00", {"537"}},
                      MidRunFault{"CorruptReadBack", "readback:4", {"538"}}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// --- input files --------------------------------------------------------------

struct BadHex {
    const char* name;
    std::string content;  // not written when empty and missing is set
    // Tells the Missing and Empty cases apart, since both have empty content: with the flag no
    // file is created and 513 is expected, without it a file of zero length is written and 515 is
    // expected.
    bool missing;
    const char* code;
};

void PrintTo(const BadHex& value, std::ostream* out) {
    *out << value.name;
}

class AtmelBadHex : public AtmelE2e, public ::testing::WithParamInterface<BadHex> {};

TEST_P(AtmelBadHex, IsAUsageErrorAndTouchesNoPort) {
    const std::string path = m_dir.File("input.hex");
    if (!GetParam().missing) {
        WriteFile(path, GetParam().content);
    }
    const std::string bin = m_dir.File("out.bin");
    // The port does not exist, so a run that opened it before parsing the file would name
    // ispOpenPort and exit with 1. The image command must report the same parse error without a
    // port.
    const std::vector<std::vector<std::string>> commands = {
        {"program", path, "--port", "/dev/ttyNoSuchPort0"}, {"image", path, "--bin", bin}};
    for (const std::vector<std::string>& command : commands) {
        const ToolResult result = Run(command);
        EXPECT_EQ(result.exitCode, 2) << command[0] << ": " << result.err;
        EXPECT_NE(result.err.find(std::string("error ") + GetParam().code + ": "),
                  std::string::npos)
            << command[0] << ": " << result.err;
        EXPECT_NE(result.err.find("[ispParseHexFile]"), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("ispOpenPort"), std::string::npos) << result.err;
    }
    EXPECT_FALSE(FileExists(bin));
}

// NoDataRecords is a valid Intel HEX end-of-file record on its own, so the file is well formed but
// loads nothing. BinaryJunk passes its length because the string holds a zero byte, at which the
// plain constructor would stop after three characters.
INSTANTIATE_TEST_SUITE_P(
    Files, AtmelBadHex,
    ::testing::Values(BadHex{"Missing", "", true, "513"}, BadHex{"Empty", "", false, "515"},
                      BadHex{"Garbage", "this is not a hex file\n", false, "515"},
                      BadHex{"NoDataRecords", ":00000001FF\n", false, "515"},
                      BadHex{"BinaryJunk", std::string("\x01\x02\xfe\x00", 4), false, "515"}),
    [](const auto& testInfo) { return std::string(testInfo.param.name); });

// A file damaged on its way: one wrong digit is refused before any port is
// opened; a lost end record loads with a warning; CR line ends load whole.
TEST_F(AtmelE2e, DamagedFilesAreRefusedOrWarnedAbout) {
    const std::string text = HexText(PatternBytes(2500));
    const std::string bin = m_dir.File("out.bin");
    {
        auto sim = StartSim();
        const std::string path = m_dir.File("wrong-digit.hex");
        WriteFile(path, WithOneWrongDigit(text));
        for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
                 {"program", path, "--port", sim->Port()}, {"image", path, "--bin", bin}}) {
            const ToolResult result = Run(command);
            EXPECT_EQ(result.exitCode, 2) << command[0] << ": " << result.err;
            EXPECT_NE(result.err.find("error 515: "), std::string::npos) << result.err;
            EXPECT_EQ(result.err.find("ispOpenPort"), std::string::npos) << result.err;
        }
        EXPECT_FALSE(FileExists(bin));
        const std::vector<std::uint8_t> flash = sim->Flash();
        ASSERT_EQ(flash.size(), kFlashSize);
        // Here the port is real and could have been written, so the untouched flash is proof
        // beyond the messages: all 65536 bytes must still be 0xFF.
        EXPECT_EQ(std::count(flash.begin(), flash.end(), 0xFF), static_cast<long>(kFlashSize));
    }
    for (const bool truncated : {true, false}) {
        // The file is written from text and not through Image, so the expected bytes are set by
        // hand from the same pattern.
        m_image = PatternBytes(2500);
        const std::string path = m_dir.File(truncated ? "no-end.hex" : "cr.hex");
        WriteFile(path, truncated ? WithoutEndRecord(text) : WithCarriageReturns(text));
        const std::string warning =
            "marivel: warning: " + path + " has no end-of-file record; it may be truncated\n";
        auto sim = StartSim();
        const ToolResult program =
            Run({"program", path, "--port", sim->Port(), "--progress", "none"});
        EXPECT_EQ(program.exitCode, 0) << program.err;
        // The warning must appear for the file without an end record and must be absent for the
        // one with CR line ends. Both runs still succeed.
        EXPECT_EQ(program.err.find(warning) != std::string::npos, truncated) << program.err;
        ExpectImageInFlash(sim->Flash());
        const ToolResult image = Run({"image", path, "--bin", bin});
        EXPECT_EQ(image.exitCode, 0) << image.err;
        EXPECT_EQ(image.err.find(warning) != std::string::npos, truncated) << image.err;
        std::vector<std::uint8_t> padded = m_image;
        // The binary is expected to be filled with 0xFF up to a multiple of four. For 2500 bytes,
        // (2500 + 3) & ~3 is 2500 again, so nothing is added; 2501 would give 2504.
        padded.resize((padded.size() + 3) & ~std::size_t{3}, 0xFF);
        EXPECT_EQ(ReadBinary(bin), padded);
    }
}

// A FIFO without a writer cannot be loaded; it must not hold the run up.
TEST_F(AtmelE2e, FifoWithoutWriterIsRefusedAtOnce) {
    const std::string fifo = m_dir.File("input.hex");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string bin = m_dir.File("out.bin");
    const std::vector<std::vector<std::string>> commands = {
        {"program", fifo, "--port", "/dev/ttyNoSuchPort0"},
        {"program", fifo, "--port", "/dev/ttyNoSuchPort0", "--json"},
        {"image", fifo, "--bin", bin}};
    for (const std::vector<std::string>& command : commands) {
        const ToolResult result = Run(command);
        EXPECT_EQ(result.exitCode, 2) << command[0] << ": " << result.err;
        // A FIFO has a number of its own, different from 513 for a missing file and 515 for
        // content that cannot be used.
        EXPECT_NE(result.err.find("error 514: "), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("[ispParseHexFile]"), std::string::npos) << result.err;
    }
    EXPECT_FALSE(FileExists(bin));
}

TEST_F(AtmelE2e, ImagePrintsPlacementAndWritesTheBytes) {
    const std::string hex = Image(100);
    const std::string bin = m_dir.File("image.bin");
    const ToolResult result = Run({"image", hex, "--bin", bin});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    // 100 bytes are 0x64, the length printed. It is a multiple of four, so the binary can be
    // compared with m_image without padding.
    EXPECT_EQ(
        result.out,
        "Offset: 0x00000000 Start: 0x00000000 Len: 0x00000064\nwrote 100 bytes to " + bin + "\n");
    EXPECT_EQ(ReadBinary(bin), m_image);
}

// The bytes on standard output (here a pipe), the text on stderr; the
// names of standard output stay what they are.
TEST_F(AtmelE2e, ImageBytesToStandardOutput) {
    const std::string hex = Image(100);
    for (const std::string out : {"-", "/dev/stdout"}) {
        const ToolResult result = Run({"image", hex, "--bin", out});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        // Exact equality: a single word of text on stdout would corrupt the image for whoever
        // reads the pipe, which is why the placement line is looked for on stderr.
        EXPECT_EQ(result.out, std::string(m_image.begin(), m_image.end())) << out;
        EXPECT_NE(result.err.find("Offset: 0x00000000 Start: 0x00000000 Len: 0x00000064\n"),
                  std::string::npos)
            << result.err;
    }
    struct stat info {};
    // lstat looks at the link itself, where stat would follow it and never report one. The check
    // fails if the run replaced /dev/stdout with an ordinary file.
    ASSERT_EQ(lstat("/dev/stdout", &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
}

// --- command line ---------------------------------------------------------------

TEST_F(AtmelE2e, UsageErrorsExitWithTwo) {
    const std::string hex = Image(16);
    // All of these must be refused before a port is tried, since a port that fails to open gives 1
    // and not 2. ttyS0 and /dev/ttyS0 count as the same port given twice, and 99999999999 does not
    // fit in 32 bits.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"program", hex},
        {"program", "--port", "ttyS0"},
        {"program", hex, "--port", "ttyS0", "--progress", "loud"},
        {"program", hex, "--port", "ttyS0", "--port", "/dev/ttyS0"},
        {"blank-check", "--port", "ttyS1", "--port", "ttyS1"},
        {"info", "--port", "ttyS0", "--baud", "fast"},
        {"info", "--port", "ttyS0", "--baud", "0"},
        {"info", "--port", "ttyS0", "--baud", "-5"},
        {"info", "--port", "ttyS0", "--baud", "99999999999"},
        {"info", "--port", ""},
        {"program", hex, "--port", "", "--json"},
        {"erase", "--port"},
        {"ports", "--bogus"},
    };
    for (const std::vector<std::string>& arguments : cases) {
        const ToolResult result = Run(arguments);
        // Joins the arguments only to label a failure; for the empty command line it stays empty.
        std::string shown;
        for (const std::string& word : arguments) {
            shown += word + " ";
        }
        EXPECT_EQ(result.exitCode, 2) << shown << result.err;
        EXPECT_NE(result.err.find("marivel: error: "), std::string::npos) << shown << result.err;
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
    EXPECT_NE(Run({"--frob", "info"}).err.find("error: unknown option '--frob'"),
              std::string::npos);
}

TEST_F(AtmelE2e, VersionHelpAndPorts) {
    const ToolResult version = Run({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "1.00.0004\n");

    for (const char* command : {"", "program", "info", "image", "ports"}) {
        std::vector<std::string> arguments;
        // The empty entry stands for the main help: it is left out, because passing it on would
        // hand marivel an empty argument.
        if (*command != '\0') {
            arguments.push_back(command);
        }
        arguments.push_back("--help");
        const ToolResult help = Run(arguments);
        EXPECT_EQ(help.exitCode, 0) << command;
        // Searching backwards from position 0 can match only at the very start, so this tests that
        // the text begins with NAME.
        EXPECT_EQ(help.out.rfind("NAME\n", 0), 0u) << command << ": " << help.out;
        EXPECT_NE(help.out.find("EXIT STATUS"), std::string::npos) << command;
    }
    const ToolResult mainHelp = Run({"--help"});
    EXPECT_NE(mainHelp.out.find("115200"), std::string::npos);

    const ToolResult ports = Run({"ports", "--json"});
    EXPECT_EQ(ports.exitCode, 0);
    Json json;
    ASSERT_TRUE(ParseJson(ports.out, json)) << ports.out;
    // Which ports exist depends on the machine, so only the kind is checked; an empty array
    // passes.
    EXPECT_EQ(json["ports"].kind, Json::Kind::Array);
}

TEST_F(AtmelE2e, JsonOfASuccessfulRun) {
    auto sim = StartSim();
    const std::string hex = Image(1000);
    const ToolResult result =
        Run({"program", hex, "--port", sim->Port(), "--erase", "--progress", "none", "--json"});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    Json json;
    ASSERT_TRUE(ParseJson(result.out, json)) << result.out;
    ASSERT_EQ(json.kind, Json::Kind::Object);
    // The exact count makes a key that is added or dropped fail here, so this number changes
    // together with the JSON format.
    EXPECT_EQ(json.object.size(), 10u) << result.out;
    EXPECT_EQ(json["result"].kind, Json::Kind::Number);
    EXPECT_EQ(json["result"].number, 0);
    EXPECT_EQ(json["stepResult"].number, 0);
    EXPECT_EQ(json["text"].string, "");
    EXPECT_EQ(json["step"].string, "");
    EXPECT_EQ(json["device"].kind, Json::Kind::String);
    EXPECT_EQ(json["device"].string, "");
    EXPECT_EQ(json["bootloader"].string, "1.2.5");
    EXPECT_EQ(json["bootloaderVersion"].string, "1.2.5");
    EXPECT_EQ(json["bytes"].number, 1000);
    // The duration differs from run to run, so only its kind and its lower bound are fixed.
    EXPECT_EQ(json["seconds"].kind, Json::Kind::Number);
    EXPECT_GE(json["seconds"].number, 0.0);
}

TEST_F(AtmelE2e, TraceShowsTheLogOnStderrAndLeavesTheSettings) {
    auto sim = StartSim();
    // A first run lets the library write back the defaults it missed.
    const ToolResult plain = Run({"info", "--port", sim->Port()});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_EQ(plain.err.find("CDIZOvod::"), std::string::npos) << plain.err;
    const std::vector<std::uint8_t> settings = ReadBinary(m_dir.File("log.conf"));

    // The same command as before with --trace added, so the log lines that now appear on stderr
    // can come only from the option. The settings file must stay identical byte for byte, which
    // shows that tracing is not stored for later runs.
    const ToolResult traced = Run({"info", "--port", sim->Port(), "--trace"});
    ASSERT_EQ(traced.exitCode, 0) << traced.err;
    EXPECT_NE(traced.err.find("CDIZOvod::"), std::string::npos) << traced.err;
    EXPECT_EQ(ReadBinary(m_dir.File("log.conf")), settings);
}

TEST_F(AtmelE2e, SimulatorRefusesBadOptions) {
    const std::vector<std::vector<std::string>> cases = {
        {"--fault", "thunder"},       {"--fault", "x:0"}, {"--fault", "answer:Q:1"},
        {"--fault", "silent-after:"}, {"--baud", "-5"},   {"--flash-in", m_dir.File("none.bin")}};
    for (const std::vector<std::string>& arguments : cases) {
        // Started directly and not through StartSim, because the simulator is expected to end by
        // itself without offering a port.
        const ToolResult result = RunProgram(ProgramPath("atmel-target-sim"), arguments);
        // The second word labels the failure, so each case in the list needs at least two.
        EXPECT_NE(result.exitCode, 0) << arguments[1];
        EXPECT_TRUE(result.out.empty()) << arguments[1];
        EXPECT_NE(result.err.find("error"), std::string::npos) << arguments[1];
    }
}

}  // namespace
}  // namespace e2e
