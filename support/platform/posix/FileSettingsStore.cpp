// The log settings on POSIX: one small text file per deliverable, one value
// per line as name=value. A value "dword:N" (decimal, or hex with 0x) is a
// number, "sz:TEXT" a text; a bare decimal number counts as a number and any
// other bare value as a text; other "type:" prefixes count as another type.
// Lines starting with '#' are comments. Changes are noticed with inotify on
// the file's folder, so editors that replace the file are seen too.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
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

class FileSettingsStore : public SettingsStore {
  public:
    explicit FileSettingsStore(std::string file) : m_file(std::move(file)) {
        const auto slash = m_file.rfind('/');
        m_folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : m_file.substr(0, slash));
        m_name = slash == std::string::npos ? m_file : m_file.substr(slash + 1);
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
        if (m_notifyFd >= 0) {
            ::close(m_notifyFd);
            m_notifyFd = -1;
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

    long ArmChangeNotification() override {
        if (m_notifyFd >= 0) {
            return 0;  // inotify keeps watching; nothing to re-arm
        }
        m_notifyFd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (m_notifyFd < 0) {
            return errno;
        }
        if (inotify_add_watch(m_notifyFd, m_folder.c_str(),
                              IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ATTRIB |
                                  IN_DELETE_SELF | IN_MOVE_SELF) < 0) {
            const long error = errno;
            ::close(m_notifyFd);
            m_notifyFd = -1;
            return error;
        }
        return 0;
    }

    WaitResult WaitForChangeOrStop() override {
        if (m_stopFd < 0 || m_notifyFd < 0) {
            return WaitResult::Failed;
        }
        for (;;) {
            pollfd waiters[2] = {{m_stopFd, POLLIN, 0}, {m_notifyFd, POLLIN, 0}};
            if (poll(waiters, 2, -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return WaitResult::Failed;
            }
            if ((waiters[0].revents & POLLIN) != 0) {
                return WaitResult::Stop;
            }
            if ((waiters[1].revents & POLLIN) == 0) {
                continue;
            }
            alignas(inotify_event) char events[4096];
            const ssize_t size = ::read(m_notifyFd, events, sizeof events);
            if (size <= 0) {
                continue;
            }
            bool changed = false;
            for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= size;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                if ((event->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) != 0) {
                    return WaitResult::Failed;
                }
                if (event->len > 0 && m_name == event->name) {
                    changed = true;
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
            if (changed) {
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
    std::string m_name;
    std::mutex m_fileMutex;
    int m_stopFd = -1;
    int m_notifyFd = -1;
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

std::unique_ptr<SettingsStore> MakeFileSettingsStore(const std::string& file) {
    return std::make_unique<FileSettingsStore>(file);
}

std::unique_ptr<SettingsStore> MakeSystemSettingsStore(const std::string& keyPath) {
    return MakeFileSettingsStore(SettingsFileForKey(keyPath));
}
