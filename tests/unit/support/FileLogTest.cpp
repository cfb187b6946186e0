/*
 * Tests a daily log file whose level mask, folder and file prefix come from a settings store that
 * a watcher thread follows. CFileLog gets its store from a factory and its clock and ids from an
 * environment, so the tests put an in-memory store, a fixed time, or stores that block on purpose
 * in their place. Open reads the settings and must come before entries reach a file; the observer
 * sees messages regardless. The later groups use the real settings file, then threads and forked
 * processes writing together, and finally watchers that do not stop when asked. Tests that could
 * hang run in a child process through EndsInChild.
 */
#include "support/FileLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "LogCapture.h"

namespace fs = std::filesystem;

namespace {

// A file that does not exist reads as an empty string, so a test can search the result without
// first asking whether any entry was written.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
    // The text goes to a neighbouring name first and is then renamed over the target. A watcher
    // that reads at any moment therefore finds the old content or the new one, never half of it.
    const fs::path temporary = path.string() + ".new";
    {
        // The inner scope closes the stream before the rename, so the complete text is in the file
        // when it takes its final name.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
    }
    fs::rename(temporary, path);
}

// A temporary folder with a settings file and a log folder.
class TempFolder {
  public:
    TempFolder() {
        // mkdtemp replaces the six X characters in place, so the pattern has to be a writable
        // array and not a pointer to a literal.
        char pattern[] = "/tmp/isp-log-XXXXXX";
        m_path = mkdtemp(pattern);
    }
    ~TempFolder() {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    const fs::path& Path() const { return m_path; }

  private:
    fs::path m_path;
};

// An in-memory settings store whose writes can be made to fail.
class MemoryStore : public SettingsStore {
  public:
    // Lives apart from the store because the log owns the store it gets from the factory. The test
    // keeps its own reference, through which it changes values and reads back what the log wrote.
    struct Shared {
        std::map<std::string, SettingValue> values;
        std::set<std::string> failingWrites;
    };
    explicit MemoryStore(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

    long Open() override { return 0; }
    void Close() override {}
    SettingValue Query(const char* name, std::uint32_t room) override {
        const auto it = m_shared->values.find(name);
        if (it == m_shared->values.end()) {
            return {};
        }
        SettingValue value = it->second;
        // The room counts the terminating zero as well. With a room of 259, a text of 258
        // characters fits and one of 259 is reported as TooLong.
        if (value.kind == SettingValue::Kind::String && value.text.size() + 1 > room) {
            value.kind = SettingValue::Kind::TooLong;
        }
        return value;
    }
    long SetDword(const char* name, std::uint32_t value) override {
        // Returns an arbitrary nonzero error and leaves the stored value alone. The number matters
        // to the tests, which expect ReadSettings to hand back the same 5.
        if (m_shared->failingWrites.count(name) != 0) {
            return 5;
        }
        m_shared->values[name] = {SettingValue::Kind::Dword, value, ""};
        return 0;
    }
    long SetString(const char* name, const std::string& value) override {
        if (m_shared->failingWrites.count(name) != 0) {
            return 5;
        }
        m_shared->values[name] = {SettingValue::Kind::String, 0, value};
        return 0;
    }
    long ArmChangeNotification() override { return 0; }
    WaitResult WaitForChangeOrStop() override {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The predicate makes a stop that was requested before the wait began count as well. This
        // store never reports Changed, so tests that alter values call ReadSettings themselves or
        // open a log afterwards.
        m_stopSignal.wait(lock, [&] { return m_stop; });
        return WaitResult::Stop;
    }
    void RequestStop() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        m_stopSignal.notify_all();
    }

  private:
    std::shared_ptr<Shared> m_shared;
    std::mutex m_mutex;
    std::condition_variable m_stopSignal;
    bool m_stop = false;
};

CFileLog::StoreFactory MemoryFactory(std::shared_ptr<MemoryStore::Shared> shared) {
    // The captured pointer is shared by each store the factory makes, so a log opened later sees
    // the same values. The key is ignored, which is why the tests can open with just "k".
    return [shared](const std::string&) { return std::make_unique<MemoryStore>(shared); };
}

SettingValue Dword(std::uint32_t value) {
    return {SettingValue::Kind::Dword, value, ""};
}
SettingValue Text(const std::string& value) {
    return {SettingValue::Kind::String, 0, value};
}

// 7 March 2014, 09:05:03.042, process 0x1A4, thread 0xB2C.
CFileLog::Environment FixedEnvironment(LocalTime* time) {
    CFileLog::Environment environment;
    // The time is read through the pointer on every call, so a test moves the clock by assigning
    // to its variable. That variable must outlive the log.
    environment.now = [time] { return *time; };
    environment.processId = [] { return 0x1A4u; };
    environment.threadId = [] { return 0xB2Cu; };
    return environment;
}

LocalTime March7() {
    return LocalTime{2014, 3, 7, 9, 5, 3, 42};
}

// Gives each test a log that is constructed but not yet open, with its settings ready in memory.
// The members are destroyed in reverse order, so the log goes first, while its clock variable,
// values and folder still exist.
class FileLogEntries : public ::testing::Test {
  protected:
    FileLogEntries()
        : m_shared(std::make_shared<MemoryStore::Shared>()),
          m_time(March7()),
          m_log("LPC", MemoryFactory(m_shared), FixedEnvironment(&m_time)) {
        // 13 is 8 + 4 + 1, the bits for trace, progress and error, so these tests see entries of
        // all three levels unless they set another mask.
        m_shared->values["level"] = Dword(13);
        m_shared->values["path"] = Text(m_folder.Path().string() + "/");
        m_shared->values["fileprefix"] = Text("LPC");
    }
    fs::path LogFile() const { return m_folder.Path() / "LPC20140307.LOG"; }

