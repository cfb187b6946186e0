/*
 * Runs programs as child processes with captured output, and gives tests the files, JSON and
 * checks they need to judge that output. ChildProcess is the base: Start spawns the program and
 * two reader threads, which append its stdout and stderr to strings under one mutex and wake
 * whoever waits for text or for the end. RunProgram uses it for a run to completion,
 * SimulatedTarget for a simulator that stays up until it is stopped and then leaves its flash in a
 * file. ParseJson turns a tool's output into a Json tree. The fixture's SetUp changes this
 * process's environment, so it must come before the children that are to inherit it.
 */
#include "E2eHarness.h"
#include "tests/unit/support/HexRecords.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

// POSIX leaves this declaration to the program. Start hands environ to each child, which is how
// setenv calls made in the test process reach the tools.
extern char** environ;

namespace e2e {

std::string ProgramPath(const std::string& name) {
    return std::string(ISP_E2E_BIN_DIR) + "/" + name;
}

// --- ChildProcess -----------------------------------------------------------

ChildProcess::~ChildProcess() {
    // A negative m_status means the child has not been reaped yet. It is killed before the joins
    // below, because a reader ends only when its pipe does, and a live child would keep the pipes
    // open.
    if (m_pid > 0 && m_status < 0) {
        kill(m_pid, SIGKILL);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }
    for (std::thread& reader : m_readers) {
        reader.join();
    }
}

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& arguments) {
    int out[2];
    int err[2];
    // Close-on-exec keeps a second child from inheriting these descriptors; a stray copy of a
    // write end would hold back the end of file. The copies that adddup2 makes on stdout and
    // stderr do not carry the flag, so they survive the exec.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A child that reads its input meets end of file at once instead of taking the test run's
    // terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

    // argv points into these strings, so words must be complete before the first pointer is taken:
    // a later push_back could move them. It also has to live until posix_spawn returns.
    std::vector<std::string> words;
    words.push_back(program);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    const int spawned =
        posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its own write ends, or the readers would never see end of file after
    // the child exits.
    close(out[1]);
    close(err[1]);
    // posix_spawn returns an error number and does not promise a usable pid then, so m_pid goes
    // back to -1, which makes Signal, Wait and the destructor leave it alone.
    if (spawned != 0) {
        close(out[0]);
        close(err[0]);
        m_pid = -1;
        ADD_FAILURE() << "cannot start " << program;
        return false;
    }
    // Set before the threads exist, since each Reader counts it down when its pipe ends.
    m_openPipes = 2;
    m_readers.emplace_back([this, fd = out[0]] { Reader(fd, false); });
    m_readers.emplace_back([this, fd = err[0]] { Reader(fd, true); });
    return true;
}

// Runs on its own thread, one per pipe, and owns fd from here on. Two threads are needed because a
// child that fills one pipe while the other is being read would block.
void ChildProcess::Reader(int fd, bool isStderr) {
    char buffer[4096];
    while (true) {
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        // The lock is taken only after read returns, so the waiting methods can work while the
        // child is silent.
        std::lock_guard<std::mutex> lock(m_mutex);
        // End of file and a read error are treated alike: both count the pipe as finished and wake
        // the waiters, so that they need not sit out their timeout.
        if (count <= 0) {
            --m_openPipes;
            m_changed.notify_all();
            break;
        }
        (isStderr ? m_err : m_out).append(buffer, static_cast<std::size_t>(count));
        m_changed.notify_all();
    }
    close(fd);
}

// Gives the first complete stdout line without its newline. The result is empty when no newline
// came in time or both pipes ended without one; a partial line is not returned.
std::string ChildProcess::FirstLine(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, timeout, [this] {
        return m_out.find('\n') != std::string::npos || m_openPipes == 0;
    });
    const std::size_t end = m_out.find('\n');
    return end == std::string::npos ? std::string() : m_out.substr(0, end);
}

bool ChildProcess::WaitFor(const std::string& text, bool inStderr,
                           std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The wait also ends when both pipes are closed, so its success does not prove that the text
    // came. The second search decides: a child that exits without printing it gives false right
    // away, not after the timeout.
    return m_changed.wait_for(lock, timeout, [&] {
        return (inStderr ? m_err : m_out).find(text) != std::string::npos || m_openPipes == 0;
    }) && (inStderr ? m_err : m_out).find(text) != std::string::npos;
}

// seen is called with m_mutex held, on the text so far, possibly many times. It must not call
// Stderr or another method that locks, as the mutex is not recursive.
bool ChildProcess::WaitUntilStderr(const std::function<bool(const std::string&)>& seen,
                                   std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return seen(m_err) || m_openPipes == 0; }) &&
           seen(m_err);
}

