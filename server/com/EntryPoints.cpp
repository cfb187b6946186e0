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
