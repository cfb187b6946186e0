#include "support/FileLog.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

constexpr std::size_t kMaxMessage = 1023;
constexpr std::size_t kMaxPiece = 511;
constexpr std::uint32_t kLevelRoom = 4;
constexpr std::uint32_t kTextRoom = 259;

void CutPiece(std::string& piece) {
    if (piece.size() > kMaxPiece) {
        piece.resize(kMaxPiece);
    }
}

// Text-mode line ends of the platform.
std::string NativeLineEnds(const std::string& text) {
    if (!kCrLfLineEnds) {
        return text;
    }
    std::string result;
    result.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\n') {
            result += '\r';
        }
        result += c;
    }
    return result;
}

// A number stored as text, read as C's strtol reads it (leading white space,
// a sign, decimal digits; 0 without any) and taken as the 32-bit mask, so
// that "-1" selects every level.
std::uint32_t DecimalText(const std::string& text) {
    return static_cast<std::uint32_t>(std::strtol(text.c_str(), nullptr, 10));
}

// How long Close waits for the watcher to end after telling it to stop.
constexpr std::chrono::milliseconds kWatcherPatience{1000};

struct SettingValues {
    std::uint32_t levelMask = 0;
    std::string path;
    std::string filePrefix;
};

// The current settings, replaced whole and read without a lock. A pass
// fills a slot that is neither current nor held by a reader and makes it
// current with one atomic store; a reader holds the current slot while it
// copies from it. A writer stopped anywhere leaves nothing locked.
class PublishedSettings {
  public:
    SettingValues Read() const {
        for (;;) {
            const int index = m_current.load();
            const Slot& slot = m_slots[index];
            slot.readers.fetch_add(1);
            if (m_current.load() == index) {
                SettingValues copy = slot.values;
                slot.readers.fetch_sub(1);
                return copy;
            }
            slot.readers.fetch_sub(1);  // replaced meanwhile: take the new one
        }
    }

    // One writer at a time. False when every other slot stayed held by
    // readers (they hold one for the copy of two short texts only).
    bool Publish(const SettingValues& values) {
        const int current = m_current.load();
        for (int round = 0; round < 10000; ++round) {
            for (int index = 0; index < kSlots; ++index) {
                if (index != current && m_slots[index].readers.load() == 0) {
                    m_slots[index].values = values;
                    m_current.store(index);
                    m_levelMask.store(values.levelMask);
                    return true;
                }
            }
            std::this_thread::yield();
        }
        return false;
    }

    std::uint32_t LevelMask() const { return m_levelMask.load(); }

  private:
    static constexpr int kSlots = 4;
    struct Slot {
        mutable std::atomic<int> readers{0};
        SettingValues values;
    };
    Slot m_slots[kSlots];
    std::atomic<int> m_current{0};
    // The mask of the current slot, for the one comparison of a filtered entry.
    std::atomic<std::uint32_t> m_levelMask{0};
};

}  // namespace

class CFileLog::Settings {
  public:
    explicit Settings(std::string defaultFilePrefix)
        : m_defaultFilePrefix(std::move(defaultFilePrefix)) {}

    // One pass over the three values, writing back the defaults of missing
    // ones; what it read is published whole at its end, also when a write
    // back stops it early.
    std::uint32_t Read(SettingsStore& store) {
        std::lock_guard<std::mutex> pass(m_passMutex);
        SettingValues next = m_published.Read();
        const std::uint32_t result = ReadInto(store, next);
        m_published.Publish(next);
        if (result == 0) {
            ++m_generation;
        }
        return result;
    }

    // The watcher thread: re-reads on every change until told to stop. It
    // holds the settings and the store itself, so that the log may go first.
    static void Watch(const std::shared_ptr<Settings>& settings,
                      const std::shared_ptr<SettingsStore>& store) {
        for (;;) {
            if (store->ArmChangeNotification() != 0) {
                return;
            }
            if (store->WaitForChangeOrStop() != SettingsStore::WaitResult::Changed) {
                return;
            }
            settings->Read(*store);
        }
    }

    SettingValues Current() const { return m_published.Read(); }
    std::uint32_t LevelMask() const { return m_published.LevelMask(); }
    std::uint64_t Generation() const { return m_generation.load(); }

  private:
    std::uint32_t ReadInto(SettingsStore& store, SettingValues& next) const {
        const SettingValue level = store.Query("level", kLevelRoom);
        switch (level.kind) {
            case SettingValue::Kind::Missing:
                next.levelMask = 0;
                if (const long error = store.WriteDefaultDword("level", 0); error != 0) {
                    return static_cast<std::uint32_t>(error);
                }
                break;
            case SettingValue::Kind::Dword:
                next.levelMask = level.number;
                break;
            case SettingValue::Kind::String:
                next.levelMask = DecimalText(level.text);
                break;
            default:
                break;  // wrong type or too long: the mask stays
        }

        struct TextSetting {
            const char* name;
            std::string SettingValues::*member;
            const char* fallback;
        };
        const TextSetting texts[] = {
            {"path", &SettingValues::path, kDefaultLogFolder},
            {"fileprefix", &SettingValues::filePrefix, m_defaultFilePrefix.c_str()},
        };
        for (const TextSetting& setting : texts) {
            const SettingValue value = store.Query(setting.name, kTextRoom);
            if (value.kind == SettingValue::Kind::Missing) {
                next.*setting.member = setting.fallback;
                if (const long error = store.WriteDefaultString(setting.name, setting.fallback);
                    error != 0) {
                    return static_cast<std::uint32_t>(error);
                }
            } else if (value.kind == SettingValue::Kind::String) {
                next.*setting.member = value.text;
            }
        }
        return 0;
    }

