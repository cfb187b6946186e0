#include "server/com/ComString.h"

#include <vector>

std::string ToNarrow(BSTR text) {
    if (text == nullptr) {
        return std::string();
    }
    const int wideLength = static_cast<int>(::SysStringLen(text));
    if (wideLength == 0) {
        return std::string();
    }
    const int size =
        ::WideCharToMultiByte(CP_ACP, 0, text, wideLength, nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        return std::string();
    }
    std::string narrow(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_ACP, 0, text, wideLength, narrow.data(), size, nullptr, nullptr);
    return narrow;
}

BSTR ToBstr(const std::string& text) {
    if (text.empty()) {
        return ::SysAllocStringLen(L"", 0);
    }
    const int length = static_cast<int>(text.size());
    const int wideLength = ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
    if (wideLength <= 0) {
        return ::SysAllocStringLen(L"", 0);
    }
    BSTR wide = ::SysAllocStringLen(nullptr, static_cast<UINT>(wideLength));
    if (wide != nullptr) {
        ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, wide, wideLength);
    }
    return wide;
}

bool StoreOutText(const OutText& text, BSTR* out) {
    if (!text) {
        *out = nullptr;
        return true;
    }
    *out = ToBstr(*text);
    return *out != nullptr;
}
