#include "server/com/RegistryScript.h"

#include <cctype>
#include <cstdlib>
#include <vector>

namespace {

struct ScriptKey {
    std::string name;
    bool forceRemove = false;
    bool noRemove = false;
    bool isValue = false;  // a named value (val), not a key
    bool hasValue = false;
    char type = 's';
    std::string value;
    std::vector<ScriptKey> children;
};

class Parser {
  public:
    explicit Parser(const std::string& text) : m_text(text) {}

    // The root keys with their trees; false on a syntax error.
    bool ParseRoots(std::vector<ScriptKey>& roots) {
        while (true) {
            std::string token;
            bool quoted = false;
            if (!Next(token, quoted)) {
                return m_error == false;
            }
            ScriptKey root;
            root.name = token;
            root.noRemove = true;  // root keys are never removed
            std::string brace;
            if (!Next(brace, quoted) || brace != "{" || !ParseBody(root.children)) {
                return false;
            }
            roots.push_back(std::move(root));
        }
    }

  private:
    bool ParseBody(std::vector<ScriptKey>& keys) {
        while (true) {
            std::string token;
            bool quoted = false;
            if (!Next(token, quoted)) {
                return false;  // no closing brace
            }
            if (!quoted && token == "}") {
                return true;
            }
            ScriptKey key;
            while (!quoted && (token == "ForceRemove" || token == "NoRemove" || token == "val")) {
                key.forceRemove |= token == "ForceRemove";
                key.noRemove |= token == "NoRemove";
                key.isValue |= token == "val";
                if (!Next(token, quoted)) {
                    return false;
                }
            }
            if (!quoted && (token == "{" || token == "}" || token == "=")) {
                return false;
            }
            key.name = token;
            std::size_t mark = m_position;
            std::string following;
            bool followingQuoted = false;
            if (!Next(following, followingQuoted)) {
                return false;
            }
            if (!followingQuoted && following == "=") {
                std::string type;
                std::string value;
                bool valueQuoted = false;
                if (!Next(type, quoted) || quoted || (type != "s" && type != "d") ||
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
            if (!followingQuoted && following == "{") {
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
    bool Next(std::string& token, bool& quoted) {
        token.clear();
        quoted = false;
        while (m_position < m_text.size() &&
               std::isspace(static_cast<unsigned char>(m_text[m_position]))) {
            ++m_position;
        }
        if (m_position >= m_text.size()) {
            return false;
        }
        const char c = m_text[m_position];
        // "{" followed by a name is the start of a GUID key such as {91BB...}.
        const bool guidName = c == '{' && m_position + 1 < m_text.size() &&
                              std::isxdigit(static_cast<unsigned char>(m_text[m_position + 1]));
        if (!guidName && (c == '{' || c == '}' || c == '=')) {
            token = c;
            ++m_position;
            return true;
        }
        if (c == '\'') {
            quoted = true;
            ++m_position;
            while (m_position < m_text.size()) {
                if (m_text[m_position] == '\'') {
                    if (m_position + 1 < m_text.size() && m_text[m_position + 1] == '\'') {
                        token += '\'';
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
            const char d = m_text[m_position];
            if (std::isspace(static_cast<unsigned char>(d)) || d == '{' || d == '=') {
                break;
            }
            token += d;
            ++m_position;
            if (d == '}') {
                break;  // the end of a GUID name
            }
        }
        return true;
    }

    const std::string& m_text;
    std::size_t m_position = 0;
    bool m_error = false;
};

HKEY RootKey(const std::string& name) {
    if (name == "HKCR" || name == "HKEY_CLASSES_ROOT") {
        return HKEY_CLASSES_ROOT;
    }
    if (name == "HKCU" || name == "HKEY_CURRENT_USER") {
        return HKEY_CURRENT_USER;
    }
    if (name == "HKLM" || name == "HKEY_LOCAL_MACHINE") {
        return HKEY_LOCAL_MACHINE;
    }
    if (name == "HKU" || name == "HKEY_USERS") {
        return HKEY_USERS;
    }
    return nullptr;
}

// Deletes a key with all its subkeys; a missing key is no failure.
LONG DeleteTree(HKEY parent, const std::string& name) {
    HKEY key = nullptr;
    LONG status = ::RegOpenKeyExA(parent, name.c_str(), 0, KEY_READ | KEY_WRITE, &key);
    if (status == ERROR_FILE_NOT_FOUND) {
        return ERROR_SUCCESS;
    }
    if (status != ERROR_SUCCESS) {
        return status;
    }
    char subkey[256];
    while (true) {
        DWORD length = sizeof subkey;
        status = ::RegEnumKeyExA(key, 0, subkey, &length, nullptr, nullptr, nullptr, nullptr);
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
    return ::RegDeleteKeyA(parent, name.c_str());
}

LONG SetValue(HKEY key, const char* name, const ScriptKey& entry) {
    if (entry.type == 'd') {
        const DWORD number = static_cast<DWORD>(std::strtoul(entry.value.c_str(), nullptr, 0));
        return ::RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                                sizeof number);
    }
    return ::RegSetValueExA(key, name, 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(entry.value.c_str()),
                            static_cast<DWORD>(entry.value.size() + 1));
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
    LONG status = ::RegCreateKeyExA(parent, entry.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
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
        const LONG status = ::RegDeleteValueA(parent, entry.name.c_str());
        return status == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : status;
    }
    if (entry.forceRemove && !entry.noRemove) {
        return DeleteTree(parent, entry.name);
    }
    HKEY key = nullptr;
    LONG status = ::RegOpenKeyExA(parent, entry.name.c_str(), 0, KEY_READ | KEY_WRITE, &key);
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
        status = ::RegDeleteKeyA(parent, entry.name.c_str());
        if (first == ERROR_SUCCESS && status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND &&
            status != ERROR_ACCESS_DENIED) {
            first = status;
        }
    }
    return first;
}

std::string ReplaceModuleToken(const std::string& script, const std::string& modulePath) {
    std::string quoted;
    for (const char c : modulePath) {
        quoted += c;
        if (c == '\'') {
            quoted += '\'';
        }
    }
    static const std::string kToken = "%MODULE%";
    std::string result;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = script.find(kToken, from);
        if (at == std::string::npos) {
            result.append(script, from, std::string::npos);
            return result;
        }
        result.append(script, from, at - from);
        result += quoted;
        from = at + kToken.size();
    }
}

}  // namespace

HRESULT RunRegistryScript(const std::string& script, const std::string& modulePath,
                          bool registering) {
    std::vector<ScriptKey> roots;
    try {
        const std::string text = ReplaceModuleToken(script, modulePath);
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
