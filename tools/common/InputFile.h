#pragma once

#include <sys/stat.h>

#include <cctype>
#include <cstddef>
#include <string>

// The loader opens its file with a plain blocking open: on a FIFO without a
// writer (or on a device) that waits forever. Such a file cannot be loaded
// anyway (the loader needs its size), so the tools refuse it before the load
// with the loader's own code for that, HexFileSizeFailed.

// True when path names something other than a regular file or a folder
// (both of which the loader answers at once).
inline bool WouldBlockTheLoader(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return false;
    }
    return !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

// True when path ends in extension (such as ".bin"), in any case.
inline bool HasExtension(const std::string& path, const std::string& extension) {
    if (path.size() < extension.size()) {
        return false;
    }
    const std::size_t from = path.size() - extension.size();
    for (std::size_t i = 0; i < extension.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(path[from + i])) !=
            std::tolower(static_cast<unsigned char>(extension[i]))) {
            return false;
        }
    }
    return true;
}
