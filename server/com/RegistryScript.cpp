#include "server/com/RegistryScript.h"

#include <cwchar>
#include <cwctype>
#include <vector>

namespace {

struct ScriptKey {
    std::wstring name;
    bool forceRemove = false;
    bool noRemove = false;
    bool isValue = false;  // a named value (val), not a key
    bool hasValue = false;
    wchar_t type = L's';
    std::wstring value;
    std::vector<ScriptKey> children;
};

class Parser {
  public:
    explicit Parser(const std::wstring& text) : m_text(text) {}

    // The root keys with their trees; false on a syntax error.
    bool ParseRoots(std::vector<ScriptKey>& roots) {
        while (true) {
            std::wstring token;
            bool quoted = false;
            if (!Next(token, quoted)) {
                return m_error == false;
            }
            ScriptKey root;
            root.name = token;
            root.noRemove = true;  // root keys are never removed
            std::wstring brace;
            if (!Next(brace, quoted) || brace != L"{" || !ParseBody(root.children)) {
                return false;
            }
            roots.push_back(std::move(root));
        }
    }

  private:
    bool ParseBody(std::vector<ScriptKey>& keys) {
        while (true) {
            std::wstring token;
            bool quoted = false;
            if (!Next(token, quoted)) {
                return false;  // no closing brace
            }
            if (!quoted && token == L"}") {
                return true;
            }
            ScriptKey key;
            while (!quoted &&
                   (token == L"ForceRemove" || token == L"NoRemove" || token == L"val")) {
                key.forceRemove |= token == L"ForceRemove";
                key.noRemove |= token == L"NoRemove";
                key.isValue |= token == L"val";
                if (!Next(token, quoted)) {
                    return false;
                }
            }
            if (!quoted && (token == L"{" || token == L"}" || token == L"=")) {
                return false;
            }
            key.name = token;
            std::size_t mark = m_position;
            std::wstring following;
            bool followingQuoted = false;
            if (!Next(following, followingQuoted)) {
                return false;
            }
            if (!followingQuoted && following == L"=") {
                std::wstring type;
                std::wstring value;
                bool valueQuoted = false;
                if (!Next(type, quoted) || quoted || (type != L"s" && type != L"d") ||
                    !Next(value, valueQuoted)) {
                    return false;
                }
                key.hasValue = true;
                key.type = type[0];
                key.value = value;
                mark = m_position;
                if (!Next(following, followingQuoted)) {
                    return false;
                }
            }
            if (!followingQuoted && following == L"{") {
                if (key.isValue || !ParseBody(key.children)) {
                    return false;
                }
            } else {
                m_position = mark;  // the token belongs to the next entry
            }
            if (key.isValue && !key.hasValue) {
                return false;
            }
            keys.push_back(std::move(key));
        }
    }

    // The next token: a brace, "=", a quoted text or a bare word.
    bool Next(std::wstring& token, bool& quoted) {
        token.clear();
        quoted = false;
        while (m_position < m_text.size() &&
               std::iswspace(static_cast<wint_t>(m_text[m_position]))) {
            ++m_position;
        }
        if (m_position >= m_text.size()) {
            return false;
        }
        const wchar_t c = m_text[m_position];
        // "{" followed by a name is the start of a GUID key such as {91BB...}.
        const bool guidName = c == L'{' && m_position + 1 < m_text.size() &&
                              std::iswxdigit(static_cast<wint_t>(m_text[m_position + 1]));
        if (!guidName && (c == L'{' || c == L'}' || c == L'=')) {
            token = c;
            ++m_position;
            return true;
        }
        if (c == L'\'') {
            quoted = true;
            ++m_position;
            while (m_position < m_text.size()) {
                if (m_text[m_position] == L'\'') {
                    if (m_position + 1 < m_text.size() && m_text[m_position + 1] == L'\'') {
                        token += L'\'';
                        m_position += 2;
                        continue;
                    }
                    ++m_position;
                    return true;
                }
                token += m_text[m_position++];
            }
            m_error = true;  // unterminated text
            return false;
        }
        if (guidName) {
            token += c;
            ++m_position;
        }
        while (m_position < m_text.size()) {
            const wchar_t d = m_text[m_position];
            if (std::iswspace(static_cast<wint_t>(d)) || d == L'{' || d == L'=') {
                break;
            }
            token += d;
            ++m_position;
            if (d == L'}') {
                break;  // the end of a GUID name
            }
        }
        return true;
    }

    const std::wstring& m_text;
    std::size_t m_position = 0;
    bool m_error = false;
};

HKEY RootKey(const std::wstring& name) {
    if (name == L"HKCR" || name == L"HKEY_CLASSES_ROOT") {
        return HKEY_CLASSES_ROOT;
    }
    if (name == L"HKCU" || name == L"HKEY_CURRENT_USER") {
        return HKEY_CURRENT_USER;
    }
    if (name == L"HKLM" || name == L"HKEY_LOCAL_MACHINE") {
        return HKEY_LOCAL_MACHINE;
    }
    if (name == L"HKU" || name == L"HKEY_USERS") {
        return HKEY_USERS;
    }
    return nullptr;
}

// Deletes a key with all its subkeys; a missing key is no failure.
LONG DeleteTree(HKEY parent, const std::wstring& name) {
    HKEY key = nullptr;
    LONG status = ::RegOpenKeyExW(parent, name.c_str(), 0, KEY_READ | KEY_WRITE, &key);
    if (status == ERROR_FILE_NOT_FOUND) {
        return ERROR_SUCCESS;
    }
    if (status != ERROR_SUCCESS) {
        return status;
    }
    wchar_t subkey[256];
    while (true) {
        DWORD length = sizeof subkey / sizeof subkey[0];
        status = ::RegEnumKeyExW(key, 0, subkey, &length, nullptr, nullptr, nullptr, nullptr);
        if (status != ERROR_SUCCESS) {
            break;
        }
        status = DeleteTree(key, subkey);
        if (status != ERROR_SUCCESS) {
            ::RegCloseKey(key);
            return status;
        }
    }
    ::RegCloseKey(key);
    return ::RegDeleteKeyW(parent, name.c_str());
}

LONG SetValue(HKEY key, const wchar_t* name, const ScriptKey& entry) {
    if (entry.type == L'd') {
        const DWORD number = static_cast<DWORD>(std::wcstoul(entry.value.c_str(), nullptr, 0));
        return ::RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                                sizeof number);
    }
    return ::RegSetValueExW(key, name, 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(entry.value.c_str()),
                            static_cast<DWORD>((entry.value.size() + 1) * sizeof(wchar_t)));
}

