#pragma once

// What verify and read do alike in both programs: the options of read, the
// range it reads, the output file's format, the text of a difference, and
// the steps on an object (CRIDEzer or CDIZOvod, which share ReadMemory,
// Verify, FlashSize and VerifyMismatch).

#include <CLI/CLI.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/OutputFile.h"
#include "tools/common/ProgressDisplay.h"
#include "tools/common/TargetSession.h"

// read's own options, as given.
struct ReadRequest {
    std::string start;   // --start A ("" for the flash start)
    std::string length;  // --length N ("" for the rest of the flash)
    std::string output;  // -o, --output OUT
};

// Adds --start, --length (decimal or 0x hex, checked while parsing) and the
// required -o/--output.
void AddReadOptions(CLI::App& command, ReadRequest& request);

// A decimal or 0x hexadecimal number of 32 bits; false for anything else.
bool ParseNumber(const std::string& text, std::uint32_t& value);

// The range of a flash of flashSize bytes that request names; false with a
// message when it is empty or goes beyond the flash (what names the part).
bool ResolveRange(const ReadRequest& request, std::uint32_t flashSize, const std::string& what,
                  std::uint32_t& start, std::uint32_t& length, std::string& error);

// The bytes of the output file at path: Intel HEX (data records of 16
// bytes from start, extended linear address records where the upper 16
// bits change, the end record) when the name ends in .hex or .ihx (any
// case), the raw bytes otherwise.
std::vector<std::uint8_t> MemoryFileBytes(const std::string& path, std::uint32_t start,
                                          const std::vector<std::uint8_t>& bytes);

// "differs at 0x00001234: target 0x12, image 0x34".
std::string MismatchText(std::uint32_t address, std::uint8_t target, std::uint8_t image);

// Verify as a step with the progress display; a difference goes into the
// run's detail.
template <class Object>
bool VerifyStep(TargetSession<Object>& session, ProgressDisplay& progress, std::size_t row) {
    Object& object = session.Target();
    const std::uint32_t cookie = object.Advise(session.ProgressSink(progress, row));
    const bool equal = session.Step("Verify", [&] {
        std::optional<typename Object::VerifyMismatch> mismatch;
        const std::int32_t res = object.Verify(mismatch);
        if (mismatch) {
            session.Run().detail =
                MismatchText(mismatch->Address, mismatch->Target, mismatch->Image);
        }
        return res;
    });
    object.Unadvise(cookie);
    return equal;
}

// The range of request on the object's flash (a usage error when it does
// not fit), ReadMemory as a step, and the output file.
template <class Object>
bool ReadStep(TargetSession<Object>& session, const ReadRequest& request, const std::string& what,
              ProgressDisplay& progress, std::size_t row) {
    Object& object = session.Target();
    std::uint32_t start = 0;
    std::uint32_t length = 0;
    std::string error;
    if (!ResolveRange(request, object.FlashSize(), what, start, length, error)) {
        session.UsageError(error);
        return false;
    }
    session.Run().bytes = length;
    std::vector<std::uint8_t> bytes;
    const std::uint32_t cookie = object.Advise(session.ProgressSink(progress, row));
    const bool read =
        session.Step("ReadMemory", [&] { return object.ReadMemory(start, length, bytes); });
    object.Unadvise(cookie);
    if (!read) {
        return false;
    }
    if (!WriteFileAtomically(request.output, MemoryFileBytes(request.output, start, bytes),
                             error)) {
        session.UsageError(error + " (check the folder and its permissions)");
        return false;
    }
    return true;
}
