#include "support/Version.h"

#include <cstdio>

namespace {

// Decimal conversion that skips leading blanks and stops at the first
// character that is not a digit.
unsigned ReadNumber(const char* text) {
    while (*text == ' ' || *text == '\t') {
        ++text;
    }
    unsigned value = 0;
    while (*text >= '0' && *text <= '9') {
        value = value * 10 + static_cast<unsigned>(*text - '0');
        ++text;
    }
    return value;
}

}  // namespace

std::string FormatFileVersion(const char* fileVersion) {
    if (fileVersion == nullptr) {
        return std::string();
    }
    unsigned numbers[4] = {0, 0, 0, 0};
    const char* cursor = fileVersion;
    for (int i = 0; i < 4; ++i) {
        numbers[i] = ReadNumber(cursor);
        while (*cursor != '\0' && *cursor != ',') {
            ++cursor;
        }
        if (*cursor != ',') {
            break;
        }
        ++cursor;
    }
    char text[80];
    std::snprintf(text, sizeof text, "%u.%02u.%04u", numbers[0], numbers[1], numbers[3]);
    return text;
}