LONG Register(HKEY parent, const ScriptKey& entry) {
    if (entry.isValue) {
        return SetValue(parent, entry.name.c_str(), entry);
    }
    if (entry.forceRemove) {
        if (const LONG status = DeleteTree(parent, entry.name); status != ERROR_SUCCESS) {
            return status;
        }
    }
    HKEY key = nullptr;
    LONG status = ::RegCreateKeyExW(parent, entry.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                    KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    if (entry.hasValue) {
        status = SetValue(key, nullptr, entry);
    }
    for (const ScriptKey& child : entry.children) {
        if (status != ERROR_SUCCESS) {
            break;
        }
        status = Register(key, child);
    }
    ::RegCloseKey(key);
    return status;
}

LONG Unregister(HKEY parent, const ScriptKey& entry) {
    if (entry.isValue) {
        const LONG status = ::RegDeleteValueW(parent, entry.name.c_str());
        return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
    }
    if (entry.forceRemove && !entry.noRemove) {
        return DeleteTree(parent, entry.name);
    }
    HKEY key = nullptr;
    LONG status = ::RegOpenKeyExW(parent, entry.name.c_str(), 0, KEY_READ | KEY_WRITE, &key);
    if (status == ERROR_FILE_NOT_FOUND) {
        return ERROR_SUCCESS;
    }
    if (status != ERROR_SUCCESS) {
        return status;
    }
    LONG first = ERROR_SUCCESS;
    for (const ScriptKey& child : entry.children) {
        const LONG childStatus = Unregister(key, child);
        if (first == ERROR_SUCCESS) {
            first = childStatus;
        }
    }
    ::RegCloseKey(key);
    if (!entry.noRemove) {
        // A key that still holds subkeys the script does not name stays.
        status = ::RegDeleteKeyW(parent, entry.name.c_str());
        if (first == ERROR_SUCCESS && status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND &&
            status != ERROR_ACCESS_DENIED) {
            first = status;
        }
    }
    return first;
}

std::wstring ReplaceModuleToken(const std::wstring& script, const std::wstring& modulePath) {
    std::wstring quoted;
    for (const wchar_t c : modulePath) {
        quoted += c;
        if (c == L'\'') {
            quoted += L'\'';
        }
    }
    static const std::wstring kToken = L"%MODULE%";
    std::wstring result;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = script.find(kToken, from);
        if (at == std::wstring::npos) {
            result.append(script, from, std::wstring::npos);
            return result;
        }
        result.append(script, from, at - from);
        result += quoted;
        from = at + kToken.size();
    }
}

}  // namespace

HRESULT RunRegistryScript(const std::string& script, const std::wstring& modulePath,
                          bool registering) {
    std::vector<ScriptKey> roots;
    try {
        std::wstring wideScript;
        if (!script.empty()) {
            const int size = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, script.data(),
                                                   static_cast<int>(script.size()), nullptr, 0);
            if (size <= 0) {
                return DISP_E_EXCEPTION;
            }
            wideScript.resize(static_cast<std::size_t>(size));
            ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, script.data(),
                                  static_cast<int>(script.size()), wideScript.data(), size);
        }
        const std::wstring text = ReplaceModuleToken(wideScript, modulePath);
        Parser parser(text);
        if (!parser.ParseRoots(roots)) {
            return DISP_E_EXCEPTION;
        }
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    LONG first = ERROR_SUCCESS;
    for (const ScriptKey& root : roots) {
        const HKEY rootKey = RootKey(root.name);
        if (rootKey == nullptr) {
            return E_INVALIDARG;
        }
        for (const ScriptKey& entry : root.children) {
            const LONG status = registering ? Register(rootKey, entry) : Unregister(rootKey, entry);
            if (status != ERROR_SUCCESS) {
                if (registering) {
                    return HRESULT_FROM_WIN32(status);
                }
                if (first == ERROR_SUCCESS) {
                    first = status;
                }
            }
        }
    }
    return first == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(first);
}

HRESULT LoadRegistryScript(HINSTANCE module, int id, std::string* script) {
    HRSRC resource = ::FindResourceA(module, MAKEINTRESOURCEA(id), "REGISTRY");
    if (resource == nullptr) {
        return HRESULT_FROM_WIN32(::GetLastError());
    }
    HGLOBAL loaded = ::LoadResource(module, resource);
    const DWORD size = ::SizeofResource(module, resource);
    const void* data = loaded != nullptr ? ::LockResource(loaded) : nullptr;
    if (data == nullptr) {
        return HRESULT_FROM_WIN32(::GetLastError());
    }
    try {
        script->assign(static_cast<const char*>(data), size);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}
