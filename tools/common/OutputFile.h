#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes bytes to path through a temporary file in the same folder that is
// renamed over path only once it is complete: a failed write leaves neither
// a partial file nor a changed old one. False with a message on failure.
bool WriteFileAtomically(const std::string& path, const std::vector<std::uint8_t>& bytes,
                         std::string& error);
