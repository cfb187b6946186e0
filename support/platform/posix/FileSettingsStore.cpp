// The log settings on POSIX: one small text file per deliverable, one value
// per line as name=value. A value "dword:N" (decimal, or hex with 0x) is a
// number, "sz:TEXT" a text; a bare decimal number counts as a number and any
// other bare value as a text; other "type:" prefixes count as another type.
// Lines starting with '#' are comments.
//
// Changes are noticed by looking at the file every poll interval (four times
// a second by default): its identity, size, times and content are compared
// with what the last look saw, so an edit in place, a replacement by rename,
// a deletion and a creation all count, and a missing file or folder is just
// another state. Polling costs one open, one fstat and a read of a few
// hundred bytes per interval; a kernel watch (inotify) would cost every
// process that opens the log several milliseconds to set up and tear down,
// which short commands feel.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "support/SettingsStore.h"

namespace {

std::vector<std::string> SplitKey(const std::string& keyPath) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : keyPath) {
        if (c == '\\' || c == '/') {
            if (!part.empty()) {
                parts.push_back(part);
            }
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) {
        parts.push_back(part);
    }
    return parts;
}

std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

std::string Upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

long MakeFolders(const std::string& folder) {
    if (folder.empty()) {
        return 0;
    }
    std::string path;
    for (std::size_t i = 0; i <= folder.size(); ++i) {
        if (i == folder.size() || (folder[i] == '/' && i != 0)) {
            path = folder.substr(0, i);
            if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
                return errno;
            }
        }
    }
    return 0;
}

bool ParseNumber(const std::string& text, std::uint32_t& value) {
    if (text.empty()) {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const unsigned long long parsed = std::strtoull(text.c_str(), &end, 0);
    if (errno != 0 || end == nullptr || *end != '\0' || parsed > 0xFFFFFFFFull ||
        !std::isdigit(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    value = static_cast<std::uint32_t>(parsed);
    return true;
}

// Content beyond this is not compared; the status fields then tell a change.
constexpr std::size_t kMaxComparedContent = 64 * 1024;

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// What one look at the settings file saw.
struct FileState {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    // The content, when it could be read and is not larger than
    // kMaxComparedContent. It catches two rewrites in place of the same size
    // within one tick of the file system's clock, which the times miss.
    bool contentKnown = false;
    std::string content;

    bool operator==(const FileState& other) const {
        if (exists != other.exists) {
            return false;
        }
        if (!exists) {
            return true;
        }
        return device == other.device && inode == other.inode && size == other.size &&
               SameTime(modified, other.modified) && SameTime(changed, other.changed) &&
               contentKnown == other.contentKnown && content == other.content;
    }
};

void TakeStatus(FileState& state, const struct stat& status) {
    state.exists = true;
    state.device = status.st_dev;
    state.inode = status.st_ino;
    state.size = status.st_size;
    state.modified = status.st_mtim;
    state.changed = status.st_ctim;
}

// Reads the rest of the file into state.content, giving up (content not
// known) on an error or past kMaxComparedContent.
void TakeContent(FileState& state, int fd) {
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0 || state.content.size() + static_cast<std::size_t>(got) > kMaxComparedContent) {
            state.content.clear();
            return;
        }
        if (got == 0) {
            state.contentKnown = true;
            return;
        }
        state.content.append(chunk, static_cast<std::size_t>(got));
    }
}

// Never fails: whatever cannot be looked at counts as missing, or as known
// by its status only.
FileState LookAt(const std::string& file) {
    FileState state;
    struct stat status {};
    // Non-blocking, so that a FIFO put in the file's place cannot hold the watcher.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        if (::stat(file.c_str(), &status) == 0) {
            TakeStatus(state, status);  // there, but not readable by this process
        }
        return state;
    }
    if (::fstat(fd, &status) == 0) {
        TakeStatus(state, status);
        if (S_ISREG(status.st_mode) &&
            static_cast<std::uintmax_t>(status.st_size) <= kMaxComparedContent) {
            TakeContent(state, fd);
        }
    }
    ::close(fd);
    return state;
}

