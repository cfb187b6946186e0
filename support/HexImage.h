#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/Deliverable.h"
#include "support/ResultCode.h"

class CFileLog;

// The program to be written: Data[i] is the content of target address
// Offset + i; bytes no record wrote are 0xFF.
struct FlashImage {
    std::vector<std::uint8_t> Data;  // empty: no image bytes
    std::uint32_t Length = 0;        // multiple of 4 after a successful parse
    std::uint32_t Offset = 0;
    std::uint32_t Start = 0;
    // A HEX file that ended without its end-of-file record (type 01) loads,
    // but may be a download cut short: the programs warn about it.
    bool MissingEndRecord = false;

    bool HasData() const { return !Data.empty(); }
    // Bounded read: 0xFF beyond Length or beyond the buffer.
    std::uint8_t ByteAt(std::uint64_t index) const {
        return index < Length && index < Data.size() ? Data[static_cast<std::size_t>(index)] : 0xFF;
    }
    void Reset() {
        Data.clear();
        Data.shrink_to_fit();
        Length = Offset = Start = 0;
        MissingEndRecord = false;
    }
    // Releases the bytes but keeps the numbers.
    void ReleaseData() {
        Data.clear();
        Data.shrink_to_fit();
    }
};

// The first byte where a target's flash and an image differ, as a verify
// by read-back finds it.
struct FlashMismatch {
    std::uint32_t Address = 0;
    std::uint8_t Target = 0;
    std::uint8_t Image = 0;
};

// One hex digit to 0..15; any other character is logged and gives 0.
std::uint8_t Ascii2Hex(char character, const Deliverable& deliverable, CFileLog& log);

// Loads an Intel HEX file (or the raw bytes when hexConversion is off) into
// image. 0, NotSpecified (out of memory), HexFileOpenFailed, HexFileSizeFailed,
// HexFileFormatError, and with a length limit ImageTooLarge (the deliverable's
// numbers).
ResultCode ParseHexFile(FlashImage& image, const char* fileName, bool hexConversion,
                        const Deliverable& deliverable, CFileLog& log);

// Loads the raw bytes of a file (objcopy -O binary) as the image of data
// records that put them at address and on: Offset is where the loader
// would start memory for that address, bytes between Offset and address are
// erased. 0, NotSpecified (out of memory), HexFileOpenFailed,
// HexFileSizeFailed, HexFileFormatError (bytes beyond the 32-bit address
// space), and with a length limit ImageTooLarge.
ResultCode ParseBinaryFile(FlashImage& image, const char* fileName, std::uint32_t address,
                           const Deliverable& deliverable, CFileLog& log);

// The same conversion on text already in memory (used by ParseHexFile, and
// by tests and fuzzers).
ResultCode ConvertHexText(FlashImage& image, const char* text, std::size_t size,
                          const Deliverable& deliverable, CFileLog& log);

// "Offset: 0x%08X Start: 0x%08X Len: 0x%08X"
std::string FormatImagePlacement(const FlashImage& image);
