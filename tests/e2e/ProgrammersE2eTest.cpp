// What kestova and marivel do alike, each against its simulator over real
// pseudo-terminals: one table row per program.

#include <signal.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>

#include "E2eHarness.h"

namespace e2e {
namespace {

struct Programmer {
    const char* name;       // the program
    const char* simulator;  // its target's simulator
    // A run long enough to be interrupted: the simulator paced at its line
    // rate, the program at the same rate, and an image that takes seconds.
    std::vector<std::string> pacedSimulator;
    std::vector<std::string> pacedProgram;
    std::size_t longImage;
    // What the object answers the programming step that Ctrl-C cancelled,
    // and what the interrupted line then shows.
    int cancelledStepResult;
    std::string cancelledText;
    // The bytes the programmer writes itself (the LPC vector checksum at
    // 0x14), and the block behind the image that programming may fill.
    std::size_t patchedFrom;
    std::size_t patchedTo;
    std::size_t copyBlock;
    // What read reads by default: the flash the simulated part offers.
    std::size_t flashSize;
    // The first bytes of flash that a read never gives back (the LPC boot
    // block maps its vectors over them).
    std::size_t hiddenBytes;
    int openFailed;  // the object's code of a port that does not open
};

void PrintTo(const Programmer& value, std::ostream* out) {
    *out << value.name;
}

class Programmers : public E2eTest, public ::testing::WithParamInterface<Programmer> {
  protected:
    ToolResult Run(const std::vector<std::string>& arguments) {
        return RunProgram(ProgramPath(GetParam().name), arguments);
    }

    std::unique_ptr<SimulatedTarget> StartSim(std::vector<std::string> arguments = {},
                                              const std::string& name = "flash.bin") {
        return StartSimulator(GetParam().simulator, std::move(arguments), name);
    }

    // The flash holds the image (but for what the programmer patches) and
    // is erased behind it.
    void ExpectImageInFlash(const std::vector<std::uint8_t>& flash) const {
        ASSERT_GE(flash.size(), m_image.size());
        for (std::size_t i = 0; i < m_image.size(); ++i) {
            if ((i < GetParam().patchedFrom || i >= GetParam().patchedTo) &&
                flash[i] != m_image[i]) {
                ADD_FAILURE() << "flash at " << i << " is not the image";
                break;
            }
        }
        const std::size_t block = GetParam().copyBlock;
        for (std::size_t i = (m_image.size() + block - 1) / block * block; i < flash.size(); ++i) {
            if (flash[i] != 0xFF) {
                ADD_FAILURE() << "flash at " << i << " is not blank";
                break;
            }
        }
    }
};

// A file that holds no data, or none at all, is an error of the input file:
// exit 2, the file named, no port opened; "image" agrees with "program".
TEST_P(Programmers, FileWithoutDataIsAnErrorThatNamesTheFile) {
    const std::string bin = m_dir.File("out.bin");
    for (const std::string content : {"", ":00000001FF\n"}) {
        const std::string path = m_dir.File("empty.hex");
        WriteFile(path, content);
        for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
                 {"image", path},
                 {"image", path, "--bin", bin},
                 {"program", path, "--port", "/dev/ttyNoSuchPort0", "--json"}}) {
            const ToolResult result = Run(command);
            EXPECT_EQ(result.exitCode, 2) << command[0] << ": " << result.err;
            EXPECT_NE(result.err.find("error 515: "), std::string::npos) << result.err;
            EXPECT_NE(result.err.find("no data records"), std::string::npos) << result.err;
            EXPECT_NE(result.err.find("'" + path + "'"), std::string::npos) << result.err;
            EXPECT_EQ(result.err.find("ispOpenPort"), std::string::npos) << result.err;
            if (command[0] == "program") {
                Json json;
                ASSERT_TRUE(ParseJson(result.out, json)) << result.out;
                EXPECT_EQ(json["result"].number, 515);
                EXPECT_EQ(json["step"].string, "ispParseHexFile");
            } else {
                EXPECT_EQ(result.out, "");
            }
        }
        EXPECT_FALSE(FileExists(bin));
    }
}

