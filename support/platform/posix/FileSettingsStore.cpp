// The log settings on POSIX: one small text file per deliverable, one value
// per line as name=value. A value "dword:N" (decimal, or hex with 0x) is a
// number, "sz:TEXT" a text; a bare decimal number counts as a number and any
// other bare value as a text; other "type:" prefixes count as another type.
// Lines starting with '#' are comments.
//
// Only a regular file is read or written, also when a symbolic link leads to
// it (it is then written where the link leads). Anything else in its place (a
// device, a FIFO, a link to nowhere) is never opened for writing and counts as
// read-only settings without values: nothing there is replaced, and a program
// that runs as root cannot be made to clobber /dev/null or to hang on a FIFO.
// A write takes an exclusive lock on the file and merges into it as it is at
// that moment, so programs starting together keep each other's values.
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
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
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

// A settings file holds three short values: anything larger is not read as
// settings, and its content is not compared (the status fields then tell a
// change).
constexpr std::size_t kMaxSettingsSize = 64 * 1024;

// How long a write waits for another process's lock, in 1 ms steps: a
// write holds it for one small read, write and rename.
constexpr int kLockPatience = 1000;

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor() { Reset(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return m_fd; }
    int Release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    void Reset(int fd = -1) {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        m_fd = fd;
    }

  private:
    int m_fd;
};

// What a path leads to, symbolic links followed.
enum class FileKind {
    Missing,  // nothing there
    Regular,
    Other,  // a device, a FIFO, a folder, a link to nowhere: read-only, no values
};

struct OpenedFile {
    FileKind kind = FileKind::Missing;
    long error = 0;  // when it could not be looked at
    FileDescriptor fd;
    struct stat status {};
};

// Opens the regular file that the path leads to for reading. Nothing else
// is opened at all (opening a device can have effects of its own), and the
// open never blocks, should a FIFO take the file's place meanwhile.
void OpenRegular(const std::string& path, OpenedFile& file) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        const int error = errno;
        struct stat link {};
        if (error == ENOENT && ::lstat(path.c_str(), &link) == 0) {
            file.kind = FileKind::Other;  // a link to nowhere
        } else if (error != ENOENT && error != ENOTDIR) {
            file.error = error;
        }
        return;
    }
    if (!S_ISREG(status.st_mode)) {
        file.kind = FileKind::Other;
        file.status = status;
        return;
    }
    file.fd.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (file.fd.Get() < 0) {
        file.error = errno == ENOENT ? 0 : errno;  // gone meanwhile: missing
        return;
    }
    if (::fstat(file.fd.Get(), &file.status) != 0) {
        file.error = errno;
        file.fd.Reset();
        return;
    }
    if (!S_ISREG(file.status.st_mode)) {
        file.kind = FileKind::Other;
        file.fd.Reset();
        return;
    }
    file.kind = FileKind::Regular;
}

// Reads what is left of the file, at most kMaxSettingsSize bytes. 0, or
// EFBIG for a larger file, or the read's error.
long ReadBounded(int fd, std::string& content) {
    content.clear();
    char chunk[4096];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            const long error = errno;
            content.clear();
            return error;
        }
        if (got == 0) {
            return 0;
        }
        if (content.size() + static_cast<std::size_t>(got) > kMaxSettingsSize) {
            content.clear();
            return EFBIG;
        }
        content.append(chunk, static_cast<std::size_t>(got));
    }
}

std::vector<std::string> SplitLines(const std::string& content) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) {
            end = content.size();
        }
        std::string line = content.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

std::string FolderOf(const std::string& file) {
    const auto slash = file.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
}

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
    // kMaxSettingsSize. It catches two rewrites in place of the same size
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

// Never fails: whatever cannot be looked at counts as missing, or as known
// by its status only. Only a regular file is opened, and without blocking.
FileState LookAt(const std::string& file) {
    FileState state;
    OpenedFile opened;
    OpenRegular(file, opened);
    if (opened.kind == FileKind::Other) {
        struct stat status {};
        if (::stat(file.c_str(), &status) == 0) {
            TakeStatus(state, status);
        }
        return state;
    }
    if (opened.kind == FileKind::Missing) {
        struct stat status {};
        if (opened.error != 0 && ::stat(file.c_str(), &status) == 0) {
            TakeStatus(state, status);  // there, but not readable by this process
        }
        return state;
    }
    TakeStatus(state, opened.status);
    if (static_cast<std::uintmax_t>(opened.status.st_size) <= kMaxSettingsSize) {
        state.contentKnown = ReadBounded(opened.fd.Get(), state.content) == 0;
    }
    return state;
}

