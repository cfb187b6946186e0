#pragma once

#include <string>

// The text of GetVersion from a FileVersion value such as "1, 1, 0, 4":
// "%u.%02u.%04u" of the first, second and fourth number (here 1.01.0004).
// A null value gives an empty text.
std::string FormatFileVersion(const char* fileVersion);