TEST_P(Programmers, MissingFileIsNamed) {
    const std::string path = m_dir.File("no-such.hex");
    for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
             {"image", path}, {"program", path, "--port", "/dev/ttyNoSuchPort0"}}) {
        const ToolResult result = Run(command);
        EXPECT_EQ(result.exitCode, 2) << command[0] << ": " << result.err;
        EXPECT_NE(result.err.find("error 513: "), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("  check: that '" + path + "' exists"), std::string::npos)
            << result.err;
    }
}

// With --json a usage error still leaves one object on stdout, with result
// 2 and the message; the same for an error found after parsing (a port
// given twice).
TEST_P(Programmers, UsageErrorsWithJsonPrintAnObject) {
    const std::string hex = WriteImage(16, "image.hex", 1);
    const std::vector<std::vector<std::string>> cases = {
        {"frobnicate", "--json"},
        {"info", "--port", "ttyS0", "--baud", "0", "--json"},
        {"info", "--json"},
        {"program", hex, "--port", "ttyS0", "--port", "/dev/ttyS0", "--json"},
        {"ports", "--bogus", "--json"},
    };
    for (const std::vector<std::string>& arguments : cases) {
        const ToolResult result = Run(arguments);
        EXPECT_EQ(result.exitCode, 2) << arguments[0] << ": " << result.err;
        ExpectUsageErrorOutput(arguments, result);
        Json json;
        ASSERT_TRUE(ParseJson(result.out, json)) << result.out;
        EXPECT_FALSE(json["text"].string.empty());
    }
}

