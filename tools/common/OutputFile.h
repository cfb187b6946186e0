#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes bytes to the output file path; false with a message on failure.
// A regular file, or a path that does not exist yet, gets a new file in the
// folder of the real target (after its symlinks, which are written through,
// not replaced) that is renamed over it only once it is complete: a failed
// write leaves neither a partial file nor a changed old one. A replaced file
// keeps its mode; a new one is 0644 less the umask. Anything else (a device,
// a FIFO, an open file behind /dev/stdout, or "-" for standard output) is
// opened and written where it is; a FIFO without a reader fails at once
// instead of waiting for one.
bool WriteFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes,
                         std::string& error);

// True when path is "-" or names the file that standard output goes to: the
// program's text must then go elsewhere.
bool IsStandardOutput(const std::string& path);
