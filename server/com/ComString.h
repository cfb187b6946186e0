#pragma once

#include <string>

#include "server/com/WinHeaders.h"
#include "support/Automation.h"

// Automation strings (UTF-16) to and from the narrow text of the objects,
// which is in the system's ANSI code page.

// A null string gives an empty text.
std::string ToNarrow(BSTR text);
// A new automation string; null when it cannot be allocated.
BSTR ToBstr(const std::string& text);
// Stores a new automation string copy of text into *out, or a null string
// when the operation set no text. False when the copy cannot be allocated.
bool StoreOutText(const OutText& text, BSTR* out);
