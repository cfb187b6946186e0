#include "server/com/ModuleVersion.h"

#include "support/Version.h"

HRESULT ModuleFilePath(HINSTANCE module, std::wstring* path) {
    // The longest path Windows knows is 32767 characters; a result that
    // fills the buffer was cut short.
    for (DWORD size = MAX_PATH; size <= 32768; size *= 2) {
        try {
            path->assign(size, L'\0');
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        const DWORD length = ::GetModuleFileNameW(module, path->data(), size);
        if (length == 0) {
            const DWORD error = ::GetLastError();
            return HRESULT_FROM_WIN32(error != 0 ? error : ERROR_INVALID_HANDLE);
        }
        if (length < size) {
            path->resize(length);
            return S_OK;
        }
    }
    return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
}

std::string ModuleVersionText(HINSTANCE module) {
    std::wstring path;
    if (FAILED(ModuleFilePath(module, &path))) {
        return std::string();
    }
    DWORD handle = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &handle);
    if (size == 0) {
        return std::string();
    }
    HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, size);
    if (memory == nullptr) {
        return std::string();
    }
    std::string text;
    void* block = ::GlobalLock(memory);
    if (block != nullptr && ::GetFileVersionInfoW(path.c_str(), 0, size, block)) {
        void* value = nullptr;
        UINT length = 0;
        if (::VerQueryValueW(block, L"\\StringFileInfo\\040904B0\\FileVersion", &value, &length) &&
            value != nullptr && length > 0) {
            // The value lies inside the block, which holds it terminated.
            const auto* wide = static_cast<const wchar_t*>(value);
            const int narrowSize =
                ::WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
            if (narrowSize > 0) {
                std::string narrow(static_cast<std::size_t>(narrowSize), '\0');
                ::WideCharToMultiByte(CP_ACP, 0, wide, -1, narrow.data(), narrowSize, nullptr,
                                      nullptr);
                text = FormatFileVersion(narrow.c_str());
            }
        }
    }
    if (block != nullptr) {
        ::GlobalUnlock(memory);
    }
    ::GlobalFree(memory);
    return text;
}