// Ctrl-C while programming: the run is cancelled and the port closed; exit
// 130, and in the JSON result 130 with what the object answered in
// stepResult. The port then serves a new run.
TEST_P(Programmers, CtrlCCancelsReleasesThePortAndASecondRunSucceeds) {
    auto sim = StartSim(GetParam().pacedSimulator);
    const std::string big = WriteImage(GetParam().longImage, "big.hex", 7);
    std::vector<std::string> arguments = {"program",    big,     "--port", sim->Port(),
                                          "--progress", "plain", "--json"};
    arguments.insert(arguments.end(), GetParam().pacedProgram.begin(),
                     GetParam().pacedProgram.end());
    ChildProcess run;
    ASSERT_TRUE(run.Start(ProgramPath(GetParam().name), arguments));
    // Programming is under way once a progress line beyond the first (0%) came.
    ASSERT_TRUE(run.WaitUntilStderr([](const std::string& text) {
        std::size_t lines = 0;
        for (std::size_t at = text.find("%\n"); at != std::string::npos;
             at = text.find("%\n", at + 1)) {
            ++lines;
        }
        return lines >= 2;
    })) << run.Stderr();
    run.Signal(SIGINT);
    EXPECT_EQ(run.Wait(), 130) << run.Stderr();
    const std::string err = run.Stderr();
    EXPECT_NE(err.find(std::string(GetParam().name) + ": " + sim->Port() +
                       ": interrupted at ispProgramDevice" + GetParam().cancelledText +
                       "; the port is closed\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(std::string(GetParam().name) +
                       ": interrupting after the current step; Ctrl-C again to quit now\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("the flash was left partly written (programming had started and not "
                       "finished): program it again"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find(" 100%\n"), std::string::npos) << err;
    Json json;
    ASSERT_TRUE(ParseJson(run.Stdout(), json)) << run.Stdout();
    EXPECT_EQ(json["result"].number, 130);
    EXPECT_EQ(json["text"].string, "interrupted");
    EXPECT_EQ(json["step"].string, "ispProgramDevice");
    EXPECT_EQ(json["stepResult"].number, GetParam().cancelledStepResult);

    const std::string small = WriteImage(2048, "small.hex", 3);
    const ToolResult second =
        Run({"program", small, "--port", sim->Port(), "--erase", "--progress", "none"});
    EXPECT_EQ(second.exitCode, 0) << second.err;
    ExpectImageInFlash(sim->Flash());
}

std::string Hex8(std::size_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08zX", value);
    return text;
}

// verify compares without writing; read gives the flash back, as raw bytes
// or as a HEX file that loads to the same bytes.
TEST_P(Programmers, VerifyAndReadBackAProgrammedTarget) {
    auto sim = StartSim();
    const std::string hex = WriteImage(6000, "image.hex", 11);
    ASSERT_EQ(Run({"program", hex, "--port", sim->Port(), "--progress", "none"}).exitCode, 0);

    const ToolResult verified = Run({"verify", hex, "--port", sim->Port(), "--progress", "none"});
    EXPECT_EQ(verified.exitCode, 0) << verified.err;
    EXPECT_NE(verified.out.find("holds " + hex + " (6000 bytes)"), std::string::npos)
        << verified.out;

    const std::string bin = m_dir.File("back.bin");
    const ToolResult read =
        Run({"read", "--port", sim->Port(), "--length", "6000", "-o", bin, "--json"});
    ASSERT_EQ(read.exitCode, 0) << read.err;
    Json json;
    ASSERT_TRUE(ParseJson(read.out, json)) << read.out;
    EXPECT_EQ(json["bytes"].number, 6000);
    const std::vector<std::uint8_t> back = ReadBinary(bin);
    ASSERT_EQ(back.size(), 6000u);
    for (std::size_t i = GetParam().hiddenBytes; i < back.size(); ++i) {
        if ((i < GetParam().patchedFrom || i >= GetParam().patchedTo) && back[i] != m_image[i]) {
            ADD_FAILURE() << "read back differs at " << i;
            break;
        }
    }

    // A range as HEX: the program's own loader turns it into the same bytes.
    const std::string part = m_dir.File("part.hex");
    ASSERT_EQ(
        Run({"read", "--port", sim->Port(), "--start", "0x100", "--length", "300", "-o", part})
            .exitCode,
        0);
    const std::string partBin = m_dir.File("part.bin");
    const ToolResult loaded = Run({"image", part, "--bin", partBin});
    ASSERT_EQ(loaded.exitCode, 0) << loaded.err;
    const std::vector<std::uint8_t> partBytes = ReadBinary(partBin);
    ASSERT_EQ(partBytes.size(), 0x100u + 300u);
    EXPECT_TRUE(
        std::equal(back.begin() + 0x100, back.begin() + 0x100 + 300, partBytes.begin() + 0x100));

    // The whole flash by default.
    const std::string all = m_dir.File("all.bin");
    const ToolResult whole = Run({"read", "--port", sim->Port(), "-o", all});
    ASSERT_EQ(whole.exitCode, 0) << whole.err;
    const std::vector<std::uint8_t> flash = ReadBinary(all);
    EXPECT_EQ(flash.size(), GetParam().flashSize);
    const std::vector<std::uint8_t> programmed = sim->Flash();
    ASSERT_EQ(programmed.size(), flash.size());
    const auto hidden = static_cast<std::ptrdiff_t>(GetParam().hiddenBytes);
    EXPECT_TRUE(std::equal(flash.begin() + hidden, flash.end(), programmed.begin() + hidden));
    // What a read cannot give back is said.
    EXPECT_EQ(whole.out.find("boot block's vectors") != std::string::npos, hidden > 0) << whole.out;
}

TEST_P(Programmers, VerifyOfAChangedFlashNamesTheFirstDifference) {
    const std::string hex = WriteImage(8000, "image.hex", 12);
    std::vector<std::uint8_t> flash;
    {
        auto sim = StartSim();
        ASSERT_EQ(Run({"program", hex, "--port", sim->Port(), "--progress", "none"}).exitCode, 0);
        flash = sim->Flash();
    }
    const std::size_t changed = 0x1234;
    const std::uint8_t image = flash[changed];
    flash[changed] = static_cast<std::uint8_t>(image ^ 0x3C);
    flash[7000] ^= 0x01;  // a later difference is not the one named
    const std::string flashIn = m_dir.File("changed.bin");
    WriteFile(flashIn, std::string(flash.begin(), flash.end()));
    auto sim = StartSim({"--flash-in", flashIn}, "after.bin");

    char expected[96];
    std::snprintf(expected, sizeof expected, "differs at %s: target 0x%02X, image 0x%02X",
                  Hex8(changed).c_str(), static_cast<unsigned>(image ^ 0x3C),
                  static_cast<unsigned>(image));
    const ToolResult result = Run({"verify", hex, "--port", sim->Port(), "--progress", "none"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find(expected), std::string::npos) << result.err;
    const ToolResult json = Run({"verify", hex, "--port", sim->Port(), "--json"});
    EXPECT_EQ(json.exitCode, 1);
    Json value;
    ASSERT_TRUE(ParseJson(json.out, value)) << json.out;
    EXPECT_EQ(value["step"].string, "Verify");
    EXPECT_EQ(value["detail"].string, expected);
    // Nothing was written.
    EXPECT_EQ(sim->Flash(), flash);
}

TEST_P(Programmers, ReadRangesBeyondTheFlashAndSeveralPortsAreUsageErrors) {
    auto sim = StartSim();
    const std::string out = m_dir.File("out.bin");
    const std::string size = std::to_string(GetParam().flashSize);
    const std::string last = std::to_string(GetParam().flashSize - 1);
    for (const std::vector<std::string>& extra : std::vector<std::vector<std::string>>{
             {"--start", size},
             {"--start", last, "--length", "2"},
             {"--length", "0"},
             {"--start", "12ab"},
             {"--json", "--length", std::to_string(GetParam().flashSize + 1)}}) {
        std::vector<std::string> arguments = {"read", "--port", sim->Port(), "-o", out};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const ToolResult result = Run(arguments);
        EXPECT_EQ(result.exitCode, 2) << result.err;
        ExpectUsageErrorOutput(arguments, result);
        EXPECT_FALSE(FileExists(out));
    }
    const std::vector<std::string> twoPorts = {"read",      "-p", sim->Port(), "-p",
                                               "/dev/null", "-o", out};
    const ToolResult result = Run(twoPorts);
    EXPECT_EQ(result.exitCode, 2);
    ExpectUsageErrorOutput(twoPorts, result);
    // The last byte alone is a range of its own.
    EXPECT_EQ(Run({"read", "--port", sim->Port(), "--start", last, "-o", out}).exitCode, 0);
    EXPECT_EQ(ReadBinary(out).size(), 1u);
}

// A port that does not open: the system's reason on the error line (the
// object's code stays), and a hint for that reason alone.
TEST_P(Programmers, PortErrorsTellTheSystemsReason) {
    const std::string file = m_dir.File("not-a-port");
    WriteFile(file, "firmware\n");
    struct Case {
        std::string port;
        std::string reason;
        std::string hint;
    };
    const std::string ports = std::string("'") + GetParam().name + " ports' lists";
    const std::vector<Case> cases = {
        {"/dev/ttyNoSuchPort0", "No such file or directory", "/dev/ttyNoSuchPort0 does not exist"},
        {"/dev/null", "not a serial port", "/dev/null is not a serial port"},
        {m_dir.Path(), "not a serial port", m_dir.Path() + " is not a serial port"},
        {file, "not a serial port", file + " is not a serial port"},
    };
    for (const Case& test : cases) {
        const ToolResult result = Run({"info", "--port", test.port, "--json"});
        EXPECT_EQ(result.exitCode, 1) << test.port << ": " << result.err;
        EXPECT_NE(result.err.find("error " + std::to_string(GetParam().openFailed) +
                                  ": Failed to open com port (" + test.reason + ") [ispOpenPort]"),
                  std::string::npos)
            << result.err;
        EXPECT_NE(result.err.find(test.hint), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(ports), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find("group dialout"), std::string::npos) << result.err;
        Json json;
        ASSERT_TRUE(ParseJson(result.out, json)) << result.out;
        EXPECT_EQ(json["result"].number, GetParam().openFailed);
    }
    EXPECT_EQ(ReadBinary(file),
              std::vector<std::uint8_t>({'f', 'i', 'r', 'm', 'w', 'a', 'r', 'e', '\n'}));
    // A rate the serial port cannot take is a usage error naming the rates.
    const ToolResult rate = Run({"info", "--port", "/dev/ttyNoSuchPort0", "--baud", "12345"});
    EXPECT_EQ(rate.exitCode, 2) << rate.err;
    EXPECT_NE(rate.err.find("baud rate 12345 cannot be set on a serial port here; the rates: 50, "),
              std::string::npos)
        << rate.err;
    EXPECT_NE(rate.err.find(", 115200, "), std::string::npos) << rate.err;
    EXPECT_EQ(rate.err.find("ispOpenPort"), std::string::npos) << rate.err;
}

// Ctrl-C while the target keeps silent: the key is acknowledged at once,
// and a second Ctrl-C ends the program without waiting out the step, still
// with one JSON object on stdout.
TEST_P(Programmers, CtrlCIsAcknowledgedAndASecondOneQuitsAtOnce) {
    auto sim = StartSim({"--fault", "silent"});
    ChildProcess run;
    ASSERT_TRUE(run.Start(ProgramPath(GetParam().name),
                          {"info", "--port", sim->Port(), "--trace", "--json"}));
    // The run is under way (the handler is in place) once the port opened.
    ASSERT_TRUE(run.WaitForStderr("opened")) << run.Stderr();
    run.Signal(SIGINT);
    const std::string notice = std::string(GetParam().name) +
                               ": interrupting after the current step; Ctrl-C again to quit now\n";
    ASSERT_TRUE(run.WaitForStderr(notice)) << run.Stderr();
    run.Signal(SIGINT);
    EXPECT_EQ(run.Wait(), 130) << run.Stderr();
    Json json;
    ASSERT_TRUE(ParseJson(run.Stdout(), json)) << run.Stdout();
    EXPECT_EQ(json["result"].number, 130);
    EXPECT_EQ(json["text"].string, "quit");
    EXPECT_NE(json["detail"].string.find("state is not known"), std::string::npos);
    // The port is free again for the next run.
    sim.reset();
    auto next = StartSim();
    EXPECT_EQ(Run({"info", "--port", next->Port()}).exitCode, 0);
}

// The raw bytes of a .bin (objcopy -O binary) placed at --address: program
// writes them there, read gives them back, verify finds them; --address
// has no meaning for a HEX file.
TEST_P(Programmers, RawBinaryAtAnAddressProgramsAndReadsBack) {
    auto sim = StartSim();
    std::vector<std::uint8_t> bytes(700);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 13 + 5);
    }
    const std::string bin = m_dir.File("firmware.BIN");
    WriteFile(bin, std::string(bytes.begin(), bytes.end()));
    const ToolResult shown = Run({"image", bin, "--address", "0x100"});
    EXPECT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_EQ(shown.out, "Offset: 0x00000000 Start: 0x00000000 Len: 0x000003BC\n");

    const ToolResult programmed =
        Run({"program", bin, "--address", "0x100", "--port", sim->Port(), "-q"});
    EXPECT_EQ(programmed.exitCode, 0) << programmed.err;
    EXPECT_EQ(programmed.out, "");
    EXPECT_EQ(programmed.err, "");

    const std::string back = m_dir.File("back.bin");
    ASSERT_EQ(
        Run({"read", "-p", sim->Port(), "--start", "256", "--length", "700", "-o", back}).exitCode,
        0);
    EXPECT_EQ(ReadBinary(back), bytes);
    const ToolResult verified =
        Run({"verify", bin, "--address", "256", "-p", sim->Port(), "--progress", "none"});
    EXPECT_EQ(verified.exitCode, 0) << verified.err;
    // Placed at 0 the same bytes are not what the flash holds.
    EXPECT_EQ(Run({"verify", bin, "-p", sim->Port(), "--progress", "none"}).exitCode, 1);
    const std::vector<std::uint8_t> flash = sim->Flash();
    ASSERT_GE(flash.size(), 0x100 + bytes.size());
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), flash.begin() + 0x100));

    const std::string hex = WriteImage(16, "image.hex", 3);
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"image", hex, "--address", "0x100"},
             {"program", hex, "--address", "0", "-p", sim->Port(), "--json"},
             {"image", bin, "--address", "0x1G"}}) {
        const ToolResult result = Run(arguments);
        EXPECT_EQ(result.exitCode, 2) << Joined(arguments) << result.err;
        ExpectUsageErrorOutput(arguments, result);
    }
}

