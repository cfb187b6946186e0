#include "tools/kestova/KestovaHints.h"

#include "support/ResultCode.h"

namespace kestova {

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
    if (run.step == "ispReadDeviceId" && run.result == KestovaCode(Result::UnknownDevice)) {
        return "the part answered an id that kestova does not know ('" + run.device +
               "'); see the list of supported LPC2xxx parts";
    }
    if (run.step == "ispReadBootloaderVersion" || run.step == "ispReadDeviceId") {
        return "the line to the target (cable, noise, a lower --baud); --trace shows the exchange";
    }
    if (run.step == "Verify" && !run.detail.empty()) {
        return "that the target holds '" + common.hexFile + "': program it ('kestova program " +
               common.hexFile + "')";
    }
    if ((run.step == "Verify" || run.step == "ReadMemory") &&
        run.result == KestovaCode(Result::IspCodeReadProtection)) {
        return "code read protection is on: the part does not let its flash be read back; only "
               "the erase of the whole flash lifts it";
    }
    if (run.result == KestovaCode(Result::ImageTooLarge)) {
        return "that the image fits the flash of the part (" + run.device + ")";
    }
    if (run.result == KestovaCode(Result::BlockChecksumFailed)) {
        return "the target stopped answering or kept refusing a block: its power, the cable, "
               "and the line's quality (try a lower --baud)";
    }
    if (run.result == KestovaCode(Result::IspCodeReadProtection)) {
        return "code read protection is on: the part accepts only the erase of its whole flash "
               "(program with --erase, or 'kestova erase')";
    }
    if (run.result >= KestovaCode(Result::IspCmdSuccess) &&
        run.result <= KestovaCode(Result::IspCmdSuccess) + 255) {
        return "the boot loader refused a command (its status is in the text); "
               "--trace shows the exchange";
    }
    return "the target and its line; --trace shows the exchange";
}

}  // namespace kestova
