#pragma once

#include <cstdint>

#include "support/ResultCode.h"

// The few points in which the shared support code of the two deliverables
// differs. Each library passes its own instance to the code it shares.
struct Deliverable {
    const char* name;               // "Kestova" or "Marivel"
    const char* className;          // log line prefix: "CRIDEzer" or "CDIZOvod"
    ResultCode openPortFailed;      // 519 or 521
    bool strictLinearAddress;       // type 04 records keep the exact address (no 4 MiB window)
    std::uint32_t maxImageLength;   // 0: no limit; otherwise longer images give imageTooLarge
    ResultCode imageTooLarge;       // code for an image beyond maxImageLength
    const char* logKeyPath;         // settings key below the local machine
    const char* defaultFilePrefix;  // "LPC" or "ATM"
    const char* fileVersion;        // "1, 1, 0, 4" style
};

extern const Deliverable kKestova;
extern const Deliverable kMarivel;
