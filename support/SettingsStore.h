#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

// The log's three settings and the notice of their change. On Windows the
// registry key below HKEY_LOCAL_MACHINE; on POSIX a small settings file,
// looked at every poll interval.
struct SettingValue {
    enum class Kind {
        Missing,  // no such value
        Dword,    // a 32-bit number (REG_DWORD)
        String,   // a text (REG_SZ)
        Other,    // another type
        TooLong,  // does not fit the room asked for
        Error,    // could not be read
    };
    Kind kind = Kind::Missing;
    std::uint32_t number = 0;
    std::string text;
};

class SettingsStore {
  public:
    enum class WaitResult { Stop, Changed, Failed };

    virtual ~SettingsStore() = default;

    // Opens the key, creating it when missing. 0 or the platform error.
    virtual long Open() = 0;
    virtual void Close() = 0;

    // Reads one value; room is the size in bytes of the reader's buffer,
    // terminator included for texts.
    virtual SettingValue Query(const char* name, std::uint32_t room) = 0;
    virtual long SetDword(const char* name, std::uint32_t value) = 0;
    virtual long SetString(const char* name, const std::string& value) = 0;

    // Writes back the default of a value that was found missing. A store
    // that can tell keeps a value written meanwhile by someone else, and a
    // store whose settings are read-only writes nothing and returns 0 (the
    // default then holds in this process only). 0 or the platform error.
    virtual long WriteDefaultDword(const char* name, std::uint32_t value) {
        return SetDword(name, value);
    }
    virtual long WriteDefaultString(const char* name, const std::string& value) {
        return SetString(name, value);
    }

    // Asks to be told of the next change under the key. 0 or the platform error.
    // Once armed, a store keeps watching: arming again neither loses nor
    // resets a change made since the first arming.
    virtual long ArmChangeNotification() = 0;
    // Blocks until RequestStop or a change after the last arming.
    virtual WaitResult WaitForChangeOrStop() = 0;
    // Ends a wait in progress and every later one.
    virtual void RequestStop() = 0;
};

// The platform's store for a key path such as "Software\Korvane\Kestova\Log".
// On POSIX the file is $<NAME>_LOG_SETTINGS when that variable is set
// (KESTOVA_LOG_SETTINGS, MARIVEL_LOG_SETTINGS, from the key's third part),
// else /etc/korvane/<deliverable>/log.conf. Only a regular file (or one a
// symbolic link leads to) is read and written; anything else there (a device,
// a FIFO, a link to nowhere) counts as read-only settings holding no values.
std::unique_ptr<SettingsStore> MakeSystemSettingsStore(const std::string& keyPath);

// The file a POSIX store for that key path uses (documented above); empty on Windows.
std::string SettingsFileForKey(const std::string& keyPath);

#ifndef _WIN32
// How often a POSIX store looks at its file: a changed setting takes effect
// within a quarter of a second, for one stat and a read of a tiny file per
// interval.
inline constexpr std::chrono::milliseconds kSettingsPollInterval{250};

// A POSIX store on the given settings file.
std::unique_ptr<SettingsStore> MakeFileSettingsStore(
    const std::string& file, std::chrono::milliseconds pollInterval = kSettingsPollInterval);
#endif
