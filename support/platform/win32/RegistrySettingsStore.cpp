// The log's settings as values of a registry key below HKEY_LOCAL_MACHINE,
// with the registry's own change notification.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/SettingsStore.h"

namespace {

// Names, attributes, values and security of the key and all its subkeys.
constexpr DWORD kNotifyFilter = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_ATTRIBUTES |
                                REG_NOTIFY_CHANGE_LAST_SET | REG_NOTIFY_CHANGE_SECURITY;
static_assert(kNotifyFilter == 15);

class RegistrySettingsStore : public SettingsStore {
  public:
    explicit RegistrySettingsStore(std::string keyPath) : m_keyPath(std::move(keyPath)) {}
    ~RegistrySettingsStore() override { Close(); }

    RegistrySettingsStore(const RegistrySettingsStore&) = delete;
    RegistrySettingsStore& operator=(const RegistrySettingsStore&) = delete;

    long Open() override {
        if (m_key != nullptr) {
            return 0;
        }
        HKEY key = nullptr;
        const LONG status =
            ::RegCreateKeyExA(HKEY_LOCAL_MACHINE, m_keyPath.c_str(), 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr);
        if (status != ERROR_SUCCESS) {
            return status;
        }
        m_key = key;
        // Manual reset, not signalled: the stop stays set for every later wait,
        // and the waiter resets the change itself before re-reading.
        m_stopEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
        m_changeEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (m_stopEvent == nullptr || m_changeEvent == nullptr) {
            const long error = static_cast<long>(::GetLastError());
            Close();
            return error;
        }
        return 0;
    }

    void Close() override {
        m_armed = false;
        CloseEvent(m_changeEvent);
        CloseEvent(m_stopEvent);
        if (m_key != nullptr) {
            ::RegCloseKey(m_key);
            m_key = nullptr;
        }
    }

    SettingValue Query(const char* name, std::uint32_t room) override {
        SettingValue value;
        if (m_key == nullptr) {
            value.kind = SettingValue::Kind::Error;
            return value;
        }
        // One byte more than the room so that a text can always be terminated;
        // the registry is only ever offered the room itself.
        std::vector<BYTE> buffer(static_cast<std::size_t>(room) + 1, 0);
        DWORD type = REG_NONE;
        DWORD size = room;
        const LONG status = ::RegQueryValueExA(m_key, name, nullptr, &type, buffer.data(), &size);
        if (status == ERROR_FILE_NOT_FOUND) {
            value.kind = SettingValue::Kind::Missing;
            return value;
        }
        if (status == ERROR_MORE_DATA) {
            value.kind = SettingValue::Kind::TooLong;
            return value;
        }
        if (status != ERROR_SUCCESS) {
            value.kind = SettingValue::Kind::Error;
            return value;
        }
        if (size > room) {
            size = room;
        }
        if (type == REG_DWORD) {
            std::uint32_t number = 0;
            std::memcpy(&number, buffer.data(), size < sizeof(number) ? size : sizeof(number));
            value.kind = SettingValue::Kind::Dword;
            value.number = number;
        } else if (type == REG_SZ) {
            // Registry strings may be stored without their terminator. The text
            // ends at the first NUL; one that leaves no byte of the room for a
            // terminator does not fit the reader's buffer.
            const char* text = reinterpret_cast<const char*>(buffer.data());
            const void* end = std::memchr(text, '\0', size);
            const std::size_t length =
                end != nullptr ? static_cast<std::size_t>(static_cast<const char*>(end) - text)
                               : size;
            if (length >= room) {
                value.kind = SettingValue::Kind::TooLong;
                return value;
            }
            value.kind = SettingValue::Kind::String;
            value.text.assign(text, length);
        } else {
            value.kind = SettingValue::Kind::Other;
        }
        return value;
    }

    long SetDword(const char* name, std::uint32_t number) override {
        if (m_key == nullptr) {
            return ERROR_INVALID_HANDLE;
        }
        const DWORD data = number;
        return ::RegSetValueExA(m_key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                                sizeof(data));
    }

    long SetString(const char* name, const std::string& text) override {
        if (m_key == nullptr) {
            return ERROR_INVALID_HANDLE;
        }
        // REG_SZ is stored with its terminator.
        return ::RegSetValueExA(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                static_cast<DWORD>(text.size() + 1));
    }

    long ArmChangeNotification() override {
        if (m_key == nullptr || m_changeEvent == nullptr) {
            return ERROR_INVALID_HANDLE;
        }
        if (m_armed) {
            return 0;  // re-armed already when the last change was seen
        }
        const LONG status =
            ::RegNotifyChangeKeyValue(m_key, TRUE, kNotifyFilter, m_changeEvent, TRUE);
        m_armed = status == ERROR_SUCCESS;
        return status;
    }

    WaitResult WaitForChangeOrStop() override {
        if (m_stopEvent == nullptr || m_changeEvent == nullptr) {
            return WaitResult::Failed;
        }
        // The stop event first: when both are set, stopping wins.
        const HANDLE events[2] = {m_stopEvent, m_changeEvent};
        const DWORD signalled = ::WaitForMultipleObjects(2, events, FALSE, INFINITE);
        if (signalled == WAIT_OBJECT_0) {
            return WaitResult::Stop;
        }
        if (signalled == WAIT_OBJECT_0 + 1) {
            ::ResetEvent(m_changeEvent);
            // Asked for the next change before the caller re-reads the
            // values: a change made while it reads them would otherwise fall
            // between the read and the next arming and never be seen.
            m_armed = ::RegNotifyChangeKeyValue(m_key, TRUE, kNotifyFilter, m_changeEvent, TRUE) ==
                      ERROR_SUCCESS;
            return WaitResult::Changed;
        }
        return WaitResult::Failed;
    }

    void RequestStop() override {
        if (m_stopEvent != nullptr) {
            ::SetEvent(m_stopEvent);
        }
    }

  private:
    static void CloseEvent(HANDLE& event) {
        if (event != nullptr) {
            ::CloseHandle(event);
            event = nullptr;
        }
    }

    const std::string m_keyPath;
    HKEY m_key = nullptr;
    HANDLE m_stopEvent = nullptr;
    HANDLE m_changeEvent = nullptr;
    bool m_armed = false;  // a change notification is outstanding (watcher thread only)
};

}  // namespace

std::unique_ptr<SettingsStore> MakeSystemSettingsStore(const std::string& keyPath) {
    return std::make_unique<RegistrySettingsStore>(keyPath);
}

// The registry needs no settings file.
std::string SettingsFileForKey(const std::string& /*keyPath*/) {
    return std::string();
}
