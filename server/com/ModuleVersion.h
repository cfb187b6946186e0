#pragma once

#include <string>

#include "server/com/WinHeaders.h"

// The full path of the module's file, however long and whatever its
// characters; S_OK, or the error when the path cannot be had whole.
HRESULT ModuleFilePath(HINSTANCE module, std::wstring* path);

// The text of GetVersion from the FileVersion value of the module's version
// resource (string table 040904B0), as "1.01.0004"; empty when the module
// has no such value.
std::string ModuleVersionText(HINSTANCE module);