    TempFolder m_folder;
    std::shared_ptr<MemoryStore::Shared> m_shared;
    LocalTime m_time;
    CFileLog m_log;
};

TEST_F(FileLogEntries, WritesTheExactHeaderAndMessage) {
    ASSERT_EQ(m_log.Open("Software\\Korvane\\Kestova\\Log"), 0u);
    m_log.Log(kLogError, "CRIDEzer::SyncTarget - %s %u", "answer", 7u);
    // The hour is padded with a blank and not a zero, the ids are four hexadecimal digits, and the
    // header ends in a blank. The message is indented by three blanks and followed by two line
    // ends.
    EXPECT_EQ(ReadFile(LogFile()),
              "2014-03-07  9:05:03.042 PID:01A4 TID:0B2C \n"
              "   CRIDEzer::SyncTarget - answer 7\n\n");
}

TEST_F(FileLogEntries, OutsideTextIsNeverTakenAsAFormat) {
    ASSERT_EQ(m_log.Open("k"), 0u);
    // The argument holds conversions of its own, among them %n, which would write to memory if the
    // text were ever formatted a second time.
    m_log.Log(kLogError, "Parsing hex file %s", "%s%n%x.hex");
    EXPECT_NE(ReadFile(LogFile()).find("   Parsing hex file %s%n%x.hex\n\n"), std::string::npos);
}

// What %s and %c bring in cannot end the entry's line: control characters
// are escaped; everything else is formatted as vsnprintf does.
TEST_F(FileLogEntries, ControlCharactersOfArgumentsAreEscaped) {
    ASSERT_EQ(m_log.Open("k"), 0u);
    char expectedMixed[256];
    int value = -42;
    // The standard formatter supplies the expected text for the mixed case, with the same
    // arguments as the Log call further down. Both print the address of the same variable, so %p
    // agrees too. Some parts: %*d with 6 and -42 gives three blanks and -42, and %-*.*s with 5, 2
    // and "ijk" gives "ij" and three blanks.
    std::snprintf(expectedMixed, sizeof expectedMixed,
                  "%u|%ld|%lu|0x%08lX|%lld|%zu|%hhu|%x|%o|%5s|%-4s|%.2s|%%|%*d|%-*.*s|%.3f|%p|%c",
                  7u, -70000L, 70000UL, 0xABCDUL, -1LL << 40, std::size_t{123}, 300 & 0xFF, 255u,
                  8u, "ab", "cd", "efgh", 6, value, 5, 2, "ijk", 2.5, static_cast<void*>(&value),
                  'Z');
    struct Case {
        const char* name;
        std::function<void(CFileLog&)> write;
        std::string message;
    };
    // Only control characters are replaced, by short forms such as \r or by \x and two hexadecimal
    // digits; bytes above 0x7F pass through. In the last case the precision takes three of the
    // four line ends, and each of those three becomes two characters, so escaping must not count
    // against the precision.
    const Case cases[] = {
        {"answer with CR LF", [](CFileLog& log) { log.Log(kLogTrace, "Cmd %s", "P 1 1\r\n"); },
         "Cmd P 1 1\\r\\n"},
        {"tab, escape, DEL, NUL-less bytes",
         [](CFileLog& log) { log.Log(kLogError, "%s", "a\tb\x1b[2Jc\x7f\x01"); },
         "a\\tb\\x1B[2Jc\\x7F\\x01"},
        {"a character", [](CFileLog& log) { log.Log(kLogError, "byte %c / %02X", '\n', 0x0A); },
         "byte \\n / 0A"},
        {"the format's own line end stays",
         [](CFileLog& log) { log.Log(kLogProgress, "Port %s opened...\n", "COM3"); },
         "Port COM3 opened...\n"},
        {"text of the code page stays",
         [](CFileLog& log) { log.Log(kLogError, "%s", "C:\\D\xe9j\xe0\\x.hex"); },
         "C:\\D\xe9j\xe0\\x.hex"},
        {"every kind of conversion",
         [&value](CFileLog& log) {
             log.Log(
                 kLogError,
                 "%u|%ld|%lu|0x%08lX|%lld|%zu|%hhu|%x|%o|%5s|%-4s|%.2s|%%|%*d|%-*.*s|%.3f|%p|%c",
                 7u, -70000L, 70000UL, 0xABCDUL, -1LL << 40, std::size_t{123},
                 static_cast<unsigned char>(300 & 0xFF), 255u, 8u, "ab", "cd", "efgh", 6, value, 5,
                 2, "ijk", 2.5, static_cast<void*>(&value), 'Z');
         },
         expectedMixed},
        {"precision cuts before escaping",
         [](CFileLog& log) { log.Log(kLogError, "[%.3s]", "\n\n\n\n"); }, "[\\n\\n\\n]"},
    };
    const std::string header = "2014-03-07  9:05:03.042 PID:01A4 TID:0B2C \n";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the file first leaves exactly one entry in it, so the whole content can be
        // compared. The next entry has to create the file again.
        fs::remove(LogFile());
        c.write(m_log);
        EXPECT_EQ(ReadFile(LogFile()), header + "   " + c.message + "\n\n");
    }
}

// The observer, which shows the run on a terminal and serves the tests,
// sees the message as the caller's text made it.
TEST_F(FileLogEntries, TheObserverSeesTheMessageUnescaped) {
    LogCapture capture;
    m_log.SetObserver(&capture);
    ASSERT_EQ(m_log.Open("k"), 0u);
    m_log.Log(kLogTrace, "Cmd %s", "P 1 1\r\n");
    EXPECT_TRUE(capture.Has(kLogTrace, "Cmd P 1 1\r\n"));
    EXPECT_NE(ReadFile(LogFile()).find("   Cmd P 1 1\\r\\n\n\n"), std::string::npos);
    // The capture is a local of this test while the log belongs to the fixture and lives longer,
    // so the log must let go of the pointer here.
    m_log.SetObserver(nullptr);
}

