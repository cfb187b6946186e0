// The board control options of both programmers over real pseudo-terminals,
// which have no modem lines: --reset and --run fail clearly, --wait works.

#include <signal.h>

#include <memory>
#include <string>
#include <vector>

#include "E2eHarness.h"

namespace e2e {
namespace {

struct Family {
    const char* name;       // the program
    const char* simulator;  // its target's simulator
    const char* wiring;     // its usual --reset wiring
    int openPortFailed;     // the code of a failed port operation
};

void PrintTo(const Family& value, std::ostream* out) {
    *out << value.name;
}

const char kNoModemLines[] = "this port has no modem control lines (a pseudo-terminal?)";

class BoardLines : public E2eTest, public ::testing::WithParamInterface<Family> {
  protected:
    ToolResult Run(const std::vector<std::string>& arguments) {
        return RunProgram(ProgramPath(GetParam().name), arguments);
    }
    std::unique_ptr<SimulatedTarget> StartSim(std::vector<std::string> arguments = {},
                                              const std::string& name = "flash.bin") {
        return StartSimulator(GetParam().simulator, std::move(arguments), name);
    }
};

// Every option that switches DTR or RTS fails on a pty with the open-port
// code, the port named and why; before the sync for the entry, after the
// run for the release.
TEST_P(BoardLines, LineOptionsOnAPortWithoutModemLinesFailClearly) {
    auto sim = StartSim();
    ASSERT_TRUE(sim->Started());
    const std::string hex = WriteImage(512, "image.hex", 2);
    struct Case {
        std::vector<std::string> options;
        const char* step;
    };
    const std::vector<Case> cases = {
        {{"--reset", GetParam().wiring}, "EnterIsp"},
        {{"--reset", std::string(GetParam().wiring) + ",invert-reset,swap"}, "EnterIsp"},
        {{"--isp-sequence", "dtr on, wait 10 ms, dtr off"}, "EnterIsp"},
        {{"--run"}, "ResetToApplication"},
        {{"--run-sequence", "rts off, dtr on, dtr off"}, "ResetToApplication"},
    };
    for (const Case& c : cases) {
        for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
                 {"info", "--port", sim->Port()},
                 {"program", hex, "--erase", "--port", sim->Port(), "--progress", "none"}}) {
            std::vector<std::string> arguments = command;
            arguments.insert(arguments.end(), c.options.begin(), c.options.end());
            const ToolResult result = Run(arguments);
            const std::string what = command[0] + " " + c.options[0];
            EXPECT_EQ(result.exitCode, 1) << what << ": " << result.err;
            EXPECT_NE(result.err.find("error " + std::to_string(GetParam().openPortFailed) + ": "),
                      std::string::npos)
                << what << ": " << result.err;
            EXPECT_NE(result.err.find(sim->Port() + ": " + kNoModemLines), std::string::npos)
                << what << ": " << result.err;
            EXPECT_NE(result.err.find(std::string("[") + c.step + "]"), std::string::npos)
                << what << ": " << result.err;
            EXPECT_NE(result.err.find("  check: --reset, --run"), std::string::npos)
                << what << ": " << result.err;
        }
    }
    std::vector<std::string> arguments = {"info",   "--port",  sim->Port(),
                                          "--json", "--reset", GetParam().wiring};
    const ToolResult json = Run(arguments);
    EXPECT_EQ(json.exitCode, 1) << json.err;
    Json value;
    ASSERT_TRUE(ParseJson(json.out, value)) << json.out;
    EXPECT_EQ(value["result"].number, GetParam().openPortFailed);
    EXPECT_EQ(value["step"].string, "EnterIsp");
}

