#pragma once

#include <cstdint>

#include "support/ResultCode.h"

// The few points in which the shared support code of the two deliverables
// differs. Each library passes its own instance to the code it shares.
struct Deliverable {
    const char* name;               // "Kestova" or "Marivel"
    const char* className;          // log line prefix: "CRIDEzer" or "CDIZOvod"
    ResultColumn column;            // which number of each result it reports
    bool strictLinearAddress;       // type 04 records keep the exact address (no 4 MiB window)
    std::uint32_t maxImageLength;   // 0: no limit; otherwise longer images give ImageTooLarge
    const char* logKeyPath;         // settings key below the local machine
    const char* defaultFilePrefix;  // "LPC" or "ATM"
    const char* fileVersion;        // "1, 1, 0, 4" style

    // This deliverable's number of a result (0 when it has no such result).
    constexpr ResultCode Code(Result result) const { return CodeOf(result, column); }
};

extern const Deliverable kKestova;
extern const Deliverable kMarivel;
