// Several processes appending to one day's log file at the same moment.
//   win-log-append FOLDER PROCESSES ENTRIES
// starts PROCESSES copies of itself, which wait for one signal and then each
// log ENTRIES entries into FOLDER; it then reads the file and succeeds (0)
// only when every entry of every process is there once and whole.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/FileLog.h"
#include "support/SettingsStore.h"

namespace {

constexpr const char* kPrefix = "APPEND";
constexpr const char* kPayload = "payload-payload-payload-payload";

// The three settings, fixed; nothing changes while the test runs.
class FixedStore : public SettingsStore {
  public:
    explicit FixedStore(std::string folder) : m_folder(std::move(folder)) {}
    long Open() override { return 0; }
    void Close() override {}
    SettingValue Query(const char* name, std::uint32_t) override {
        const std::string value = name;
        if (value == "level") {
            return {SettingValue::Kind::Dword, 13, ""};
        }
        if (value == "path") {
            return {SettingValue::Kind::String, 0, m_folder};
        }
        return {SettingValue::Kind::String, 0, kPrefix};
    }
    long SetDword(const char*, std::uint32_t) override { return 0; }
    long SetString(const char*, const std::string&) override { return 0; }
    long ArmChangeNotification() override { return 0; }
    WaitResult WaitForChangeOrStop() override {
        ::WaitForSingleObject(m_stop, INFINITE);
        return WaitResult::Stop;
    }
    void RequestStop() override { ::SetEvent(m_stop); }
    ~FixedStore() override { ::CloseHandle(m_stop); }

  private:
    std::string m_folder;
    HANDLE m_stop = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
};

// Every entry goes to the file of 7 March 2014.
LogEnvironment March7() {
    LogEnvironment environment;
    environment.now = [] { return LocalTime{2014, 3, 7, 9, 5, 3, 42}; };
    return environment;
}

std::string GoEventName(unsigned long parent) {
    std::string name = "Local\\isp-log-append-go-";
    return name.append(std::to_string(parent));
}

int Write(const std::string& folder, int index, int entries, unsigned long parent) {
    const HANDLE go = ::OpenEventA(SYNCHRONIZE, FALSE, GoEventName(parent).c_str());
    if (go == nullptr || ::WaitForSingleObject(go, 60000) != WAIT_OBJECT_0) {
        std::fprintf(stderr, "process %d: no start signal\n", index);
        return 3;
    }
    ::CloseHandle(go);
    CFileLog log(
        "LPC", [&](const std::string&) { return std::make_unique<FixedStore>(folder); }, March7());
    if (log.Open("Software\\Korvane\\Test\\Log") != 0) {
        return 4;
    }
    for (int i = 0; i < entries; ++i) {
        log.Log(kLogProgress, "process %d entry %05d %s", index, i, kPayload);
    }
    log.Close();
    return 0;
}

// Counts the entries of the file: header, message and empty line each, with
// CR LF line ends; every message once.
int Check(const std::string& file, int processes, int entries) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream read;
    read << in.rdbuf();
    const std::string text = read.str();
    std::set<std::string> seen;
    std::size_t at = 0;
    std::vector<std::string> lines;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            std::fprintf(stderr, "the file ends inside a line at %zu\n", at);
            return 1;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    int bad = 0;
    for (std::size_t i = 0; i < lines.size(); i += 3) {
        const std::string& header = lines[i];
        const std::string message = i + 1 < lines.size() ? lines[i + 1] : "";
        const std::string blank = i + 2 < lines.size() ? lines[i + 2] : "?";
        const bool whole = header.size() == 42 &&
                           header.rfind("2014-03-07  9:05:03.042 PID:", 0) == 0 &&
                           message.rfind("   process ", 0) == 0 &&
                           message.size() == 3 + 22 + std::string(kPayload).size() && blank.empty();
        if (!whole) {
            if (bad++ < 5) {
                std::fprintf(stderr, "entry at line %zu is not whole: [%s] [%s] [%s]\n", i,
                             header.c_str(), message.c_str(), blank.c_str());
            }
            continue;
        }
        if (!seen.insert(message).second) {
            std::fprintf(stderr, "twice: %s\n", message.c_str());
            ++bad;
        }
    }
    const std::size_t expected = static_cast<std::size_t>(processes) * entries;
    std::printf("%zu whole entries of %zu\n", seen.size(), expected);
    return bad == 0 && seen.size() == expected ? 0 : 1;
}

int Run(const std::string& folder, int processes, int entries) {
    ::CreateDirectoryA(folder.c_str(), nullptr);
    std::string file = folder;
    file.append("\\").append(kPrefix).append("20140307.LOG");
    ::DeleteFileA(file.c_str());

    const unsigned long self = ::GetCurrentProcessId();
    const HANDLE go = ::CreateEventA(nullptr, TRUE, FALSE, GoEventName(self).c_str());
    char program[MAX_PATH];
    ::GetModuleFileNameA(nullptr, program, MAX_PATH);
    std::vector<HANDLE> children;
    for (int p = 0; p < processes; ++p) {
        std::string command;
        command.append("\"").append(program).append("\" write \"").append(folder);
        command.append("\" ").append(std::to_string(p)).append(" ").append(std::to_string(entries));
        command.append(" ").append(std::to_string(self));
        STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        if (!::CreateProcessA(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                              &startup, &started)) {
            std::fprintf(stderr, "CreateProcess failed: %lu\n", ::GetLastError());
            return 2;
        }
        ::CloseHandle(started.hThread);
        children.push_back(started.hProcess);
    }
    // All are started; they begin at once.
    ::SetEvent(go);
    int failed = 0;
    for (const HANDLE child : children) {
        ::WaitForSingleObject(child, INFINITE);
        DWORD code = 1;
        ::GetExitCodeProcess(child, &code);
        failed += code != 0 ? 1 : 0;
        ::CloseHandle(child);
    }
    ::CloseHandle(go);
    if (failed != 0) {
        std::fprintf(stderr, "%d writer processes failed\n", failed);
        return 2;
    }
    return Check(file, processes, entries);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "write") {
        return Write(argv[2], std::atoi(argv[3]), std::atoi(argv[4]),
                     std::strtoul(argv[5], nullptr, 10));
    }
    if (argc == 4) {
        return Run(argv[1], std::atoi(argv[2]), std::atoi(argv[3]));
    }
    std::fprintf(stderr, "usage: win-log-append FOLDER PROCESSES ENTRIES\n");
    return 2;
}