bool ChildProcess::WaitForStderr(const std::string& text, std::chrono::milliseconds timeout) {
    return WaitFor(text, true, timeout);
}

bool ChildProcess::WaitForStdout(const std::string& text, std::chrono::milliseconds timeout) {
    return WaitFor(text, false, timeout);
}

void ChildProcess::Signal(int signalNumber) {
    // Once the child is reaped, its pid may belong to another process, so nothing is sent after
    // that.
    if (m_pid > 0 && m_status < 0) {
        kill(m_pid, signalNumber);
    }
}

// Returns the exit code, or 128 plus the signal number: a child ended by SIGKILL (9) gives 137. An
// exit with 130 and a death by SIGINT (2) therefore look the same. The result is kept, so further
// calls return at once; -1 means not started or out of time.
int ChildProcess::Wait(std::chrono::milliseconds timeout) {
    if (m_pid <= 0) {
        return -1;
    }
    if (m_status >= 0) {
        return m_status;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = 0;
    while (true) {
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "process " << m_pid << " did not end in time; killed";
            kill(m_pid, SIGKILL);
            waitpid(m_pid, &status, 0);
            // The child is reaped here, so a status must be stored to keep Signal and the
            // destructor off the old pid. This call returns -1, later ones 255.
            m_status = 255;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // The output is complete once both pipes are at their end.
    std::unique_lock<std::mutex> lock(m_mutex);
    // The child can be reaped before the readers have drained the pipes. This wait has the full
    // timeout again, as something else may still hold a write end.
    m_changed.wait_for(lock, timeout, [this] { return m_openPipes == 0; });
    return m_status;
}

// Returns a copy made under the lock, so the caller's text stays as it is while a reader appends
// more.
std::string ChildProcess::Stdout() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_out;
}

std::string ChildProcess::Stderr() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_err;
}

ToolResult RunProgram(const std::string& program, const std::vector<std::string>& arguments) {
    ChildProcess process;
    ToolResult result;
    if (!process.Start(program, arguments)) {
        return result;
    }
    // Wait comes first because it also waits for the pipes to end; reading the strings earlier
    // could miss the last output.
    result.exitCode = process.Wait();
    result.out = process.Stdout();
    result.err = process.Stderr();
    return result;
}

// --- SimulatedTarget --------------------------------------------------------

SimulatedTarget::SimulatedTarget(const std::string& program, std::vector<std::string> arguments,
                                 const std::string& flashOut)
    : m_flashOut(flashOut) {
    arguments.push_back("--flash-out");
    arguments.push_back(flashOut);
    if (m_process.Start(program, arguments)) {
        // The simulator's first stdout line is taken as the path of its port. The constructor
        // blocks until that line is there, so the port's name is known once it returns.
        m_slave = m_process.FirstLine();
    }
    if (m_slave.empty()) {
        ADD_FAILURE() << program << " gave no slave path; stderr: " << m_process.Stderr();
    }
}

SimulatedTarget::~SimulatedTarget() {
    if (!m_stopped) {
        Stop();
    }
}

int SimulatedTarget::Stop() {
    if (!m_stopped) {
        // SIGTERM lets the simulator end by itself, and Flash counts on an exit code of 0 from it.
        // The code is kept in m_exit, so repeated calls neither signal nor wait again.
        m_process.Signal(SIGTERM);
        m_exit = m_process.Wait();
        m_stopped = true;
    }
    return m_exit;
}

void SimulatedTarget::Kill() {
    if (!m_stopped) {
        m_process.Signal(SIGKILL);
        m_exit = m_process.Wait();
        m_stopped = true;
    }
}

// Ends the simulator before reading its file, so no more can be done with the target afterwards.
// After Kill the stored code is normally 137 and the expectation fails.
std::vector<std::uint8_t> SimulatedTarget::Flash() {
    EXPECT_EQ(Stop(), 0) << m_process.Stderr();
    return ReadBinary(m_flashOut);
}

// --- files ------------------------------------------------------------------

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "isp-e2e-XXXXXX").string();
    // mkdtemp writes the unique name over the X characters in place, so pattern holds the real
    // path afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
    }
    m_path = pattern;
}

TempDir::~TempDir() {
    // With an error_code, remove_all reports a file system error there instead of throwing out of
    // the destructor.
    std::error_code error;
    std::filesystem::remove_all(m_path, error);
}

