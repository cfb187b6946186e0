#pragma once

// What the end-to-end tests of both families share: programs started as
// child processes with their output captured, simulators behind real
// pseudo-terminals, HEX files written on the fly, and a small JSON reader
// for the tools' --json output.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace e2e {

// A generous bound that only guards against a hang.
inline constexpr std::chrono::seconds kHangGuard{30};

// A program of the build (bin/ of the build tree).
std::string ProgramPath(const std::string& name);

// A child process with stdout and stderr read into strings as they come.
class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // False (with a test failure) when the program cannot be started.
    bool Start(const std::string& program, const std::vector<std::string>& arguments);
    // Waits until stdout holds a complete first line and returns it ("" on
    // timeout or when the process ended first).
    std::string FirstLine(std::chrono::milliseconds timeout = kHangGuard);
    // Waits until stderr (or stdout) contains text; false on timeout or exit.
    bool WaitForStderr(const std::string& text, std::chrono::milliseconds timeout = kHangGuard);
    bool WaitForStdout(const std::string& text, std::chrono::milliseconds timeout = kHangGuard);
    // Waits until seen(stderr so far) holds; false on timeout or exit.
    bool WaitUntilStderr(const std::function<bool(const std::string&)>& seen,
                         std::chrono::milliseconds timeout = kHangGuard);
    void Signal(int signalNumber);
    // The exit status (128 + N after signal N); -1 when it did not end in
    // time (it is killed then).
    int Wait(std::chrono::milliseconds timeout = kHangGuard);
    std::string Stdout();
    std::string Stderr();
    pid_t Pid() const { return m_pid; }

  private:
    bool WaitFor(const std::string& text, bool inStderr, std::chrono::milliseconds timeout);
    void Reader(int fd, bool isStderr);

    pid_t m_pid = -1;
    int m_status = -1;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::string m_out;
    std::string m_err;
    int m_openPipes = 0;
    std::vector<std::thread> m_readers;
};

// What a finished tool run left.
struct ToolResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs a program to its end (bounded by kHangGuard).
ToolResult RunProgram(const std::string& program, const std::vector<std::string>& arguments);

// A simulator program on a pseudo-terminal: started with its own
// arguments and --flash-out into the test's folder; its slave path is the
// first line of its stdout.
class SimulatedTarget {
  public:
    SimulatedTarget(const std::string& program, std::vector<std::string> arguments,
                    const std::string& flashOut);
    ~SimulatedTarget();

    bool Started() const { return !m_slave.empty(); }
    const std::string& Port() const { return m_slave; }
    // SIGTERM, then the exit status of the simulator.
    int Stop();
    // SIGKILL: the target end of the line vanishes at once, as an unplugged
    // adapter does.
    void Kill();
    // The flash it wrote at exit (stops it first if it still runs).
    std::vector<std::uint8_t> Flash();
    std::string Stderr() { return m_process.Stderr(); }

  private:
    ChildProcess m_process;
    std::string m_slave;
    std::string m_flashOut;
    bool m_stopped = false;
    int m_exit = -1;
};

// A folder of its own for one test, removed afterwards.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return m_path; }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

  private:
    std::string m_path;
};

// Intel HEX text of bytes placed at offset: data records of 16 bytes (with
// extended linear address records where needed) and the end record.
std::string HexText(const std::vector<std::uint8_t>& bytes, std::uint32_t offset = 0);
void WriteFile(const std::string& path, const std::string& content);
std::vector<std::uint8_t> ReadBinary(const std::string& path);
bool FileExists(const std::string& path);
// Bytes that look like firmware: no long runs of 0xFF.
std::vector<std::uint8_t> PatternBytes(std::size_t count, std::uint32_t seed = 1);

// What can happen to a HEX file on its way: one hex digit in the middle of
// the text changed to another, the end record (and everything after it)
// lost, or every line feed turned into a carriage return.
std::string WithOneWrongDigit(std::string text);
std::string WithoutEndRecord(const std::string& text);
std::string WithCarriageReturns(std::string text);

// A parsed JSON value.
struct Json {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0.0;
    std::string string;
    std::vector<Json> array;
    std::map<std::string, Json> object;

    bool Has(const std::string& key) const { return object.count(key) != 0; }
    const Json& operator[](const std::string& key) const;
};

// Parses text as exactly one JSON value (surrounding white space allowed);
// false when it is not valid JSON.
bool ParseJson(const std::string& text, Json& value);

// A variable set in this process's environment (which the programs run
// by the tests inherit) for the life of the object.
class EnvironmentVariable {
  public:
    EnvironmentVariable(std::string name, const std::string& value);
    ~EnvironmentVariable();
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

  private:
    std::string m_name;
};

// The words of a command line, each followed by a space (for messages).
std::string Joined(const std::vector<std::string>& words);

// stdout of a run that ended with a usage error: nothing, or with --json
// among the arguments one JSON object with result 2 and the message of the
// "PROGRAM: error: MESSAGE" line on stderr.
void ExpectUsageErrorOutput(const std::vector<std::string>& arguments, const ToolResult& result);

// The fixture of every end-to-end test: a folder of its own, and log
// settings of both libraries pointed into it so that no run touches the
// system's settings.
class E2eTest : public ::testing::Test {
  protected:
    void SetUp() override;

    // Starts the simulator program (from the build's bin folder) with its
    // final flash going to the file name in the test's folder.
    std::unique_ptr<SimulatedTarget> StartSimulator(const std::string& program,
                                                    std::vector<std::string> arguments,
                                                    const std::string& name) {
        auto sim = std::make_unique<SimulatedTarget>(ProgramPath(program), std::move(arguments),
                                                     m_dir.File(name));
        EXPECT_TRUE(sim->Started());
        return sim;
    }

    // A HEX file of count pattern bytes from address 0, kept in m_image;
    // returns its path.
    std::string WriteImage(std::size_t count, const std::string& name, std::uint32_t seed) {
        m_image = PatternBytes(count, seed);
        const std::string path = m_dir.File(name);
        WriteFile(path, HexText(m_image));
        return path;
    }

    TempDir m_dir;
    std::vector<std::uint8_t> m_image;
};

}  // namespace e2e