// In a shared folder such as /tmp anyone may plant the day's name before a
// root run: a link is not followed, and a FIFO or anything else that is not
// a plain file is not written to (the entry is lost, as for a missing folder).
TEST_F(FileLogEntries, APlantedNameOfTheDayIsNotWrittenThrough) {
    ASSERT_EQ(m_log.Open("k"), 0u);
    const fs::path target = m_folder.Path() / "only-root-may-write";
    const fs::path missing = m_folder.Path() / "not-there";
    const fs::path fifo = m_folder.Path() / "LPC20140307.LOG";
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"link to a file", [&] { fs::create_symlink(target, LogFile()); }},
        {"dangling link", [&] { fs::create_symlink(missing, LogFile()); }},
        {"link to a folder", [&] { fs::create_directory_symlink(m_folder.Path(), LogFile()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The name has to be free before the next link is made, because creating a link fails when
        // something already has that name.
        fs::remove(LogFile());
        WriteFile(target, "precious\n");
        c.plant();
        m_log.Log(kLogError, "CRIDEzer::ParseHexFile - Parsing hex file %s", "x.hex");
        // Three things could go wrong: the entry lands in the target, a dangling link gets its
        // target created, or the link is replaced by a new file. Each has its own check.
        EXPECT_EQ(ReadFile(target), "precious\n");
        EXPECT_FALSE(fs::exists(missing));
        EXPECT_TRUE(fs::is_symlink(LogFile()));
    }

    // A FIFO with a reader: the open succeeds, but nothing is written into it.
    fs::remove(LogFile());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    // Opening for reading with O_NONBLOCK returns at once although nobody has the FIFO open for
    // writing.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    m_log.Log(kLogError, "into the FIFO");
    char byte = 0;
    EXPECT_LE(::read(reader, &byte, 1), 0);  // end of file or nothing yet: no byte
    ::close(reader);

    // A FIFO without a reader would block an open that waits. Should the
    // entry not come back, the FIFO is opened for reading to let it go.
    auto logged = std::async(std::launch::async, [&] { m_log.Log(kLogError, "blocked?"); });
    const bool returned = logged.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    if (!returned) {
        const int release = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        logged.wait();
        ::close(release);
    }
    EXPECT_TRUE(returned) << "the entry waited on a FIFO without a reader";
    EXPECT_TRUE(fs::is_fifo(fifo));
}

// A new day's file may be read by its owner and group only.
TEST_F(FileLogEntries, ANewFileIsForOwnerAndGroup) {
    ASSERT_EQ(m_log.Open("k"), 0u);
    // With a mask of 0 the file shows exactly the bits the log asked for. Under a mask of 027, for
    // instance, a file requested with 0666 would also come out as 0640 and the check would prove
    // nothing.
    const mode_t previous = ::umask(0);
    m_log.Log(kLogError, "first of the day");
    ::umask(previous);
    struct stat status {};
    ASSERT_EQ(::stat(LogFile().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

TEST_F(FileLogEntries, LevelMaskSelectsTheEntries) {
    struct Case {
        std::uint32_t mask;
        bool errors, progress, trace;
    };
    // Bit 1 selects errors, 4 progress and 8 trace. The last mask, 0x10001, has a high bit that
    // belongs to none of the three, so only errors are written.
    const Case cases[] = {
        {0, false, false, false}, {1, true, false, false}, {5, true, true, false},
        {13, true, true, true},   {8, false, false, true}, {0x10001, true, false, false},
    };
    for (const Case& c : cases) {
        fs::remove(LogFile());
        // A new log per case, because the mask is picked up when the log is opened. The fixture's
        // own log stays closed.
        CFileLog log("LPC", MemoryFactory(m_shared), FixedEnvironment(&m_time));
        m_shared->values["level"] = Dword(c.mask);
        ASSERT_EQ(log.Open("k"), 0u);
        log.Log(kLogError, "error");
        log.Log(kLogProgress, "progress");
        log.Log(kLogTrace, "trace");
        const std::string text = ReadFile(LogFile());
        // The leading blanks and the line end make the search match a whole message. When the mask
        // selects nothing there may be no file, and the empty text gives the expected result.
        EXPECT_EQ(text.find("   error\n") != std::string::npos, c.errors) << c.mask;
        EXPECT_EQ(text.find("   progress\n") != std::string::npos, c.progress) << c.mask;
        EXPECT_EQ(text.find("   trace\n") != std::string::npos, c.trace) << c.mask;
    }
}

TEST_F(FileLogEntries, LongMessagesAreCutInto511CharacterPieces) {
    ASSERT_EQ(m_log.Open("k"), 0u);
    // The limit of 511 covers the indent and the line ends but not the header. For 600 characters,
    // 3 + 508 fill it, so the rest and both line ends are lost and the next header follows
    // directly. For 506 characters, 3 + 506 + 2 is exactly 511 and nothing is cut.
    const std::string longMessage(600, 'm');
    m_log.Log(kLogError, "%s", longMessage.c_str());
    m_log.Log(kLogError, "%s", std::string(506, 'w').c_str());
    const std::string header = "2014-03-07  9:05:03.042 PID:01A4 TID:0B2C \n";
    EXPECT_EQ(ReadFile(LogFile()), header + "   " + std::string(508, 'm') + header + "   " +
                                       std::string(506, 'w') + "\n\n");
}

TEST_F(FileLogEntries, OneTrailingSeparatorOfThePathIsIgnored) {
    // Both spellings must lead to the same file name, so the two entries end up in one file.
    for (const std::string& path : {m_folder.Path().string() + "/", m_folder.Path().string()}) {
        m_shared->values["path"] = Text(path);
        CFileLog log("LPC", MemoryFactory(m_shared), FixedEnvironment(&m_time));
        ASSERT_EQ(log.Open("k"), 0u);
        EXPECT_EQ(log.FileNameFor(m_time), LogFile().string());
        log.Log(kLogError, "x");
    }
    // A header is 42 characters and its line end, 43 in all; the body is three blanks, the x and
    // two line ends, 6 in all.
    EXPECT_EQ(ReadFile(LogFile()).size(), 2 * (43 + 6u));
}

TEST_F(FileLogEntries, EntriesAfterMidnightGoToTheFileOfTheNewDay) {
    ASSERT_EQ(m_log.Open("k"), 0u);
    // The log is not reopened between the two entries: the file name follows from the time of the
    // entry, not from the time of Open.
    m_time = LocalTime{2014, 3, 7, 23, 59, 59, 999};
    m_log.Log(kLogError, "before");
    m_time = LocalTime{2014, 3, 8, 0, 0, 0, 1};
    m_log.Log(kLogError, "after");
    EXPECT_NE(ReadFile(LogFile()).find("before"), std::string::npos);
    EXPECT_EQ(ReadFile(LogFile()).find("after"), std::string::npos);
    EXPECT_NE(ReadFile(m_folder.Path() / "LPC20140308.LOG").find("2014-03-08  0:00:00.001"),
              std::string::npos);
}

TEST_F(FileLogEntries, AMissingFolderLosesTheEntrySilently) {
    m_shared->values["path"] = Text((m_folder.Path() / "missing").string());
    ASSERT_EQ(m_log.Open("k"), 0u);
    m_log.Log(kLogError, "lost");
    // The log does not create the folder, and Log has no result through which the caller could
    // learn of the loss.
    EXPECT_FALSE(fs::exists(m_folder.Path() / "missing"));
}

TEST_F(FileLogEntries, AClosedLogWritesNothingButTheObserverSeesEverything) {
    LogCapture capture;
    m_log.SetObserver(&capture);
    m_log.Log(kLogTrace, "before open %d", 1);
    ASSERT_EQ(m_log.Open("k"), 0u);
    EXPECT_EQ(m_log.Open("k"), 0u);  // a second open changes nothing
    m_log.Close();
    m_log.Log(kLogError, "after close");
    // One message came before Open and one after Close, so nothing was due for the file. Opening
    // the log does not create the day's file by itself either.
    EXPECT_FALSE(fs::exists(LogFile()));
    EXPECT_TRUE(capture.Has(kLogTrace, "before open 1"));
    EXPECT_TRUE(capture.Has(kLogError, "after close"));
}

TEST(FileLogSettings, MissingValuesGetTheirDefaultsWrittenBack) {
    // The prefix given to the constructor is the default for the fileprefix value. The level
    // defaults to 0, so a newly installed log writes no entries until someone raises it.
    for (const auto& [prefix, expected] : {std::pair{"LPC", "LPC"}, std::pair{"ATM", "ATM"}}) {
        auto shared = std::make_shared<MemoryStore::Shared>();
        CFileLog log(prefix, MemoryFactory(shared));
        ASSERT_EQ(log.Open("k"), 0u);
        EXPECT_EQ(shared->values["level"].kind, SettingValue::Kind::Dword);
        EXPECT_EQ(shared->values["level"].number, 0u);
        EXPECT_EQ(shared->values["path"].text, kDefaultLogFolder);
        EXPECT_EQ(shared->values["fileprefix"].text, expected);
        EXPECT_EQ(log.LevelMask(), 0u);
        EXPECT_EQ(log.FilePrefix(), expected);
    }
}

TEST(FileLogSettings, ValuesOfEachKind) {
    struct Case {
        const char* name;
        SettingValue level;
        SettingValue path;
        std::uint32_t mask;
        std::string expectedPath;
    };
    const std::string tooLong(259, 'p');
    // The log first reads level 9 and path /before, then each case replaces both. An expected 9 or
    // /before therefore means that a value of an unusable type or length left the earlier setting
    // in force. Text without digits is different: it counts as the number 0 and does replace the
    // 9.
    const Case cases[] = {
        {"number", Dword(5), Text("/logs"), 5, "/logs"},
        {"level as text", Text("5"), Text("/logs"), 5, "/logs"},
        {"level as text 13", Text("13"), Text("/logs"), 13, "/logs"},
        // Read as C's strtol reads it, then taken as the 32-bit mask.
        {"level as text with a plus", Text("+5"), Text("/logs"), 5, "/logs"},
        {"level as text -1: every level", Text("-1"), Text("/logs"), 0xFFFFFFFFu, "/logs"},
        {"level as text after a line end", Text("\n5"), Text("/logs"), 5, "/logs"},
        {"level as text after white space and a sign", Text("\t+7"), Text("/logs"), 7, "/logs"},
        {"level as text, digits then more", Text("5x"), Text("/logs"), 5, "/logs"},
        {"level as text without digits", Text("x"), Text("/logs"), 0, "/logs"},
        {"level of another type", {SettingValue::Kind::Other, 0, ""}, Text("/logs"), 9, "/logs"},
        {"level too long", {SettingValue::Kind::TooLong, 0, ""}, Text("/logs"), 9, "/logs"},
        {"path of another type", Dword(1), {SettingValue::Kind::Other, 0, ""}, 1, "/before"},
        {"path too long", Dword(1), Text(tooLong), 1, "/before"},
        {"path of 258 characters", Dword(1), Text(std::string(258, 'q')), 1, std::string(258, 'q')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto shared = std::make_shared<MemoryStore::Shared>();
        shared->values = {
            {"level", Dword(9)}, {"path", Text("/before")}, {"fileprefix", Text("P")}};
        CFileLog log("LPC", MemoryFactory(shared));
        ASSERT_EQ(log.Open("k"), 0u);
        shared->values["level"] = c.level;
        shared->values["path"] = c.path;
        // Called directly because the in-memory store never announces a change.
        EXPECT_EQ(log.ReadSettings(), 0u);
        EXPECT_EQ(log.LevelMask(), c.mask);
        EXPECT_EQ(log.Path(), c.expectedPath);
    }
}

TEST(FileLogSettings, AFailedWriteBackStopsThePass) {
    auto shared = std::make_shared<MemoryStore::Shared>();
    shared->values = {{"level", Dword(1)}, {"path", Text("/a")}, {"fileprefix", Text("A")}};
    CFileLog log("LPC", MemoryFactory(shared));
    ASSERT_EQ(log.Open("k"), 0u);
    // The values are read in the order level, path, fileprefix. The new level is taken, the
    // missing path gets its default in the log although writing it back fails, and the pass ends
    // with that error before it reaches the prefix.
    shared->values.erase("path");
    shared->values["level"] = Dword(5);
    shared->values["fileprefix"] = Text("B");
    shared->failingWrites.insert("path");
    EXPECT_EQ(log.ReadSettings(), 5u);
    EXPECT_EQ(log.LevelMask(), 5u);
    EXPECT_EQ(log.Path(), kDefaultLogFolder);
    EXPECT_EQ(log.FilePrefix(), "A");  // not read in that pass
}

TEST(FileLogSettings, AStoreThatCannotBeOpenedLeavesTheLogClosed) {
    CFileLog log("LPC",
                 [](const std::string&) { return MakeFileSettingsStore("/dev/null/x.conf"); });
    EXPECT_NE(log.Open("k"), 0u);
    EXPECT_FALSE(log.IsOpen());
    // Logging to and closing a log that never opened must both be harmless, since a caller may
    // carry on after a failed Open.
    log.Log(kLogError, "nothing");
    log.Close();
}

// The settings file on POSIX, watched for changes while the log is open.
class FileLogWithSettingsFile : public ::testing::Test {
  protected:
    // The etc folder does not exist yet, so the first Open has to create it together with the
    // file. The factory reads m_settings when the log is opened, and the log is declared last so
    // that it is destroyed before the path and the folder.
    FileLogWithSettingsFile()
        : m_settings(m_folder.Path() / "etc" / "log.conf"),
          m_log("LPC", [this](const std::string&) { return MakeFileSettingsStore(m_settings); }) {}

    // Waits (at most a few seconds, in real time) until the watcher has
    // applied what the condition looks for.
    template <typename Condition>
    bool WaitFor(Condition condition) {
        // 500 rounds of 10 milliseconds make about 5 seconds. The condition is polled because the
        // change is applied on another thread at an unknown moment.
        for (int i = 0; i < 500; ++i) {
            if (condition()) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    TempFolder m_folder;
    fs::path m_settings;
    CFileLog m_log;
};

TEST_F(FileLogWithSettingsFile, CreatesTheFileWithTheDefaults) {
    ASSERT_EQ(m_log.Open("Software\\Korvane\\Kestova\\Log"), 0u);
    const std::string text = ReadFile(m_settings);
    // Values are written with their type in front, dword: for numbers and sz: for text, even
    // though the file may also be edited without them.
    EXPECT_NE(text.find("level=dword:0\n"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("path=sz:") + kDefaultLogFolder + "\n"), std::string::npos);
    EXPECT_NE(text.find("fileprefix=sz:LPC\n"), std::string::npos);
}

TEST_F(FileLogWithSettingsFile, ChangesApplyWithoutReopening) {
    ASSERT_EQ(m_log.Open("k"), 0u);
    const fs::path logs = m_folder.Path() / "logs";
    fs::create_directory(logs);
    // The level is still the default 0 here, so this entry must not appear in any file, including
    // the one that is set up next.
    m_log.Log(kLogError, "not yet");

    WriteFile(m_settings, "level=5\npath=" + logs.string() + "/\nfileprefix=sz:T\n");
    // T differs from the default prefix, so seeing it proves that the new file was read; the level
    // can then be checked without another wait.
    ASSERT_TRUE(WaitFor([&] { return m_log.FilePrefix() == "T"; }));
    EXPECT_EQ(m_log.LevelMask(), 5u);
    m_log.Log(kLogProgress, "now");
    const LocalTime now = CurrentLocalTime();
    char name[32];
    std::snprintf(name, sizeof name, "T%04d%02d%02d.LOG", now.year, now.month, now.day);
    EXPECT_NE(ReadFile(logs / name).find("   now\n\n"), std::string::npos);
    EXPECT_EQ(ReadFile(logs / name).find("not yet"), std::string::npos);

    // A deleted value comes back with its default, in the file and in the log.
    WriteFile(m_settings, "level=sz:5\nfileprefix=sz:T\n");
    // The pass writes the file before it publishes what it read.
    ASSERT_TRUE(WaitFor([&] {
        return ReadFile(m_settings).find(std::string("path=sz:") + kDefaultLogFolder) !=
                   std::string::npos &&
               m_log.Path() == kDefaultLogFolder;
    }));
    EXPECT_EQ(m_log.LevelMask(), 5u);
    m_log.Close();
}

// The watcher keeps looking while the settings folder is gone: the values
// fall back to what a missing file gives, and a new file is followed again.
TEST_F(FileLogWithSettingsFile, TheSettingsFolderMayGoAndComeBack) {
    ASSERT_EQ(m_log.Open("k"), 0u);
    WriteFile(m_settings, "level=5\nfileprefix=sz:T\n");
    ASSERT_TRUE(WaitFor([&] { return m_log.LevelMask() == 5u; }));

    fs::remove_all(m_settings.parent_path());
    // 0 is the default level, which shows that the watcher noticed the loss and did not simply
    // keep the 5 it had read.
    ASSERT_TRUE(WaitFor([&] { return m_log.LevelMask() == 0u; }));

    // Succeeds as well when the folder is already there, so it does not matter whether something
    // has created it in the meantime.
    fs::create_directories(m_settings.parent_path());
    WriteFile(m_settings, "level=13\nfileprefix=sz:Again\n");
    ASSERT_TRUE(WaitFor([&] { return m_log.FilePrefix() == "Again"; }));
    EXPECT_EQ(m_log.LevelMask(), 13u);
    m_log.Close();
}

// A FIFO put in the file's place neither holds the watcher in a re-read nor
// Close after it; it counts as settings without values and stays a FIFO.
TEST_F(FileLogWithSettingsFile, AFifoPutInPlaceHoldsNeitherTheWatcherNorClose) {
    const ::testing::AssertionResult ended = EndsInChild([&] {
        ASSERT_EQ(m_log.Open("k"), 0u);
        WriteFile(m_settings, "level=5\nfileprefix=sz:T\n");
        ASSERT_TRUE(WaitFor([&] { return m_log.LevelMask() == 5u; }));
        // Taken before the FIFO is put in place, so that a higher number afterwards shows that
        // another pass of the settings has completed.
        const std::uint64_t generation = m_log.SettingsGeneration();
        const fs::path fifo = m_settings.string() + ".fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // The FIFO is made under another name and renamed over the file, so the settings path
        // changes from one to the other with no moment at which it is missing.
        fs::rename(fifo, m_settings);
        ASSERT_TRUE(WaitFor([&] { return m_log.SettingsGeneration() > generation; }));
        EXPECT_EQ(m_log.LevelMask(), 0u);
        EXPECT_EQ(m_log.FilePrefix(), "LPC");
        m_log.Close();
        EXPECT_TRUE(fs::is_fifo(m_settings));
    });
    EXPECT_TRUE(ended);
}

// Only a regular file is written, also through a link to it; whatever else
// is found at the settings path stays as it is and gives the defaults.
TEST(FileLogSettingsFileKinds, WhatIsNotARegularFileIsNeverReplaced) {
    struct Case {
        const char* name;
        // make puts something at the settings path before the log opens, and check looks at it
        // after the log has closed. The second folder holds the targets of links, apart from the
        // folder of the settings file.
        std::function<void(const fs::path& file, const fs::path& elsewhere)> make;
        std::function<void(const fs::path& file, const fs::path& elsewhere)> check;
        std::uint32_t mask;
        std::string path;
    };
    const Case cases[] = {
        {"a FIFO", [](const fs::path& file, const fs::path&) { mkfifo(file.c_str(), 0600); },
         [](const fs::path& file, const fs::path&) { EXPECT_TRUE(fs::is_fifo(file)); }, 0,
         kDefaultLogFolder},
        {"a link to a device",
         [](const fs::path& file, const fs::path&) { fs::create_symlink("/dev/null", file); },
         [](const fs::path& file, const fs::path&) {
             EXPECT_TRUE(fs::is_symlink(file));
             EXPECT_EQ(fs::read_symlink(file), "/dev/null");
             EXPECT_TRUE(fs::is_character_file("/dev/null"));
         },
         0, kDefaultLogFolder},
        {"a link to nowhere",
         [](const fs::path& file, const fs::path& elsewhere) {
             fs::create_symlink(elsewhere / "missing.conf", file);
         },
         [](const fs::path& file, const fs::path& elsewhere) {
             EXPECT_TRUE(fs::is_symlink(file));
             EXPECT_FALSE(fs::exists(elsewhere / "missing.conf"));
         },
         0, kDefaultLogFolder},
        {"a folder", [](const fs::path& file, const fs::path&) { fs::create_directory(file); },
         [](const fs::path& file, const fs::path&) { EXPECT_TRUE(fs::is_directory(file)); }, 0,
         kDefaultLogFolder},
        // Written where the link leads, keeping what was there.
        {"a link to a regular file",
         [](const fs::path& file, const fs::path& elsewhere) {
             WriteFile(elsewhere / "real.conf", "level=5\npath=sz:/admin\n");
             fs::create_symlink(elsewhere / "real.conf", file);
         },
         [](const fs::path& file, const fs::path& elsewhere) {
             EXPECT_TRUE(fs::is_symlink(file));
             // The value that was missing is added at the end of the link's target. The two lines
             // already there keep their spelling, so level=5 is not rewritten as level=dword:5.
             EXPECT_EQ(ReadFile(elsewhere / "real.conf"),
                       "level=5\npath=sz:/admin\nfileprefix=sz:LPC\n");
         },
         5, "/admin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const fs::path file = folder.Path() / "etc" / "log.conf";
        const fs::path elsewhere = folder.Path() / "elsewhere";
        fs::create_directories(file.parent_path());
        fs::create_directories(elsewhere);
        c.make(file, elsewhere);
        // Opening a FIFO can block for good, so the case runs in a child and a hang is reported as
        // a failure instead of stopping the whole test program.
        const ::testing::AssertionResult ended = EndsInChild([&] {
            CFileLog log("LPC", [&](const std::string&) { return MakeFileSettingsStore(file); });
            ASSERT_EQ(log.Open("k"), 0u);
            EXPECT_EQ(log.LevelMask(), c.mask);
            EXPECT_EQ(log.Path(), c.path);
            EXPECT_EQ(log.FilePrefix(), "LPC");
            log.Close();
            c.check(file, elsewhere);
        });
        EXPECT_TRUE(ended);
    }
}

// Programs that start together each write back the values they found
// missing; none may lose a value another wrote, nor the administrator's.
TEST(FileLogSettingsFileSharing, ProgramsStartingTogetherKeepEveryValue) {
    const ::testing::AssertionResult ended = EndsInChild(
        [] {
            TempFolder folder;
            const fs::path file = folder.Path() / "etc" / "log.conf";
            fs::create_directories(file.parent_path());
            constexpr int kRounds = 100;
            constexpr int kPrograms = 8;
            for (int round = 0; round < kRounds; ++round) {
                SCOPED_TRACE("round " + std::to_string(round));
                WriteFile(file, "path=sz:/admin/logs\n");
                // The pipe is a starting gate. No byte is ever sent: a reader is let go when the
                // last copy of the write end is closed, which happens only after all the programs
                // have been forked.
                int gate[2];
                ASSERT_EQ(pipe(gate), 0);
                std::vector<pid_t> programs;
                for (int i = 0; i < kPrograms; ++i) {
                    const pid_t program = fork();
                    ASSERT_GE(program, 0);
                    if (program == 0) {
                        // Each program inherits its own copy of the write end. If one kept it
                        // open, no read on the gate would ever return.
                        close(gate[1]);
                        char byte = 0;
                        [[maybe_unused]] const ssize_t got = read(gate[0], &byte, 1);  // all go
                        CFileLog log(
                            "LPC", [&](const std::string&) { return MakeFileSettingsStore(file); });
                        const bool opened = log.Open("k") == 0;
                        const bool kept = log.Path() == "/admin/logs";
                        log.Close();
                        // Leaves the process at once. Returning instead would destroy this copy of
                        // TempFolder and delete the folder the others still use.
                        _exit(opened && kept ? 0 : 1);
                    }
                    programs.push_back(program);
                }
                close(gate[0]);
                // Closing the parent's copy opens the gate. Closing both ends also keeps the
                // rounds from piling up descriptors.
                close(gate[1]);
                for (const pid_t program : programs) {
                    int status = 0;
                    waitpid(program, &status, 0);
                    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
                        << "a program did not see the administrator's path";
                }
                const std::string text = ReadFile(file);
                // The administrator's line must still be the first in the file, unchanged,
                // whichever program wrote last.
                ASSERT_EQ(text.find("path=sz:/admin/logs\n"), 0u) << text;
                std::vector<std::string> names;
                std::istringstream lines(text);
                for (std::string line; std::getline(lines, line);) {
                    names.push_back(line.substr(0, line.find('=')));
                }
                std::sort(names.begin(), names.end());
                // Comparing the sorted names with exactly three finds a lost value as well as one
                // that two programs both added. The order is left open because it depends on who
                // came first.
                ASSERT_EQ(names, (std::vector<std::string>{"fileprefix", "level", "path"})) << text;
                int files = 0;
                for ([[maybe_unused]] const auto& entry :
                     fs::directory_iterator(file.parent_path())) {
                    ++files;
                }
                // Only log.conf itself may remain in the folder once all programs have ended.
                ASSERT_EQ(files, 1) << "a temporary file was left behind";
            }
        },
        std::chrono::seconds(120));
    EXPECT_TRUE(ended);
}

TEST(SettingsFile, ParsesEachFormOfValue) {
    TempFolder folder;
    const fs::path file = folder.Path() / "s.conf";
    // A value with a type in front is taken as that type. Without one, digits make a number, as in
    // plain=7, and anything else is text, as in bare=/var/log. So text=sz:5 stays text, while 0x0D
    // is read as 13.
    WriteFile(file,
              "# comment\nlevel=dword:0x0D\nplain=7\ntext=sz:5\nbare=/var/log\nbin=binary:00\n"
              "long=sz:" +
                  std::string(300, 'x') + "\nempty=sz:\n");
    auto store = MakeFileSettingsStore(file.string());
    ASSERT_EQ(store->Open(), 0);
    struct Case {
        const char* name;
        SettingValue::Kind kind;
        std::uint32_t number;
        const char* text;
    };
    const Case cases[] = {
        {"level", SettingValue::Kind::Dword, 13, ""},
        {"plain", SettingValue::Kind::Dword, 7, ""},
        {"text", SettingValue::Kind::String, 0, "5"},
        {"bare", SettingValue::Kind::String, 0, "/var/log"},
        {"bin", SettingValue::Kind::Other, 0, ""},
        {"long", SettingValue::Kind::TooLong, 0, ""},
        {"empty", SettingValue::Kind::String, 0, ""},
        {"absent", SettingValue::Kind::Missing, 0, ""},
    };
    for (const Case& c : cases) {
        // A room of 259 leaves 258 characters for text, so the 300 of the value long do not fit
        // and its text comes back empty.
        const SettingValue value = store->Query(c.name, 259);
        EXPECT_EQ(value.kind, c.kind) << c.name;
        EXPECT_EQ(value.number, c.number) << c.name;
        EXPECT_EQ(value.text, c.text) << c.name;
    }
    // Even the single character 5 needs a room of 2, because the terminating zero is counted.
    EXPECT_EQ(store->Query("text", 1).kind, SettingValue::Kind::TooLong);
    EXPECT_EQ(store->SetString("bare", "/other"), 0);
    EXPECT_EQ(store->Query("bare", 259).text, "/other");
    EXPECT_NE(ReadFile(file).find("# comment\n"), std::string::npos);  // other lines stay
    store->Close();
}

TEST(SettingsFile, LocationFollowsTheKeyAndTheEnvironment) {
    // The variable may be set where the tests run, and it would then take the place of the path
    // derived from the key.
    unsetenv("KESTOVA_LOG_SETTINGS");
    // The first part of the key is dropped, the others are put in lower case under /etc, and the
    // last one gets the ending .conf. The variable is named after the third part in upper case,
    // and its value is used as it is.
    EXPECT_EQ(SettingsFileForKey("Software\\Korvane\\Kestova\\Log"),
              "/etc/korvane/kestova/log.conf");
    setenv("MARIVEL_LOG_SETTINGS", "/tmp/m.conf", 1);
    EXPECT_EQ(SettingsFileForKey("Software\\Korvane\\Marivel\\Log"), "/tmp/m.conf");
    // The environment belongs to the whole process, so the variable is removed again for the tests
    // that follow.
    unsetenv("MARIVEL_LOG_SETTINGS");
}

// Many threads logging at once: every entry reaches the file whole.
TEST(FileLogThreads, EntriesOfManyThreadsStayWholeAndNoneIsLost) {
    TempFolder folder;
    auto shared = std::make_shared<MemoryStore::Shared>();
    // All three values are present, so a pass finds nothing to write back. That matters because
    // the map has no lock and is read here from more than one thread.
    shared->values = {
        {"level", Dword(13)}, {"path", Text(folder.Path().string())}, {"fileprefix", Text("MT")}};
    CFileLog log("LPC", MemoryFactory(shared));
    ASSERT_EQ(log.Open("k"), 0u);
    constexpr int kThreads = 16;
    constexpr int kEntries = 1000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&log, t] {
            for (int i = 0; i < kEntries; ++i) {
                log.Log(kLogProgress, "thread %02d entry %04d %s", t, i, "payload-payload-payload");
            }
        });
    }
    // Settings replaced while the threads write.
    for (int i = 0; i < 50; ++i) {
        log.ReadSettings();
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::set<std::string> seen;
    // This log uses the real clock, so a run across midnight spreads the entries over two files.
    // Reading the whole folder covers both.
    for (const auto& entry : fs::directory_iterator(folder.Path())) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::string header;
        std::string message;
        std::string blank;
        while (std::getline(in, header)) {
            ASSERT_TRUE(std::getline(in, message));
            ASSERT_TRUE(std::getline(in, blank));
            ASSERT_EQ(header.size(), 42u) << header;
            ASSERT_EQ(header.substr(24, 4), "PID:") << header;
            ASSERT_EQ(blank, "");
            ASSERT_EQ(message.rfind("   thread ", 0), 0u) << message;
            // "thread 03 entry 0042 " is 21 characters and the payload 23, which makes 44 after
            // the indent of 3. The fixed widths let the size reveal an entry that was cut short or
            // mixed with another.
            ASSERT_EQ(message.size(), 3 + 44u) << message;
            // Thread and entry number make each message unique, so a failed insert means that it
            // was written twice. The final count of 16000 then shows that none is missing.
            ASSERT_TRUE(seen.insert(message).second) << "twice: " << message;
        }
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kEntries));
}

// Several processes appending to one day's file at once: every entry lands
// whole and none is lost.
TEST(FileLogProcesses, EntriesOfSeveralProcessesStayWholeAndNoneIsLost) {
    TempFolder folder;
    constexpr int kProcesses = 4;
    constexpr int kEntries = 3000;
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto shared = std::make_shared<MemoryStore::Shared>();
            shared->values = {{"level", Dword(13)},
                              {"path", Text(folder.Path().string())},
                              {"fileprefix", Text("MP")}};
            // All processes use the same fixed day, so they append to one file and their headers
            // are identical, process number included.
            LocalTime day = March7();
            int status = 1;
            {
                // The inner scope destroys the log before the process ends, since _exit runs no
                // destructors. It also leaves the parent's folder alone, which the forked copy
                // must not remove.
                CFileLog log("LPC", MemoryFactory(shared), FixedEnvironment(&day));
                if (log.Open("k") == 0) {
                    for (int i = 0; i < kEntries; ++i) {
                        log.Log(kLogProgress, "process %d entry %05d %s", p, i,
                                "payload-payload-payload-payload");
                    }
                    // The status stays 1 unless Open succeeded and the loop ran to its end, so the
                    // parent can tell a failed child from lost entries.
                    status = 0;
                }
            }
            ::_exit(status);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = -1;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::ifstream in(folder.Path() / "MP20140307.LOG", std::ios::binary);
    std::set<std::string> seen;
    std::string header;
    std::string message;
    std::string blank;
    while (std::getline(in, header)) {
        ASSERT_TRUE(std::getline(in, message));
        ASSERT_TRUE(std::getline(in, blank));
        ASSERT_EQ(header, "2014-03-07  9:05:03.042 PID:01A4 TID:0B2C ");
        ASSERT_EQ(blank, "");
        ASSERT_EQ(message.rfind("   process ", 0), 0u) << message;
        // "process 0 entry 00042 " is 22 characters and the payload 31; with the indent of 3 the
        // line has 56. 4 processes with 3000 entries each make 12000 different lines.
        ASSERT_EQ(message.size(), 3 + 22 + 31u) << message;
        ASSERT_TRUE(seen.insert(message).second) << "twice: " << message;
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kProcesses * kEntries));
}

}  // namespace

namespace {

// A store whose watcher thread is held at its first arming until released.
class HeldWatcherStore : public SettingsStore {
  public:
    explicit HeldWatcherStore(std::thread::id opener) : m_opener(opener) {}
    long Open() override { return 0; }
    void Close() override {}
    SettingValue Query(const char*, std::uint32_t) override { return {}; }
    long SetDword(const char*, std::uint32_t) override { return 0; }
    long SetString(const char*, const std::string&) override { return 0; }
    long ArmChangeNotification() override {
        std::unique_lock<std::mutex> lock(m_mutex);
        // A call from the thread that opened the log passes straight through, while one from any
        // other thread waits until the stop. An arming counted before then can only come from the
        // opener.
        if (std::this_thread::get_id() != m_opener) {
            m_signal.wait(lock, [&] { return m_released; });
        }
        ++m_arms;
        return 0;
    }
    WaitResult WaitForChangeOrStop() override {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_signal.wait(lock, [&] { return m_stop; });
        return WaitResult::Stop;
    }
    void RequestStop() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Sets both flags, because the watcher may be held in the arming or in the wait and Close
        // has to free it from either.
        m_stop = m_released = true;
        m_signal.notify_all();
    }
    int Arms() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_arms;
    }

  private:
    const std::thread::id m_opener;
    std::mutex m_mutex;
    std::condition_variable m_signal;
    bool m_released = false;
    bool m_stop = false;
    int m_arms = 0;
};

// A change made right after Open must not fall between the first read of
// the settings and a watcher thread that has not armed its notice yet.
TEST(FileLogWatcher, TheChangeNoticeIsArmedBeforeOpenReturns) {
    HeldWatcherStore* store = nullptr;
    CFileLog log("LPC", [&store](const std::string&) {
        // The factory runs on the thread that calls Open, so the current id is the opener's. The
        // raw pointer kept beside it is only good while the log owns the store, and it is not used
        // after Close.
        auto made = std::make_unique<HeldWatcherStore>(std::this_thread::get_id());
        store = made.get();
        return made;
    });
    ASSERT_EQ(log.Open("k"), 0u);
    ASSERT_NE(store, nullptr);
    // If the arming were left to the watcher, the count would still be 0 here, since that thread
    // is held inside ArmChangeNotification.
    EXPECT_GE(store->Arms(), 1);
    log.Close();
}

// A store whose watcher is stuck in its wait, deaf to the stop, until the
// test lets it go.
class StuckStore : public SettingsStore {
  public:
    // Held by shared_ptr from both the test and the store, because the stuck watcher can outlive
    // the log. The mutex and the signal must last until the store's destructor has used them.
    struct Shared {
        std::mutex mutex;
        std::condition_variable signal;
        bool released = false;
        bool destroyed = false;
        void Release() {
            std::lock_guard<std::mutex> lock(mutex);
            released = true;
            signal.notify_all();
        }
        bool WaitDestroyed() {
            std::unique_lock<std::mutex> lock(mutex);
            return signal.wait_for(lock, std::chrono::seconds(10), [&] { return destroyed; });
        }
    };
    explicit StuckStore(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}
    ~StuckStore() override {
        std::lock_guard<std::mutex> lock(m_shared->mutex);
        // Tells the test that the last owner has let go of the store, which it cannot see
        // otherwise once the log is gone.
        m_shared->destroyed = true;
        m_shared->signal.notify_all();
    }
    long Open() override { return 0; }
    void Close() override {}
    SettingValue Query(const char*, std::uint32_t) override { return {}; }
    long SetDword(const char*, std::uint32_t) override { return 0; }
    long SetString(const char*, const std::string&) override { return 0; }
    long ArmChangeNotification() override { return 0; }
    WaitResult WaitForChangeOrStop() override {
        std::unique_lock<std::mutex> lock(m_shared->mutex);
        // Only Release ends this wait. RequestStop does nothing, which is what makes the watcher
        // deaf to Close.
        m_shared->signal.wait(lock, [&] { return m_shared->released; });
        return WaitResult::Stop;
    }
    void RequestStop() override {}

  private:
    std::shared_ptr<Shared> m_shared;
};

// Close returns although the watcher does not end; the watcher may then
// outlive the log, and lets go of its store when it ends at last.
TEST(FileLogWatcher, CloseReturnsWhileTheWatcherIsStuck) {
    const ::testing::AssertionResult ended = EndsInChild([] {
        auto shared = std::make_shared<StuckStore::Shared>();
        {
            CFileLog log("LPC", [&shared](const std::string&) {
                return std::make_unique<StuckStore>(shared);
            });
            ASSERT_EQ(log.Open("k"), 0u);
            log.Close();
            EXPECT_FALSE(log.IsOpen());
        }
        // The log has already been destroyed at this point, so the watcher wakes up without it and
        // must finish using only what it still owns itself.
        shared->Release();
        EXPECT_TRUE(shared->WaitDestroyed());
    });
    EXPECT_TRUE(ended);
}

// The first store's watcher is told of a change and then sticks inside the
// pass that re-reads it, in a Query that does not return. Close leaves it
// behind; the log opened again reads its new store's settings at once.
class StuckInPassStore : public SettingsStore {
  public:
    struct Shared {
        std::mutex mutex;
        std::condition_variable signal;
        bool changed = false;   // the first store's watcher is told of a change
        bool stuck = false;     // its pass has reached the Query that sticks
        bool released = false;  // everything may end
        // The pointer to member picks one of the three flags, so one pair of functions can set and
        // await any of them.
        void Set(bool Shared::*flag) {
            std::lock_guard<std::mutex> lock(mutex);
            this->*flag = true;
            signal.notify_all();
        }
        bool WaitFor(bool Shared::*flag) {
            std::unique_lock<std::mutex> lock(mutex);
            return signal.wait_for(lock, std::chrono::seconds(10), [&] { return this->*flag; });
        }
    };
    StuckInPassStore(std::shared_ptr<Shared> shared, bool first, std::uint32_t level)
        : m_shared(std::move(shared)), m_first(first), m_level(level) {}
    long Open() override { return 0; }
    void Close() override {}
    SettingValue Query(const char* name, std::uint32_t) override {
        // The reads during the first Open go through, since no change has been reported yet. After
        // that the next Query of the first store announces that it is stuck and stays until the
        // release.
        if (m_first && m_reported) {
            // Set locks the same mutex, which is not recursive, so it has to be called before the
            // lock below is taken.
            m_shared->Set(&Shared::stuck);
            std::unique_lock<std::mutex> lock(m_shared->mutex);
            m_shared->signal.wait(lock, [&] { return m_shared->released; });
        }
        SettingValue value;
        if (std::string(name) == "level") {
            value.kind = SettingValue::Kind::Dword;
            value.number = m_level;
        }
        return value;
    }
    long SetDword(const char*, std::uint32_t) override { return 0; }
    long SetString(const char*, const std::string&) override { return 0; }
    long ArmChangeNotification() override { return 0; }
    WaitResult WaitForChangeOrStop() override {
        std::unique_lock<std::mutex> lock(m_shared->mutex);
        // The first store reports one change and from then on waits like the second one, which
        // reports none. RequestStop does nothing, so in both only the release ends the wait.
        if (m_first && !m_reported) {
            m_shared->signal.wait(lock, [&] { return m_shared->changed; });
            m_reported = true;
            return WaitResult::Changed;
        }
        m_shared->signal.wait(lock, [&] { return m_shared->released; });
        return WaitResult::Stop;
    }
    void RequestStop() override {}

  private:
    std::shared_ptr<Shared> m_shared;
    const bool m_first;
    const std::uint32_t m_level;
    bool m_reported = false;  // the watcher's thread only
};

TEST(FileLogWatcher, AWatcherStuckInAPassHoldsNoLaterPass) {
    const ::testing::AssertionResult ended = EndsInChild([] {
        auto shared = std::make_shared<StuckInPassStore::Shared>();
        {
            int stores = 0;
            CFileLog log("LPC", [&](const std::string&) {
                ++stores;
                // The first store gives level 3 and the second level 9, so the mask shows which
                // store the log has read.
                return std::make_unique<StuckInPassStore>(shared, stores == 1, stores == 1 ? 3 : 9);
            });
            ASSERT_EQ(log.Open("k"), 0u);
            EXPECT_EQ(log.LevelMask(), 3u);
            shared->Set(&StuckInPassStore::Shared::changed);
            // Close has to come while the pass is inside Query. Without this wait it could run
            // before the watcher had even woken up, and the test would miss the situation it is
            // about.
            ASSERT_TRUE(shared->WaitFor(&StuckInPassStore::Shared::stuck));
            log.Close();
            // Opens a second store while the first pass is still blocked. Neither this nor
            // ReadSettings below may wait for anything that pass holds, or the child would hang
            // here.
            ASSERT_EQ(log.Open("k"), 0u);
            EXPECT_EQ(log.LevelMask(), 9u);
            EXPECT_EQ(log.ReadSettings(), 0u);
            EXPECT_EQ(log.LevelMask(), 9u);
            // Released before the last Close so that both watchers can come to an end, the one
            // left behind and the current one.
            shared->Set(&StuckInPassStore::Shared::released);
            log.Close();
        }
    });
    EXPECT_TRUE(ended);
}

}  // namespace