std::string HexText(const std::vector<std::uint8_t>& bytes, std::uint32_t offset) {
    // Address records only where the image reaches beyond the first 64 KiB.
    const bool linear = offset + bytes.size() > 0x10000;
    return hexrecords::ImageText(bytes, offset, "\n", linear);
}

// Starts in the middle and moves on to the next hex digit, so a colon or line end there is
// skipped. A 7 becomes 8 and any other digit 7, so the digit always changes; with no digit in the
// second half the text stays as it was.
std::string WithOneWrongDigit(std::string text) {
    std::size_t at = text.size() / 2;
    while (at < text.size() && std::isxdigit(static_cast<unsigned char>(text[at])) == 0) {
        ++at;
    }
    if (at < text.size()) {
        text[at] = text[at] == '7' ? '8' : '7';
    }
    return text;
}

std::string WithoutEndRecord(const std::string& text) {
    // Cuts at the last end record and drops what follows it. Without such a record rfind gives
    // npos and the whole text is returned.
    return text.substr(0, text.rfind(":00000001FF"));
}

std::string WithCarriageReturns(std::string text) {
    std::replace(text.begin(), text.end(), '\n', '\r');
    return text;
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // ASSERT_TRUE leaves only this function. The calling test goes on with its next statement,
    // though it is marked as failed.
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

// A file that cannot be opened gives an empty vector and no test failure.
std::vector<std::uint8_t> ReadBinary(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
}

bool FileExists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// The same count and seed give the same bytes on each run, so a test can recompute what it
// expects. For seed 0 the state goes from 1 to 1103527590; shifted by 16 that is 16838, and modulo
// 255 the first byte is 8. Unsigned overflow wraps by definition, and the low bits are dropped
// because they repeat soonest in such a generator.
std::vector<std::uint8_t> PatternBytes(std::size_t count, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(count);
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::uint8_t& byte : bytes) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>((state >> 16) % 0xFF);  // never 0xFF
    }
    return bytes;
}

// --- JSON -------------------------------------------------------------------

namespace {

// A recursive descent parser with one cursor, m_position, that its methods move forward. It keeps
// a reference to the text, which must outlive it. After a false return the cursor and the value
// may be left half way.
class JsonReader {
  public:
    explicit JsonReader(const std::string& text) : m_text(text) {}

    bool Document(Json& value) {
        if (!Value(value, 0)) {
            return false;
        }
        Space();
        // Only white space may follow the value, so a second document or stray log text after it
        // is an error.
        return m_position == m_text.size();
    }

  private:
    void Space() {
        while (m_position < m_text.size() &&
               std::string(" \t\r\n").find(m_text[m_position]) != std::string::npos) {
            ++m_position;
        }
    }
    // Skips white space before it looks, and keeps that skip even when the character is not there.
    bool Take(char c) {
        Space();
        if (m_position < m_text.size() && m_text[m_position] == c) {
            ++m_position;
            return true;
        }
        return false;
    }
    // Does not skip white space; Value has done so before it calls this.
    bool Literal(const std::string& word) {
        if (m_text.compare(m_position, word.size(), word) == 0) {
            m_position += word.size();
            return true;
        }
        return false;
    }
    // Appends to out without clearing it, so callers pass an empty string.
    bool String(std::string& out) {
        if (!Take('"')) {
            return false;
        }
        while (m_position < m_text.size()) {
            const char c = m_text[m_position++];
            if (c == '"') {
                return true;
            }
            // The cast keeps bytes from 0x80 up, as in UTF-8 text, from looking negative and being
            // refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) {
                return false;
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (m_position >= m_text.size()) {
                return false;
            }
            const char e = m_text[m_position++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    out += e;
                    break;
                case 'n':
                    out += '\n';
                    break;
                case 'r':
                    out += '\r';
                    break;
                case 't':
                    out += '\t';
                    break;
                case 'b':
                    out += '\b';
                    break;
                case 'f':
                    out += '\f';
                    break;
                case 'u': {
                    if (m_position + 4 > m_text.size()) {
                        return false;
                    }
                    const unsigned long code =
                        std::strtoul(m_text.substr(m_position, 4).c_str(), nullptr, 16);
                    m_position += 4;
                    out += code < 0x80 ? static_cast<char>(code) : '?';
                    break;
                }
                default:
                    return false;
            }
        }
        return false;
    }
    bool Value(Json& value, int depth) {
        // Bounds the recursion, so deeply nested input fails instead of using up the stack. The
        // outermost value has depth 0.
        if (depth > 64) {
            return false;
        }
        Space();
        if (m_position >= m_text.size()) {
            return false;
        }
        const char c = m_text[m_position];
        if (c == '{') {
            ++m_position;
            value.kind = Json::Kind::Object;
            // The empty object is handled first because the loop demands a member after the brace
            // and after each comma, which also refuses a trailing comma.
            if (Take('}')) {
                return true;
            }
            do {
                std::string key;
                Json member;
                if (!String(key) || !Take(':') || !Value(member, depth + 1)) {
                    return false;
                }
                // With a duplicate key the last value wins.
                value.object[key] = std::move(member);
            } while (Take(','));
            return Take('}');
        }
        if (c == '[') {
            ++m_position;
            value.kind = Json::Kind::Array;
            if (Take(']')) {
                return true;
            }
            do {
                Json element;
                if (!Value(element, depth + 1)) {
                    return false;
                }
                value.array.push_back(std::move(element));
            } while (Take(','));
            return Take(']');
        }
        if (c == '"') {
            value.kind = Json::Kind::String;
            return String(value.string);
        }
        if (Literal("true") || Literal("false")) {
            value.kind = Json::Kind::Bool;
            // The cursor already stands behind the word, so its last two letters tell the cases
            // apart: "ue" for true, "se" for false.
            value.boolean = m_text[m_position - 1] == 'e' && m_text[m_position - 2] == 'u';
            return true;
        }
        if (Literal("null")) {
            value.kind = Json::Kind::Null;
            return true;
        }
        const char* begin = m_text.c_str() + m_position;
        char* end = nullptr;
        value.number = std::strtod(begin, &end);
        // No digits were consumed. Unknown characters end up here too, such as the bracket in
        // "[1,]".
        if (end == begin) {
            return false;
        }
        value.kind = Json::Kind::Number;
        m_position += static_cast<std::size_t>(end - begin);
        return true;
    }