    const std::string m_defaultFilePrefix;
    std::mutex m_passMutex;  // one pass at a time; only passes take it
    PublishedSettings m_published;
    std::atomic<std::uint64_t> m_generation{0};
};

CFileLog::CFileLog(std::string defaultFilePrefix, StoreFactory storeFactory,
                   Environment environment)
    : m_storeFactory(std::move(storeFactory)),
      m_environment(std::move(environment)),
      m_settings(std::make_shared<Settings>(std::move(defaultFilePrefix))) {}

CFileLog::~CFileLog() {
    Close();
}

std::uint32_t CFileLog::Open(const char* keyPath) {
    std::lock_guard<std::mutex> life(m_lifeMutex);
    if (m_watcher.Running()) {
        return 0;
    }
    m_keyPath = keyPath != nullptr ? keyPath : "";
    m_processId = m_environment.processId();

    std::shared_ptr<SettingsStore> store = m_storeFactory(m_keyPath);
    if (!store) {
        return 2;  // no such store
    }
    if (const long error = store->Open(); error != 0) {
        return static_cast<std::uint32_t>(error);
    }
    // Armed here, before the first read of the settings, so that a change
    // made as soon as Open returns is not lost while the watcher thread is
    // still starting. A failure here shows again in the watcher's own arming.
    store->ArmChangeNotification();
    if (const std::uint32_t error =
            m_watcher.Start([settings = m_settings, store] { Settings::Watch(settings, store); });
        error != 0) {
        store->Close();
        return error;
    }
    m_store = std::move(store);
    m_open.store(true);
    m_settings->Read(*m_store);
    return 0;
}

void CFileLog::Close() {
    std::lock_guard<std::mutex> life(m_lifeMutex);
    if (m_watcher.Running()) {
        m_store->RequestStop();
        // The watcher ends as soon as it sees the stop; one that does not
        // within the bound is terminated (Windows) or left to end on its own
        // (POSIX), holding its own references to what it uses. Nothing here
        // waits for a lock that the watcher could hold.
        const WatcherThread::Ending ending = m_watcher.Finish(kWatcherPatience);
        m_open.store(false);
        if (ending == WatcherThread::Ending::LeftBehind) {
            m_store.reset();  // closed when the watcher lets go of it
            return;
        }
    }
    if (m_store) {
        m_store->Close();
        m_store.reset();
    }
}

bool CFileLog::IsOpen() const {
    return m_open.load();
}

std::uint32_t CFileLog::ReadSettings() {
    std::lock_guard<std::mutex> life(m_lifeMutex);
    if (!m_store) {
        return 0;
    }
    return m_settings->Read(*m_store);
}

std::uint32_t CFileLog::LevelMask() const {
    return m_settings->LevelMask();
}

std::string CFileLog::Path() const {
    return m_settings->Current().path;
}

std::string CFileLog::FilePrefix() const {
    return m_settings->Current().filePrefix;
}

std::uint64_t CFileLog::SettingsGeneration() const {
    return m_settings->Generation();
}

std::string CFileLog::FileNameFor(const LocalTime& time) const {
    const SettingValues settings = m_settings->Current();
    std::string folder = settings.path;
    const std::string& prefix = settings.filePrefix;
    if (!folder.empty() && folder.back() == kPathSeparator) {
        folder.pop_back();
    }
    char date[32];
    std::snprintf(date, sizeof date, "%04d%02d%02d.LOG", time.year, time.month, time.day);
    return folder + kPathSeparator + prefix + date;
}

void CFileLog::Log(std::uint16_t level, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    LogV(level, format, arguments);
    va_end(arguments);
}

void CFileLog::LogV(std::uint16_t level, const char* format, va_list arguments) {
    LogObserver* observer = m_observer.load();
    const bool write = m_open.load() && (level & LevelMask()) != 0;
    if (!write && observer == nullptr) {
        return;
    }
    if (format == nullptr) {
        return;
    }
    char formatted[kMaxMessage + 1];
    const int length = std::vsnprintf(formatted, sizeof formatted, format, arguments);
    if (length < 0) {
        return;
    }
    std::string message(formatted);
    if (observer != nullptr) {
        observer->OnLogMessage(level, message);
    }
    if (write) {
        WriteEntry(message);
    }
}

void CFileLog::WriteEntry(const std::string& formatted) {
    std::string message = formatted;
    CutPiece(message);
    std::string piece = "   " + message + "\n\n";
    CutPiece(piece);

    const LocalTime time = m_environment.now();
    char header[kMaxPiece + 1];
    std::snprintf(header, sizeof header, "%04d-%02d-%02d %2d:%02d:%02d.%03d PID:%04X TID:%04X \n",
                  time.year, time.month, time.day, time.hour, time.minute, time.second,
                  time.millisecond, static_cast<unsigned>(m_processId),
                  static_cast<unsigned>(m_environment.threadId()));
    // Header and message leave in one write, so that entries of other
    // threads and processes appending to the same file stay whole.
    const std::string entry = NativeLineEnds(std::string(header) + piece);
    const std::string fileName = FileNameFor(time);

    std::lock_guard<std::mutex> lock(m_writeMutex);
    std::FILE* file = std::fopen(fileName.c_str(), "ab");
    if (file == nullptr) {
        return;  // the entry is lost, as for a missing folder
    }
    std::setvbuf(file, nullptr, _IOFBF, entry.size() + 1);
    std::fwrite(entry.data(), 1, entry.size(), file);
    std::fclose(file);
}