class FileSettingsStore : public SettingsStore {
  public:
    FileSettingsStore(std::string file, std::chrono::milliseconds pollInterval)
        : m_file(std::move(file)),
          m_folder(FolderOf(m_file)),
          m_pollMilliseconds(PollMilliseconds(pollInterval)) {}
    ~FileSettingsStore() override { Close(); }

    long Open() override {
        if (m_file.empty()) {
            return ENOENT;
        }
        if (const long error = MakeFolders(m_folder); error != 0) {
            return error;
        }
        if (const long error = CheckOrCreate(); error != 0) {
            return error;
        }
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
        return SetLine(name, "dword:" + std::to_string(value), Write::Always);
    }

    long SetString(const char* name, const std::string& value) override {
        if (value.find('\n') != std::string::npos) {
            return EINVAL;
        }
        return SetLine(name, "sz:" + value, Write::Always);
    }

    long WriteDefaultDword(const char* name, std::uint32_t value) override {
        return SetLine(name, "dword:" + std::to_string(value), Write::WhenMissing);
    }

    long WriteDefaultString(const char* name, const std::string& value) override {
        if (value.find('\n') != std::string::npos) {
            return EINVAL;
        }
        return SetLine(name, "sz:" + value, Write::WhenMissing);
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

    // Creating the file needs write access to it, as creating a key does.
    // Settings that are not a regular file are left as they are.
    long CheckOrCreate() const {
        OpenedFile file;
        OpenRegular(m_file, file);
        if (file.error != 0) {
            return file.error;
        }
        if (file.kind == FileKind::Other) {
            return 0;
        }
        if (file.kind == FileKind::Regular) {
            // Regular a moment ago; should a FIFO be there now, a non-blocking
            // open for writing fails at once instead of waiting for a reader.
            FileDescriptor writable(
                ::open(m_file.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
            return writable.Get() >= 0 ? 0 : errno;
        }
        // Never through a link: one put there meanwhile makes this fail.
        FileDescriptor created(
            ::open(m_file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (created.Get() < 0 && errno != EEXIST) {
            return errno;
        }
        return 0;
    }

    // The lines of the settings, none when there is no regular file. False
    // (errno set) when the file cannot be read or is too large.
    bool ReadLines(std::vector<std::string>& lines) const {
        OpenedFile file;
        OpenRegular(m_file, file);
        if (file.error != 0) {
            errno = static_cast<int>(file.error);
            return false;
        }
        if (file.kind != FileKind::Regular) {
            return true;
        }
        std::string content;
        if (const long error = ReadBounded(file.fd.Get(), content); error != 0) {
            errno = static_cast<int>(error);
            return false;
        }
        lines = SplitLines(content);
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

    enum class Write { Always, WhenMissing };

    // The settings file, open and locked against the writes of other
    // processes, with the path it really has (symbolic links resolved).
    struct LockedFile {
        FileDescriptor fd;
        struct stat status {};
        std::string realPath;
    };
    enum class Locking { Locked, Again, NotRegular, Missing, Failed };

    // Locks the file the settings path leads to, waiting at most
    // kLockPatience steps in all (counted down in patience). The lock is
    // taken on the file itself; since a write puts a new file in place, the
    // lock only counts when the path still leads to the locked file.
    Locking LockTarget(LockedFile& locked, int& patience, long& error) const {
        OpenedFile file;
        OpenRegular(m_file, file);
        if (file.error != 0) {
            error = file.error;
            return Locking::Failed;
        }
        if (file.kind == FileKind::Missing) {
            return Locking::Missing;
        }
        if (file.kind == FileKind::Other) {
            return Locking::NotRegular;
        }
        while (::flock(file.fd.Get(), LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR) {
                error = errno;
                return Locking::Failed;
            }
            if (--patience < 0) {
                error = EAGAIN;
                return Locking::Failed;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        char* real = ::realpath(m_file.c_str(), nullptr);
        if (real == nullptr) {
            return Locking::Again;  // gone meanwhile
        }
        locked.realPath = real;
        std::free(real);
        struct stat now {};
        if (::stat(locked.realPath.c_str(), &now) != 0 || now.st_dev != file.status.st_dev ||
            now.st_ino != file.status.st_ino) {
            return Locking::Again;  // replaced while we waited
        }
        locked.status = file.status;
        locked.fd.Reset(file.fd.Release());
        return Locking::Locked;
    }

    // Replaces the value's line (or appends it) in the file as it is now,
    // under the lock, and puts the new file in place with a rename, so that
    // a reader never sees half a file. The new file is made beside the one
    // the path leads to, under a name of this process's own.
    long SetLine(const char* name, const std::string& value, Write when) {
        std::lock_guard<std::mutex> lock(m_fileMutex);
        int patience = kLockPatience;
        // Each new round follows a file put in place by another write.
        for (int round = 0;; ++round) {
            if (round > kLockPatience) {
                return EAGAIN;
            }
            LockedFile locked;
            long error = 0;
            switch (LockTarget(locked, patience, error)) {
                case Locking::Locked:
                    return MergeLine(locked, name, value, when);
                case Locking::Again:
                    continue;
                case Locking::NotRegular:
                    // Read-only settings: a default is not written anywhere.
                    return when == Write::WhenMissing ? 0 : EROFS;
                case Locking::Missing:
                    // An empty file to lock, never made through a link.
                    if (const int fd =
                            ::open(m_file.c_str(),
                                   O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
                        fd >= 0) {
                        ::close(fd);
                    } else if (errno != EEXIST) {
                        return errno;
                    }
                    continue;
                case Locking::Failed:
                    return error;
            }
        }
    }

    static long MergeLine(LockedFile& locked, const char* name, const std::string& value,
                          Write when) {
        std::string content;
        if (const long error = ReadBounded(locked.fd.Get(), content); error != 0) {
            return error;
        }
        std::vector<std::string> lines = SplitLines(content);
        const std::string line = std::string(name) + "=" + value;
        const int index = FindLine(lines, name);
        if (index >= 0 && when == Write::WhenMissing) {
            return 0;  // written by someone else meanwhile
        }
        if (index < 0) {
            lines.push_back(line);
        } else {
            lines[static_cast<std::size_t>(index)] = line;
        }
        std::string text;
        for (const std::string& each : lines) {
            text += each;
            text += '\n';
        }

        static std::atomic<unsigned> counter{0};
        const std::string folder = FolderOf(locked.realPath);
        const std::string base = locked.realPath.substr(locked.realPath.rfind('/') + 1);
        std::string temporary;
        FileDescriptor out;
        for (int tries = 0; tries < 100 && out.Get() < 0; ++tries) {
            temporary = folder + "/." + base + "." + std::to_string(::getpid()) + "-" +
                        std::to_string(counter++) + ".tmp";
            out.Reset(::open(temporary.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
            if (out.Get() < 0 && errno != EEXIST) {
                return errno;
            }
        }
        if (out.Get() < 0) {
            return EEXIST;
        }
        // The new file keeps the old one's owner and permissions: a run as
        // root must not take an administrator's file away from its owner,
        // nor open up a file kept private. The owner first, since a change of
        // owner may clear the set-id bits. Where this process may not give
        // the file away, it stays this process's own, as a new file would;
        // the permissions still follow the old file.
        if (::fchown(out.Get(), locked.status.st_uid, locked.status.st_gid) != 0) {
            // not ours to give away
        }
        if (::fchmod(out.Get(), locked.status.st_mode & 07777) != 0) {
            // the permissions a new file gets
        }
        if (!WriteAll(out.Get(), text)) {
            const long error = errno != 0 ? errno : EIO;
            ::unlink(temporary.c_str());
            return error;
        }
        out.Reset();
        if (::rename(temporary.c_str(), locked.realPath.c_str()) != 0) {
            const long error = errno;
            ::unlink(temporary.c_str());
            return error;
        }
        return 0;  // the lock goes with the old file's descriptor
    }

    const std::string m_file;
    const std::string m_folder;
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