// An environment variable for each of the options an engineer would
// otherwise type on every run; the command line still wins, and a bad value
// says where it came from.
TEST_P(Programmers, EnvironmentGivesThePortAndTheBaudRate) {
    auto sim = StartSim();
    std::string prefix = GetParam().name;
    for (char& c : prefix) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    {
        EnvironmentVariable port(prefix + "_PORT", sim->Port());
        EnvironmentVariable baud(prefix + "_BAUD", "57600");
        const ToolResult result = Run({"info", "--json"});
        EXPECT_EQ(result.exitCode, 0) << result.err;
        // The command line wins over the environment.
        EXPECT_EQ(Run({"info", "--port", "/dev/ttyNoSuchPort0"}).exitCode, 1);
    }
    {
        EnvironmentVariable port(prefix + "_PORT", sim->Port());
        EnvironmentVariable baud(prefix + "_BAUD", "12345");
        const ToolResult result = Run({"info"});
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_NE(result.err.find("(the value of " + prefix + "_BAUD)"), std::string::npos)
            << result.err;
        EXPECT_EQ(Run({"info", "--baud", "115200"}).exitCode, 0);
    }
    const ToolResult missing = Run({"info"});
    EXPECT_EQ(missing.exitCode, 2);
    EXPECT_NE(missing.err.find("--port is required (or set " + prefix + "_PORT)"),
              std::string::npos)
        << missing.err;
}