// A target that answers syncs at once; one that never does ends the run
// after the given seconds with what happened; Ctrl-C ends the wait.
TEST_P(BoardLines, WaitForATarget) {
    auto answering = StartSim({}, "answering.bin");
    auto silent = StartSim({"--fault", "silent"}, "silent.bin");
    ASSERT_TRUE(answering->Started() && silent->Started());

    const ToolResult found = Run({"info", "--port", answering->Port(), "--wait", "20"});
    EXPECT_EQ(found.exitCode, 0) << found.err;
    EXPECT_EQ(found.err.find("waiting for a target"), std::string::npos) << found.err;

    const ToolResult none = Run({"info", "--port", silent->Port(), "--wait", "1"});
    EXPECT_EQ(none.exitCode, 1) << none.err;
    EXPECT_NE(none.err.find("waiting for a target on " + silent->Port() + "\n"), std::string::npos)
        << none.err;
    EXPECT_NE(none.err.find("no target answered on " + silent->Port() + " within 1 s"),
              std::string::npos)
        << none.err;
    EXPECT_NE(none.err.find("[ispSyncTarget]"), std::string::npos) << none.err;

    // In a run on several ports, the port that never answers fails alone.
    const ToolResult gang = Run(
        {"info", "--port", answering->Port(), "--port", silent->Port(), "--wait", "1", "--json"});
    EXPECT_EQ(gang.exitCode, 1) << gang.err;
    Json value;
    ASSERT_TRUE(ParseJson(gang.out, value)) << gang.out;
    ASSERT_EQ(value["ports"].array.size(), 2u);
    EXPECT_EQ(value["ports"].array[0]["result"].number, 0);
    EXPECT_EQ(value["ports"].array[1]["step"].string, "ispSyncTarget");
    EXPECT_NE(gang.err.find("summary: 1 of 2 ports succeeded"), std::string::npos) << gang.err;

    ChildProcess waiting;
    ASSERT_TRUE(waiting.Start(ProgramPath(GetParam().name),
                              {"info", "--port", silent->Port(), "--wait", "600"}));
    ASSERT_TRUE(waiting.WaitForStderr("waiting for a target on " + silent->Port()))
        << waiting.Stderr();
    waiting.Signal(SIGINT);
    EXPECT_EQ(waiting.Wait(), 130) << waiting.Stderr();
    EXPECT_NE(waiting.Stderr().find("interrupted at ispSyncTarget"), std::string::npos)
        << waiting.Stderr();
}

// A board with its own USB serial chip has no port until it is plugged in:
// --wait waits for the port to appear as well, within the same time.
TEST_P(BoardLines, WaitForAPortToAppear) {
    const std::string late = m_dir.File("ttyLATE0");
    ChildProcess waiting;
    ASSERT_TRUE(
        waiting.Start(ProgramPath(GetParam().name), {"info", "--port", late, "--wait", "60"}));
    ASSERT_TRUE(waiting.WaitForStderr("waiting for a target on " + late)) << waiting.Stderr();
    auto sim = StartSim({"--link", late}, "late.bin");
    ASSERT_TRUE(sim->Started());
    EXPECT_EQ(waiting.Wait(), 0) << waiting.Stderr();

    const std::string never = m_dir.File("ttyNEVER0");
    const ToolResult none = Run({"info", "--port", never, "--wait", "1"});
    EXPECT_EQ(none.exitCode, 1) << none.err;
    EXPECT_NE(none.err.find("no port " + never + " appeared within 1 s"), std::string::npos)
        << none.err;
    EXPECT_NE(none.err.find("[ispOpenPort]"), std::string::npos) << none.err;
    // Ctrl-C ends the wait for a port at once.
    ChildProcess interrupted;
    ASSERT_TRUE(interrupted.Start(ProgramPath(GetParam().name),
                                  {"info", "--port", never, "--wait", "600"}));
    ASSERT_TRUE(interrupted.WaitForStderr("waiting for a target on " + never))
        << interrupted.Stderr();
    interrupted.Signal(SIGINT);
    EXPECT_EQ(interrupted.Wait(), 130) << interrupted.Stderr();
    EXPECT_NE(interrupted.Stderr().find("interrupted at ispOpenPort"), std::string::npos)
        << interrupted.Stderr();
    // What is there but is no port is not waited for.
    const std::string file = m_dir.File("not-a-port");
    WriteFile(file, "x");
    const ToolResult notAPort = Run({"info", "--port", file, "--wait", "60"});
    EXPECT_EQ(notAPort.exitCode, 1) << notAPort.err;
    EXPECT_EQ(notAPort.err.find("waiting for"), std::string::npos) << notAPort.err;
}

// Wirings and sequences are checked before anything is opened.
TEST_P(BoardLines, BadWiringsAndSequencesAreUsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {"info", "--port", "ttyS0", "--reset", "board", "--json"},
        {"info", "--port", "ttyS0", "--reset", "lpc,upside-down"},
        {"info", "--port", "ttyS0", "--isp-sequence", "dtr up"},
        {"info", "--port", "ttyS0", "--run-sequence", "wait 99999 ms"},
        {"info", "--port", "ttyS0", "--reset", "lpc", "--isp-sequence", "dtr on"},
        {"info", "--port", "ttyS0", "--wait", "-1"},
        {"info", "--port", "ttyS0", "--wait", "soon", "--json"},
    };
    for (const std::vector<std::string>& arguments : cases) {
        const ToolResult result = Run(arguments);
        EXPECT_EQ(result.exitCode, 2) << arguments[4] << ": " << result.err;
        ExpectUsageErrorOutput(arguments, result);
    }
}

INSTANTIATE_TEST_SUITE_P(Both, BoardLines,
                         ::testing::Values(Family{"kestova", "lpc-target-sim", "lpc", 519},
                                           Family{"marivel", "atmel-target-sim", "8051", 521}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

}  // namespace
}  // namespace e2e
