#include "server/com/ModuleVersion.h"

#include "support/Version.h"

std::string ModuleVersionText(HINSTANCE module) {
    char path[260] = {};
    if (::GetModuleFileNameA(module, path, sizeof path) == 0) {
        return std::string();
    }
    DWORD handle = 0;
    const DWORD size = ::GetFileVersionInfoSizeA(path, &handle);
    if (size == 0) {
        return std::string();
    }
    HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, size);
    if (memory == nullptr) {
        return std::string();
    }
    std::string text;
    void* block = ::GlobalLock(memory);
    if (block != nullptr && ::GetFileVersionInfoA(path, 0, size, block)) {
        void* value = nullptr;
        UINT length = 0;
        if (::VerQueryValueA(block, "\\StringFileInfo\\040904B0\\FileVersion", &value, &length) &&
            value != nullptr && length > 0) {
            // The value lies inside the block, which holds it terminated.
            text = FormatFileVersion(static_cast<const char*>(value));
        }
    }
    if (block != nullptr) {
        ::GlobalUnlock(memory);
    }
    ::GlobalFree(memory);
    return text;
}