// -q leaves only errors; -v (--verbose) is --trace.
TEST_P(Programmers, QuietAndVerbose) {
    auto sim = StartSim();
    const std::string hex = WriteImage(600, "image.hex", 4);
    const ToolResult quiet = Run({"-q", "program", hex, "-p", sim->Port(), "--progress", "plain"});
    EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
    const ToolResult failed = Run({"info", "--quiet", "-p", "/dev/ttyNoSuchPort0"});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_NE(failed.err.find("error " + std::to_string(GetParam().openFailed)), std::string::npos)
        << failed.err;
    const ToolResult plain = Run({"info", "-p", sim->Port()});
    const ToolResult verbose = Run({"info", "-p", sim->Port(), "-v"});
    EXPECT_EQ(verbose.exitCode, 0) << verbose.err;
    EXPECT_EQ(verbose.out, plain.out);
    EXPECT_EQ(plain.err, "");
    EXPECT_NE(verbose.err.find("OpenSerialPort"), std::string::npos) << verbose.err;
    EXPECT_EQ(Run({"info", "-p", sim->Port(), "--verbose"}).err, verbose.err);
}

// Words the command line has no place for: the option that was probably
// meant, where an option belongs, what a command takes.
TEST_P(Programmers, UsageErrorsSayWhatWasMeant) {
    const std::string program = GetParam().name;
    const std::string hex = WriteImage(16, "image.hex", 5);
    const struct {
        std::vector<std::string> arguments;
        std::string message;
    } cases[] = {
        {{"program", hex, "--prot", "ttyS0"},
         "unknown option '--prot' for '" + program + " program'; did you mean --port?"},
        {{"info", "-p", "ttyS0", "--erase", "--json"},
         "unknown option '--erase' for '" + program + " info' (--erase is an option of program)"},
        {{"info", "--bogus"}, "unknown option '--bogus' for '" + program + " info'"},
        {{"program", hex, "other.hex", "-p", "ttyS0"},
         "unexpected argument 'other.hex' (" + program + " program takes one FILE)"},
    };
    for (const auto& c : cases) {
        const ToolResult result = Run(c.arguments);
        EXPECT_EQ(result.exitCode, 2) << Joined(c.arguments) << result.err;
        EXPECT_NE(result.err.find(program + ": error: " + c.message + "\n"), std::string::npos)
            << result.err;
        ExpectUsageErrorOutput(c.arguments, result);
    }
}

INSTANTIATE_TEST_SUITE_P(Both, Programmers,
                         ::testing::Values(Programmer{"kestova",
                                                      "lpc-target-sim",
                                                      {"--baud", "38400"},
                                                      {"--baud", "38400"},
                                                      24576,
                                                      0,
                                                      "",
                                                      0x14,
                                                      0x18,
                                                      4096,
                                                      500 * 1024,
                                                      64,
                                                      519},
                                           Programmer{"marivel",
                                                      "atmel-target-sim",
                                                      {"--baud", "115200"},
                                                      {},
                                                      16384,
                                                      519,
                                                      " (error 519: Operation canceled by user)",
                                                      0,
                                                      0,
                                                      1,
                                                      64 * 1024,
                                                      0,
                                                      521}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
}  // namespace e2e