class FileSettingsStore : public SettingsStore {
  public:
    FileSettingsStore(std::string file, std::chrono::milliseconds pollInterval)
        : m_file(std::move(file)), m_pollMilliseconds(PollMilliseconds(pollInterval)) {
        const auto slash = m_file.rfind('/');
        m_folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : m_file.substr(0, slash));
    }
    ~FileSettingsStore() override { Close(); }

    long Open() override {
        if (m_file.empty()) {
            return ENOENT;
        }
        if (const long error = MakeFolders(m_folder); error != 0) {
            return error;
        }
        // Creating the file needs write access to it, as creating a key does.
        std::FILE* file = std::fopen(m_file.c_str(), "a");
        if (file == nullptr) {
            return errno;
        }
        std::fclose(file);
        m_stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (m_stopFd < 0) {
            return errno;
        }
        return 0;
    }

    void Close() override {
        {
            std::lock_guard<std::mutex> lock(m_stateMutex);
            m_seen.reset();
        }
        if (m_stopFd >= 0) {
            ::close(m_stopFd);
            m_stopFd = -1;
        }
    }

    SettingValue Query(const char* name, std::uint32_t room) override {
        SettingValue result;
        std::string raw;
        {
            std::lock_guard<std::mutex> lock(m_fileMutex);
            std::vector<std::string> lines;
            if (!ReadLines(lines)) {
                result.kind = SettingValue::Kind::Error;
                return result;
            }
            const int index = FindLine(lines, name);
            if (index < 0) {
                return result;  // Missing
            }
            raw = lines[static_cast<std::size_t>(index)].substr(std::string(name).size() + 1);
        }
        std::string text;
        if (raw.rfind("dword:", 0) == 0) {
            if (!ParseNumber(raw.substr(6), result.number)) {
                result.kind = SettingValue::Kind::Other;
                return result;
            }
            result.kind = room < 4 ? SettingValue::Kind::TooLong : SettingValue::Kind::Dword;
            return result;
        }
        if (raw.rfind("sz:", 0) == 0) {
            text = raw.substr(3);
        } else if (const auto colon = raw.find(':');
                   colon != std::string::npos && colon > 0 && IsTypeName(raw.substr(0, colon))) {
            result.kind = SettingValue::Kind::Other;
            return result;
        } else if (ParseNumber(raw, result.number) &&
                   raw.find_first_not_of("0123456789") == std::string::npos) {
            result.kind = room < 4 ? SettingValue::Kind::TooLong : SettingValue::Kind::Dword;
            return result;
        } else {
            text = raw;
        }
        if (text.size() + 1 > room) {
            result.kind = SettingValue::Kind::TooLong;
            return result;
        }
        result.kind = SettingValue::Kind::String;
        result.text = text;
        return result;
    }

    long SetDword(const char* name, std::uint32_t value) override {
        return SetLine(name, "dword:" + std::to_string(value));
    }

    long SetString(const char* name, const std::string& value) override {
        if (value.find('\n') != std::string::npos) {
            return EINVAL;
        }
        return SetLine(name, "sz:" + value);
    }

    // The first arming takes the state that later looks are compared with;
    // arming again keeps it, so that a change between two armings (Open's
    // and the watcher's) is still told.
    long ArmChangeNotification() override {
        std::lock_guard<std::mutex> lock(m_stateMutex);
        if (!m_seen) {
            m_seen = LookAt(m_file);
        }
        return 0;
    }

    WaitResult WaitForChangeOrStop() override {
        if (m_stopFd < 0) {
            return WaitResult::Failed;
        }
        {
            std::lock_guard<std::mutex> lock(m_stateMutex);
            if (!m_seen) {
                return WaitResult::Failed;  // not armed
            }
        }
        for (;;) {
            pollfd stop = {m_stopFd, POLLIN, 0};
            const int ready = poll(&stop, 1, m_pollMilliseconds);
            if (ready < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return WaitResult::Failed;
            }
            if (ready > 0) {
                // The stop is never read off, so every later wait ends too.
                return WaitResult::Stop;
            }
            FileState now = LookAt(m_file);
            std::lock_guard<std::mutex> lock(m_stateMutex);
            if (!m_seen) {
                return WaitResult::Failed;  // closed meanwhile
            }
            if (!(now == *m_seen)) {
                m_seen = std::move(now);
                return WaitResult::Changed;
            }
        }
    }

    void RequestStop() override {
        if (m_stopFd >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t written = ::write(m_stopFd, &one, sizeof one);
        }
    }

  private:
    static int PollMilliseconds(std::chrono::milliseconds interval) {
        // At least 1 ms, so that a zero interval does not spin.
        if (interval.count() < 1) {
            return 1;
        }
        return interval.count() > INT_MAX ? INT_MAX : static_cast<int>(interval.count());
    }

    // Value types other than a number or a text, as a registry knows them.
    static bool IsTypeName(const std::string& text) {
        static const char* const kOtherTypes[] = {"binary",   "hex",       "qword",
                                                  "multi_sz", "expand_sz", "none"};
        for (const char* other : kOtherTypes) {
            if (text == other) {
                return true;
            }
        }
        return false;
    }

    bool ReadLines(std::vector<std::string>& lines) const {
        std::ifstream in(m_file, std::ios::binary);
        if (!in) {
            return access(m_file.c_str(), F_OK) != 0;  // a missing file holds no values
        }
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            lines.push_back(line);
        }
        return true;
    }

    static int FindLine(const std::vector<std::string>& lines, const char* name) {
        const std::string prefix = std::string(name) + "=";
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].rfind(prefix, 0) == 0) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    // Replaces the value's line (or appends it) and puts the new file in
    // place with a rename, so a reader never sees half a file.
    long SetLine(const char* name, const std::string& value) {
        std::lock_guard<std::mutex> lock(m_fileMutex);
        std::vector<std::string> lines;
        if (!ReadLines(lines)) {
            return errno != 0 ? errno : EIO;
        }
        const std::string line = std::string(name) + "=" + value;
        const int index = FindLine(lines, name);
        if (index < 0) {
            lines.push_back(line);
        } else {
            lines[static_cast<std::size_t>(index)] = line;
        }
        const std::string temporary = m_file + ".tmp";
        {
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            if (!out) {
                return errno != 0 ? errno : EACCES;
            }
            for (const std::string& each : lines) {
                out << each << '\n';
            }
            out.flush();
            if (!out) {
                std::remove(temporary.c_str());
                return EIO;
            }
        }
        if (std::rename(temporary.c_str(), m_file.c_str()) != 0) {
            const long error = errno;
            std::remove(temporary.c_str());
            return error;
        }
        return 0;
    }

    std::string m_file;
    std::string m_folder;
    const int m_pollMilliseconds;
    std::mutex m_fileMutex;
    int m_stopFd = -1;
    // What the last look saw; none until the first arming.
    std::mutex m_stateMutex;
    std::optional<FileState> m_seen;
};

}  // namespace

std::string SettingsFileForKey(const std::string& keyPath) {
    std::vector<std::string> parts = SplitKey(keyPath);
    if (!parts.empty() && Lower(parts.front()) == "software") {
        parts.erase(parts.begin());
    }
    if (parts.empty()) {
        return std::string();
    }
    // "Korvane\Kestova\Log": the variable is named after the deliverable.
    const std::string& deliverable = parts.size() >= 2 ? parts[1] : parts[0];
    const std::string variable = Upper(deliverable) + "_LOG_SETTINGS";
    if (const char* overridden = std::getenv(variable.c_str());
        overridden != nullptr && *overridden != '\0') {
        return overridden;
    }
    std::string file = "/etc";
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        file += "/" + Lower(parts[i]);
    }
    return file + "/" + Lower(parts.back()) + ".conf";
}

std::unique_ptr<SettingsStore> MakeFileSettingsStore(const std::string& file,
                                                     std::chrono::milliseconds pollInterval) {
    return std::make_unique<FileSettingsStore>(file, pollInterval);
}

std::unique_ptr<SettingsStore> MakeSystemSettingsStore(const std::string& keyPath) {
    return MakeFileSettingsStore(SettingsFileForKey(keyPath));
}
