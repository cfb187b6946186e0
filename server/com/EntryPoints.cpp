// The four exported entry points and the load and unload of the library.

#include <string>

#include "server/com/ModuleVersion.h"
#include "server/com/RegistryScript.h"
#include "server/com/ServerModule.h"
#include "server/com/WinHeaders.h"

namespace {

constexpr int kRegistryScriptId = 101;

// The type library from the module itself, else from the ".tlb" beside it.
HRESULT LoadServerTypeLib(ITypeLib** library, std::wstring* loadedFrom) {
    std::wstring path;
    HRESULT status = ModuleFilePath(ServerModule().Instance(), &path);
    if (FAILED(status)) {
        return status;
    }
    status = ::LoadTypeLibEx(path.c_str(), REGKIND_NONE, library);
    if (FAILED(status)) {
        const std::size_t dot = path.find_last_of(L'.');
        const std::size_t slash = path.find_last_of(L"\\/");
        if (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash)) {
            path.erase(dot);
        }
        path += L".tlb";
        status = ::LoadTypeLibEx(path.c_str(), REGKIND_NONE, library);
    }
    if (SUCCEEDED(status)) {
        *loadedFrom = path;
    }
    return status;
}

// The value of key\subkey (default value), or an empty text.
std::wstring ReadKeyText(HKEY key, const wchar_t* subkey) {
    wchar_t text[512] = {};
    DWORD size = sizeof text - sizeof text[0];
    DWORD type = 0;
    if (::RegGetValueW(key, subkey, nullptr, RRF_RT_REG_SZ, &type, text, &size) != ERROR_SUCCESS) {
        return std::wstring();
    }
    return std::wstring(text);
}

LONG WriteKeyText(const std::wstring& key, const std::wstring& value) {
    HKEY handle = nullptr;
    LONG status = ::RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr,
                                    REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &handle, nullptr);
    if (status == ERROR_SUCCESS) {
        status = ::RegSetValueExW(handle, nullptr, 0, REG_SZ,
                                  reinterpret_cast<const BYTE*>(value.c_str()),
                                  static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        ::RegCloseKey(handle);
    }
    return status;
}

// On 64-bit Windows the class keys below HKEY_CLASSES_ROOT exist once per
// registry view (32-bit and 64-bit servers side by side), but the ProgID keys
// are shared. When the server of the other bitness is still registered after
// our entries are gone, the ProgID keys it needs are written back from its
// class key. On 32-bit Windows the flag is ignored and finds our own, removed,
// class key: nothing is written.
void KeepProgIdsOfOtherView() {
#ifdef _WIN64
    constexpr REGSAM kOtherView = KEY_WOW64_32KEY;
#else
    constexpr REGSAM kOtherView = KEY_WOW64_64KEY;
#endif
    wchar_t clsid[40] = {};
    if (::StringFromGUID2(*ThisServer().clsid, clsid, 40) == 0) {
        return;
    }
    const std::wstring classKey = std::wstring(L"CLSID\\") + clsid;
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, classKey.c_str(), 0, KEY_READ | kOtherView, &key) !=
        ERROR_SUCCESS) {
        return;
    }
    HKEY server = nullptr;
    const bool registered =
        ::RegOpenKeyExW(key, L"InprocServer32", 0, KEY_READ, &server) == ERROR_SUCCESS;
    if (server != nullptr) {
        ::RegCloseKey(server);
    }
    const std::wstring description = ReadKeyText(key, nullptr);
    const std::wstring progId = ReadKeyText(key, L"ProgID");
    const std::wstring independent = ReadKeyText(key, L"VersionIndependentProgID");
    ::RegCloseKey(key);
    if (!registered || progId.empty() || independent.empty()) {
        return;
    }
    WriteKeyText(progId, description);
    WriteKeyText(progId + L"\\CLSID", clsid);
    WriteKeyText(independent, description);
    WriteKeyText(independent + L"\\CLSID", clsid);
    WriteKeyText(independent + L"\\CurVer", progId);
}

HRESULT RunServerScript(bool registering) {
    std::string script;
    const HRESULT status =
        LoadRegistryScript(ServerModule().Instance(), kRegistryScriptId, &script);
    if (FAILED(status)) {
        return status;
    }
    // The path goes into the registry as it is, in UTF-16: a path that is
    // not representable in the ANSI code page must not turn into "?".
    std::wstring modulePath;
    if (const HRESULT pathStatus = ModuleFilePath(ServerModule().Instance(), &modulePath);
        FAILED(pathStatus)) {
        return pathStatus;
    }
    return RunRegistryScript(script, modulePath, registering);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) {
        ThisServer().start();
        ServerModule().Init(instance);
        // Refused while the module has a TLS directory, which the mingw-w64
        // start-up code and winpthreads always bring (their TLS callbacks
        // free per-thread state of threads they did not create). Thread
        // notifications then reach this function, which ignores them.
        ::DisableThreadLibraryCalls(instance);
    } else if (reason == DLL_PROCESS_DETACH) {
        // The module object (and its log) goes afterwards, with the statics.
        ServerModule().Term();
    }
    return TRUE;
}

STDAPI DllCanUnloadNow() {
    return ServerModule().LockCount() == 0 ? S_OK : S_FALSE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
    return ServerModule().GetClassObject(clsid, iid, object);
}

STDAPI DllRegisterServer() {
    HRESULT status = RunServerScript(true);
    if (FAILED(status)) {
        return status;
    }
    ITypeLib* library = nullptr;
    std::wstring path;
    status = LoadServerTypeLib(&library, &path);
    if (FAILED(status)) {
        return status;
    }
    std::wstring helpDirectory = path;
    const std::size_t slash = helpDirectory.find_last_of(L"\\/");
    helpDirectory.erase(slash == std::wstring::npos ? 0 : slash);
    status = ::RegisterTypeLib(library, path.data(),
                               helpDirectory.empty() ? nullptr : helpDirectory.data());
    library->Release();
    return status;
}

STDAPI DllUnregisterServer() {
    // Failures of either step are not reported.
    RunServerScript(false);
    KeepProgIdsOfOtherView();
    ITypeLib* library = nullptr;
    std::wstring path;
    if (SUCCEEDED(LoadServerTypeLib(&library, &path))) {
        TLIBATTR* attributes = nullptr;
        if (SUCCEEDED(library->GetLibAttr(&attributes))) {
            using UnRegisterTypeLibFunction = HRESULT(WINAPI*)(REFGUID, WORD, WORD, LCID, SYSKIND);
            HMODULE oleaut = ::GetModuleHandleA("oleaut32.dll");
            if (oleaut == nullptr) {
                oleaut = ::LoadLibraryA("oleaut32.dll");
            }
            const auto unregister =
                oleaut != nullptr
                    ? reinterpret_cast<UnRegisterTypeLibFunction>(reinterpret_cast<void (*)()>(
                          ::GetProcAddress(oleaut, "UnRegisterTypeLib")))
                    : nullptr;
            if (unregister != nullptr) {
                unregister(attributes->guid, attributes->wMajorVerNum, attributes->wMinorVerNum,
                           attributes->lcid, attributes->syskind);
            }
            library->ReleaseTLibAttr(attributes);
        }
        library->Release();
    }
    return S_OK;
}