    const std::string& m_text;
    std::size_t m_position = 0;
};

}  // namespace

// A missing key gives a shared empty value and inserts nothing, so lookups can be chained, and a
// test then fails on its comparison instead of crashing.
const Json& Json::operator[](const std::string& key) const {
    static const Json kMissing;
    const auto found = object.find(key);
    return found == object.end() ? kMissing : found->second;
}

bool ParseJson(const std::string& text, Json& value) {
    // The reader only adds to what it is given, so leftovers of an earlier parse must go first.
    value = Json();
    return JsonReader(text).Document(value);
}

// --- fixture ----------------------------------------------------------------

void E2eTest::SetUp() {
    const std::string settings = m_dir.File("log.conf");
    WriteFile(settings, "level=dword:1\npath=sz:" + m_dir.Path() + "/\n");
    for (const char* variable :
         {"KESTOVA_PORT", "KESTOVA_BAUD", "KESTOVA_OSC", "MARIVEL_PORT", "MARIVEL_BAUD"}) {
        // Variables set in the developer's shell would otherwise be inherited by the tools.
        unsetenv(variable);  // the tests' own command lines decide
    }
    setenv("MARIVEL_LOG_SETTINGS", settings.c_str(), 1);
    setenv("KESTOVA_LOG_SETTINGS", settings.c_str(), 1);
}

EnvironmentVariable::EnvironmentVariable(std::string name, const std::string& value)
    : m_name(std::move(name)) {
    setenv(m_name.c_str(), value.c_str(), 1);
}

EnvironmentVariable::~EnvironmentVariable() {
    // Removes the variable; a value it had before the constructor is not restored.
    unsetenv(m_name.c_str());
}

std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& word : words) {
        text += word + " ";
    }
    return text;
}

// Checks the output only; the exit code is left to the caller. Without --json stdout must be
// empty. With it, the JSON must carry result 2 and the same message as stderr.
void ExpectUsageErrorOutput(const std::vector<std::string>& arguments, const ToolResult& result) {
    std::string shown;
    bool json = false;
    for (const std::string& word : arguments) {
        shown += word + " ";
        json = json || word == "--json";
    }
    if (!json) {
        EXPECT_TRUE(result.out.empty()) << shown << result.out;
        return;
    }
    Json value;
    ASSERT_TRUE(ParseJson(result.out, value)) << shown << result.out;
    EXPECT_EQ(value["result"].number, 2) << shown;
    const std::size_t at = result.err.find(": error: ");
    ASSERT_NE(at, std::string::npos) << shown << result.err;
    const std::size_t from = at + std::string(": error: ").size();
    // The message runs from behind the marker to the first newline of stderr, so the error has to
    // be on its first line. For "tool: error: bad wiring" the marker is at 4 and 9 long, so the
    // text starts at 13.
    EXPECT_EQ(value["text"].string, result.err.substr(from, result.err.find('\n') - from)) << shown;
}

}  // namespace e2e
