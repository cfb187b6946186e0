/*
 * Turns the outcome of a run on one port into a phrase that tells the user what to check or do
 * next. The step, the detail and the result code decide together: failures while reading flash
 * back are sorted out first, and what remains goes through a switch on the code. The order
 * matters, because the switch words the same codes for other steps, above all for writing. The
 * phrases start in lower case and have no full stop, so that they can follow other text.
 */
#include "tools/marivel/MarivelHints.h"

#include "support/ResultCode.h"

namespace marivel {

std::string Hint(const PortRun& run) {
    const bool readBack = run.step == "Verify" || run.step == "ReadMemory";
    // A detail from Verify, such as "differs at 0x00001234: target 0x12, image 0x34", means the
    // flash was read and is different, so this comes before any look at the code.
    if (run.step == "Verify" && !run.detail.empty()) {
        return "that the target holds the file: program it ('marivel program FILE --erase')";
    }
    if (readBack && run.result == MarivelCode(Result::SecurityBitSet)) {
        return "the chip's security level refuses reading its flash back; only an erase lifts it";
    }
    // A Verify that gets here has no detail, so no differing address is known and the line is
    // suspected. The same code from a programming step falls to the switch, which asks about the
    // erase instead.
    if (readBack && run.result == MarivelCode(Result::VerifyFailed)) {
        return "the line: the flash did not read back whole (a lower --baud may help)";
    }
    switch (run.result) {
        case MarivelCode(Result::NotSpecified):
            return "the machine ran out of memory loading the image";
        case MarivelCode(Result::HexFileFormatError):
            return "that the file is an Intel HEX file (records ':LLAAAATT...'); "
                   "'marivel image FILE' shows how it loads";
        case MarivelCode(Result::ImageTooLarge):
            return "the image must lie within 0x0000 to 0xFFFF of the flash";
        case MarivelCode(Result::OpenPortFailed):
            return "the port name ('marivel ports' lists them), that no other program holds the "
                   "port, and your permission on it (group dialout)";
        case MarivelCode(Result::SyncFailed):
            return "cable, power and ground, that the target runs its boot loader (held in reset "
                   "with the boot loader selected), and the baud rate (--baud)";
        // Reading back was handled above, so this is about changing the chip. The advice depends
        // on the step: an erase helps before writing, but after a hand-over it would destroy the
        // application that is ready to start.
        case MarivelCode(Result::SecurityBitSet):
            if (run.step == "ispEnterAppliMode") {
                // An erase would clear the level, and the application with it.
                return "the chip's security level refuses changes to its boot loader bytes: "
                       "most likely it was handed over before (start-app or program "
                       "--start-app); its application then starts at the next reset with the "
                       "boot loader not selected (an erase would clear the level and the "
                       "application with it)";
            }
            if (run.step == "ispProgramDevice") {
                return "the chip's security level refuses writes: program with --erase (the "
                       "erase clears the level)";
            }
            return "the chip's security level refuses this; only an erase ('marivel erase' or "
                   "program --erase) clears it, and that removes the firmware";
        case MarivelCode(Result::ReadSpecialByteFailed):
            return "the line: the target did not answer a read of its boot loader bytes; check "
                   "the baud rate (--baud)";
        case MarivelCode(Result::EraseFailed):
            return "the line and the target's supply; erasing takes a while on large parts";
        case MarivelCode(Result::BlankCheckFailed):
            // Compared before the test for an empty detail, since this marker would otherwise be
            // taken for the address of a byte that is not blank.
            if (run.detail == kNoAnswer) {
                return "the target did not answer the blank check: cable, power, and that it "
                       "still runs its boot loader";
            }
            // No detail means no address was reported, so nothing shows that the flash holds data,
            // and advice to erase it first would be premature.
            return run.detail.empty()
                       ? "the boot loader refused the blank check three times: the line (--baud), "
                         "or a security level that only an erase clears"
                       : "the flash is not blank: erase it first ('marivel erase' or program "
                         "--erase)";
        case MarivelCode(Result::ProgramFailed):
        case MarivelCode(Result::VerifyFailed):
            return "that the flash was erased (--erase), the line (a lower --baud may help) and "
                   "that the image fits the part";
        case MarivelCode(Result::Canceled):
            return "the run was cancelled; program the target again";
        case MarivelCode(Result::EnterAppliModeFailed):
        case MarivelCode(Result::DisableJumpBitFailed):
        case MarivelCode(Result::SecurityLevel1Failed):
            return "the line; the boot loader refused to hand over to the application";
        // A code without a case of its own still gets an answer, so the result is never empty.
        default:
            return "the log of the run (--trace shows it on the terminal)";
    }
}

}  // namespace marivel
