#include "support/FileLog.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <system_error>
#include <thread>
#include <type_traits>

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

// Outside text as it goes into an entry: characters below 0x20 and 0x7F
// become escapes, so that a file or port name or an answer of the target
// can neither end the entry's line nor make up an entry of its own.
void AppendEscaped(std::string& out, const char* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != 0x7F) {
            out += static_cast<char>(c);
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
        }
    }
}

// The message of an entry: the format with its arguments, as vsnprintf
// makes it, except that what %s and %c bring in is escaped. The format's own
// text, line ends included, stays as it is. Formats are the program's own
// and checked by the compiler; %n stores nothing.
std::string FormatEntryMessage(const char* format, va_list arguments) {
    va_list args;
    va_copy(args, arguments);
    std::string out;
    char piece[kMaxMessage + 1];
    const char* p = format;
    while (*p != '\0' && out.size() < kMaxMessage) {
        if (*p != '%') {
            const char* next = std::strchr(p, '%');
            const std::size_t length =
                next != nullptr ? static_cast<std::size_t>(next - p) : std::strlen(p);
            out.append(p, length);
            p += length;
            continue;
        }
        // %[flags][width][.precision][length]conversion
        const char* start = p++;
        p += std::strspn(p, "-+ #0'");
        int stars[2] = {0, 0};
        int starCount = 0;
        if (*p == '*') {
            stars[starCount++] = va_arg(args, int);
            ++p;
        } else {
            p += std::strspn(p, "0123456789");
        }
        if (*p == '.') {
            ++p;
            if (*p == '*') {
                stars[starCount++] = va_arg(args, int);
                ++p;
            } else {
                p += std::strspn(p, "0123456789");
            }
        }
        const std::size_t lengthSize = std::strspn(p, "hljztL");
        const std::string lengthModifier(p, lengthSize);
        p += lengthSize;
        const char conversion = *p;
        if (conversion == '\0') {
            out.append(start);  // a lone % at the end
            break;
        }
        ++p;
        const std::string conversionText(start, p);
        auto emit = [&](auto value) {
            int made = -1;
            if (starCount == 0) {
                made = std::snprintf(piece, sizeof piece, conversionText.c_str(), value);
            } else if (starCount == 1) {
                made = std::snprintf(piece, sizeof piece, conversionText.c_str(), stars[0], value);
            } else {
                made = std::snprintf(piece, sizeof piece, conversionText.c_str(), stars[0],
                                     stars[1], value);
            }
            if (made < 0) {
                return std::size_t{0};
            }
            return static_cast<std::size_t>(made) < sizeof piece ? static_cast<std::size_t>(made)
                                                                 : sizeof piece - 1;
        };
        const bool l = lengthModifier == "l";
        const bool ll = lengthModifier == "ll";
        const bool j = lengthModifier == "j";
        const bool z = lengthModifier == "z";
        const bool t = lengthModifier == "t";
        switch (conversion) {
            case '%':
                out += '%';
                break;
            case 'd':
            case 'i': {
                std::size_t made = 0;
                if (l) {
                    made = emit(va_arg(args, long));
                } else if (ll) {
                    made = emit(va_arg(args, long long));
                } else if (j) {
                    made = emit(va_arg(args, std::intmax_t));
                } else if (z) {
                    made = emit(va_arg(args, std::make_signed_t<std::size_t>));
                } else if (t) {
                    made = emit(va_arg(args, std::ptrdiff_t));
                } else {
                    made = emit(va_arg(args, int));  // also hh and h, promoted
                }
                out.append(piece, made);
                break;
            }
            case 'o':
            case 'u':
            case 'x':
            case 'X': {
                std::size_t made = 0;
                if (l) {
                    made = emit(va_arg(args, unsigned long));
                } else if (ll) {
                    made = emit(va_arg(args, unsigned long long));
                } else if (j) {
                    made = emit(va_arg(args, std::uintmax_t));
                } else if (z) {
                    made = emit(va_arg(args, std::size_t));
                } else if (t) {
                    made = emit(va_arg(args, std::make_unsigned_t<std::ptrdiff_t>));
                } else {
                    made = emit(va_arg(args, unsigned int));
                }
                out.append(piece, made);
                break;
            }
            case 'c': {
                // A wint_t comes as its promoted type (int where it is 16 bits).
                using WideCharacter = decltype(+std::wint_t{});
                AppendEscaped(out, piece,
                              l ? emit(va_arg(args, WideCharacter)) : emit(va_arg(args, int)));
                break;
            }
            case 's':
                AppendEscaped(
                    out, piece,
                    l ? emit(va_arg(args, const wchar_t*)) : emit(va_arg(args, const char*)));
                break;
            case 'f':
            case 'F':
            case 'e':
            case 'E':
            case 'g':
            case 'G':
            case 'a':
            case 'A':
                out.append(piece, lengthModifier == "L" ? emit(va_arg(args, long double))
                                                        : emit(va_arg(args, double)));
                break;
            case 'p':
                out.append(piece, emit(va_arg(args, void*)));
                break;
            case 'n':
                (void)va_arg(args, void*);
                break;
            default:
                // Not a conversion: the rest cannot be matched with the
                // arguments, so it is kept as text.
                out.append(start);
                p = start + std::strlen(start);
                break;
        }
    }
    va_end(args);
    if (out.size() > kMaxMessage) {
        out.resize(kMaxMessage);
    }
    return out;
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
                    // The mask first: whoever sees the new texts also sees
                    // the new mask.
                    m_levelMask.store(values.levelMask);
                    m_current.store(index);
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
    // back stops it early. A pass holds no lock while it talks to the store,
    // so a watcher ended inside one (terminated, or left behind by Close)
    // leaves nothing that a later pass would wait for. Passes may overlap
    // (Open's or ReadSettings' and the watcher's); one that finds a pass
    // begun after it already published drops what it read.
    std::uint32_t Read(SettingsStore& store) {
        const std::uint64_t ticket = m_passesBegun.fetch_add(1) + 1;
        SettingValues next = m_published.Read();
        const std::uint32_t result = ReadInto(store, next);
        {
            // Held for the copy into a free slot only.
            std::lock_guard<std::mutex> publish(m_publishMutex);
            if (ticket > m_lastPublished) {
                m_published.Publish(next);
                m_lastPublished = ticket;
            }
        }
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
    std::atomic<std::uint64_t> m_passesBegun{0};
    std::mutex m_publishMutex;          // one publisher at a time
    std::uint64_t m_lastPublished = 0;  // the ticket of the pass published last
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
    if (observer != nullptr) {
        // The observer sees the message as the caller's text made it.
        char formatted[kMaxMessage + 1];
        va_list copy;
        va_copy(copy, arguments);
        const int length = std::vsnprintf(formatted, sizeof formatted, format, copy);
        va_end(copy);
        if (length >= 0) {
            observer->OnLogMessage(level, std::string(formatted));
        }
    }
    if (write) {
        WriteEntry(FormatEntryMessage(format, arguments));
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
    // A file that cannot be opened, or is not a plain file, loses the
    // entry, as a missing folder does.
    AppendLogEntry(fileName, entry);
}
