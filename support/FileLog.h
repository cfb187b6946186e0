#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "support/SettingsStore.h"
#include "support/System.h"
#include "support/WatcherThread.h"

#if defined(__GNUC__)
#define ISP_PRINTF_FORMAT(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define ISP_PRINTF_FORMAT(fmt, args)
#endif

// Log levels.
inline constexpr std::uint16_t kLogError = 1;
inline constexpr std::uint16_t kLogProgress = 4;
inline constexpr std::uint16_t kLogTrace = 8;

// Sees every message handed to Log, whatever the level mask and whether the
// log is open; for tests and for showing a trace on a terminal.
class LogObserver {
  public:
    virtual ~LogObserver() = default;
    virtual void OnLogMessage(std::uint16_t level, const std::string& message) = 0;
};

// Where entries get their time and ids from: the system, or a test's values.
struct LogEnvironment {
    std::function<LocalTime()> now = CurrentLocalTime;
    std::function<std::uint32_t()> threadId = CurrentThreadId;
    std::function<std::uint32_t()> processId = CurrentProcessId;
};

// The daily log file and its three settings, re-read whenever they change.
// Safe across threads: entries are appended whole, one at a time, and the
// settings are replaced whole, without a lock that their readers or Close
// would wait for (the watcher may be terminated in the middle of a re-read).
class CFileLog {
  public:
    using StoreFactory = std::function<std::unique_ptr<SettingsStore>(const std::string& keyPath)>;

    using Environment = LogEnvironment;

    explicit CFileLog(std::string defaultFilePrefix,
                      StoreFactory storeFactory = MakeSystemSettingsStore,
                      Environment environment = Environment());
    virtual ~CFileLog();

    CFileLog(const CFileLog&) = delete;
    CFileLog& operator=(const CFileLog&) = delete;

    // 0 on success or when already open; otherwise the platform error.
    std::uint32_t Open(const char* keyPath);
    void Close();
    bool IsOpen() const;

    void Log(std::uint16_t level, const char* format, ...) ISP_PRINTF_FORMAT(3, 4);
    void LogV(std::uint16_t level, const char* format, va_list arguments);

    // Reads the three settings, writing back the defaults of missing ones.
    std::uint32_t ReadSettings();

    void SetObserver(LogObserver* observer) { m_observer.store(observer); }

    // Current settings, and a counter of completed ReadSettings passes.
    std::uint32_t LevelMask() const;
    std::string Path() const;
    std::string FilePrefix() const;
    std::uint64_t SettingsGeneration() const;

    // The file an entry written at that time goes to.
    std::string FileNameFor(const LocalTime& time) const;

  private:
    // The settings and the passes that read them; shared with the watcher
    // thread, which may outlive the log when it is stuck (FileLog.cpp).
    class Settings;

    void WriteEntry(const std::string& message);

    const StoreFactory m_storeFactory;
    const Environment m_environment;
    const std::shared_ptr<Settings> m_settings;

    std::uint32_t m_processId = 0;
    std::string m_keyPath;

    std::mutex m_writeMutex;  // one entry at a time reaches the file

    std::mutex m_lifeMutex;                  // Open, Close and ReadSettings; never the watcher
    std::shared_ptr<SettingsStore> m_store;  // while open
    WatcherThread m_watcher;
    std::atomic<bool> m_open{false};

    std::atomic<LogObserver*> m_observer{nullptr};
};
