/*
 * Turns the outcome of a failed run into advice for the user. BootLoaderStatus recovers the boot
 * loader's own status from a result code, and both StatusDetail and Hint build on it. Hint goes
 * through the failed step and the result code from the most specific case to the most general and
 * returns at the first match, so the order of its tests is part of its behaviour.
 */
#include "tools/kestova/KestovaHints.h"

#include "lpc/PartLayout.h"
#include "support/ResultCode.h"
#include "tools/kestova/KestovaJobs.h"

namespace kestova {

// The codes of refused commands form one block starting at IspCmdSuccess, with the status as the
// offset: first + 19 gives 19, first + 255 gives 255, and first + 256 is outside and gives -1.
int BootLoaderStatus(std::int32_t code) {
    const std::int32_t first = KestovaCode(Result::IspCmdSuccess);
    return code >= first && code <= first + kNoStatus ? code - first : -1;
}

std::string StatusDetail(const PortRun& run) {
    const int status = BootLoaderStatus(run.result);
    // This one test covers two cases without a detail: -1, a code that is no status, and 0 to 19,
    // the known statuses. Only 20 to 255 go on.
    if (status <= kLastKnownStatus) {
        return std::string();
    }
    return status == kNoStatus ? "no status number in the answer"
                               : "boot loader status " + std::to_string(status);
}

// The step names are compared as text, so they must stay equal to those given to Step, such as
// "ispReadDeviceId"; a renamed step would silently fall through to the general advice at the end.
std::string Hint(const PortRun& run, const CommonOptions& common, const Options& options) {
    const std::string baud = std::to_string(common.baud);
    const std::string osc = std::to_string(options.oscKHz);
    if (run.step == "ispParseHexFile") {
        return "that '" + common.hexFile +
               "' is an Intel HEX file for an LPC2xxx part (try 'kestova image FILE')";
    }
    if (run.step == "ispSyncTarget") {
        if (run.result == KestovaCode(Result::SetTimeoutFailed)) {
            return "the target runs its application and did not hand over to its boot loader; "
                   "reset it into ISP mode (P0.14 low at reset)";
        }
        if (run.result == KestovaCode(Result::OscillatorFailed)) {
            return "that --osc " + osc + " is the target's crystal frequency in kHz";
        }
        return "that the target is powered, wired to " + run.port +
               " (TxD/RxD crossed, common ground) and in ISP mode (P0.14 low at reset), "
               "and that it can run at " +
               baud + " baud with a " + osc + " kHz crystal (try a lower --baud)";
    }
    // Must precede the next test, which accepts any failure of ispReadDeviceId and would blame the
    // line although the part did answer.
    if (run.step == "ispReadDeviceId" && run.result == KestovaCode(Result::UnknownDevice)) {
        return "the part answered a part id that kestova does not know (--trace shows it); "
               "'kestova parts' lists the parts it supports";
    }
    if (run.step == "ispReadBootloaderVersion" || run.step == "ispReadDeviceId") {
        return "the line to the target (cable, noise, a lower --baud); --trace shows the exchange";
    }
    if (run.step == "Verify" && !run.detail.empty()) {
        return "that the target holds '" + common.hexFile + "': program it ('kestova program " +
               common.hexFile + "')";
    }
    // Reading back gets its own advice; the same code from another step, such as programming,
    // reaches the later test with a different explanation.
    if ((run.step == "Verify" || run.step == "ReadMemory") &&
        run.result == KestovaCode(Result::IspCodeReadProtection)) {
        return "code read protection (CRP) is on: the part does not let its flash be read "
               "back; only an erase of the whole flash ('kestova erase', which destroys the "
               "firmware) and a reset into ISP mode after it lift it";
    }
    if (run.step == "Verify" && run.result == KestovaCode(Result::VerifyFailed)) {
        // Tested before the size, since a RAM image of 64 bytes or fewer would otherwise be
        // described as lying in flash.
        if (run.imageOffset >= kestova::kRamBase) {
            return "'" + common.hexFile +
                   "' is a RAM image (at 0x40000000 or above), which is lost at reset: verify "
                   "compares flash only";
        }
        if (run.bytes <= kLpcBootVectorBytes) {
            return "'" + common.hexFile +
                   "' lies within the first 64 bytes of flash, which the boot block's vectors "
                   "hide from a read while the boot loader runs: it cannot be verified";
        }
    }
    if (run.result == KestovaCode(Result::ImageTooLarge)) {
        return "that the image fits the flash of the part (" + run.device + ")";
    }
    if (run.result == KestovaCode(Result::BlockChecksumFailed)) {
        return "the target stopped answering or kept refusing a block: its power, the cable, "
               "and the line's quality (try a lower --baud)";
    }
    // Stands ahead of the general status branch, so that read protection keeps its specific
    // instructions.
    if (run.result == KestovaCode(Result::IspCodeReadProtection)) {
        return "code read protection (CRP) is on: the part refuses to read or compare its "
               "flash, and it keeps refusing after an erase until it is reset, so what was "
               "written cannot be checked; run 'kestova erase', reset the target into ISP mode, "
               "then program again (an image with a CRP word at 0x1FC turns it on at the next "
               "reset)";
    }
    // A status of 0 or more means the boot loader did answer. Status 200 is reported as unknown,
    // with its number; 255 has no number to show.
    if (const int status = BootLoaderStatus(run.result); status >= 0) {
        if (status > kLastKnownStatus) {
            return "the boot loader answered " +
                   (status == kNoStatus ? std::string("without a status number")
                                        : "status " + std::to_string(status)) +
                   ", which is none of the LPC2xxx ISP statuses (0 to " +
                   std::to_string(kLastKnownStatus) +
                   "); the line to the target (a lower --baud); --trace shows the exchange";
        }
        return "the boot loader refused a command with status " + std::to_string(status) + " (" +
               run.text + "); --trace shows the exchange";
    }
    return "the target and its line; --trace shows the exchange";
}

}  // namespace kestova
