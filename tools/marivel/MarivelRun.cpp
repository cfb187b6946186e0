/*
 * Runs one request against one port as a fixed series of steps and turns a failed run into advice
 * for the user. RunMarivel queues each call on the programmer object through Session::Step, which
 * skips the call once an earlier step has failed or Ctrl-C has come, so the sequence reads
 * straight through without checks after each step. The session owns the object and the PortRun
 * that the steps fill in. Finish has to come last, as it closes the object and takes the time.
 * MarivelHint later works from that PortRun alone.
 */
#include "tools/marivel/MarivelRun.h"

#include <cstdio>
#include <functional>
#include <memory>

#include "atmel/Marivel.h"
#include "tools/common/InputFile.h"
#include "tools/common/Interrupt.h"

namespace {

// Result codes as the object returns them, worked out at compile time so that they compare
// directly with a step's std::int32_t.
constexpr std::int32_t kCanceled = MarivelCode(Result::Canceled);
constexpr std::int32_t kHexFormatError = MarivelCode(Result::HexFileFormatError);

// Text from the target goes on the terminal: its line ends and any other
// control character are left out.
std::string Printable(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // Compared as unsigned, bytes from 0x80 up are kept; 0x00 to 0x1F and 0x7F are dropped, so
        // a carriage return or an escape from the target cannot act on the terminal.
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
            out += c;
        }
    }
    return out;
}

// Progress events of programming: shown, and the place where a Ctrl-C is
// turned into a cancel request (the object looks at it before each block).
class ProgressSink : public CompletionSink {
  public:
    // Keeps references to the object and the display, so both must outlive the sink. The byte
    // count is copied, which means it has to be final before the sink is built.
    ProgressSink(CDIZOvod& object, ProgressDisplay& progress, std::size_t row, std::uint32_t bytes)
        : m_object(object), m_progress(progress), m_row(row), m_bytes(bytes) {}

    void CompletionPercentChanged(long lPercent) override {
        m_progress.Update(m_row, lPercent, m_bytes);
        // The request only asks the object to stop. The programming call then returns on its own,
        // and Step sorts its code into the right outcome.
        if (InterruptRequested()) {
            m_object.ispAsyncCancel();
        }
    }

  private:
    CDIZOvod& m_object;
    ProgressDisplay& m_progress;
    std::size_t m_row;
    std::uint32_t m_bytes;
};

// One programmer object together with the record of its run. The first failure is the one that
// counts: Step makes no call after it, so its step, code and text are not overwritten by later
// steps.
class Session {
  public:
    Session(const std::string& port, ProgressDisplay& progress, std::size_t row)
        : m_progress(progress), m_row(row) {
        m_run.port = port;
        m_started = NowNanos();
        std::int32_t result = 0;
        m_object.ispInit(&result);
    }

    ~Session() {
        // A cookie of 0 means that WatchProgress was never called and there is nothing to
        // unsubscribe. The sink refers to m_object, so it is detached here, before the members are
        // destroyed.
        if (m_cookie != 0) {
            m_object.Unadvise(m_cookie);
        }
    }

    // Runs one step unless an earlier one failed or Ctrl-C came; a non-zero
    // code ends the run with that step as the failing one.
    bool Step(const char* name, const std::function<std::int32_t()>& call,
              PortRun::Outcome failure = PortRun::Outcome::TargetFailure) {
        if (m_run.Failed()) {
            return false;
        }
        // A Ctrl-C between two steps has no failing call to blame, so the step name stays empty
        // and the cancel code stands in for a result.
        if (InterruptRequested()) {
            Fail("", kCanceled, PortRun::Outcome::Interrupted);
            return false;
        }
        const std::int32_t result = call();
        if (result == 0) {
            return true;
        }
        // The cancel code counts as an interruption only if Ctrl-C was really pressed; otherwise
        // it is reported with the failure kind the caller chose, by default a target failure.
        Fail(name, result,
             result == kCanceled && InterruptRequested() ? PortRun::Outcome::Interrupted : failure);
        return false;
    }

    // Closes the port and releases the image whatever happened.
    PortRun Finish() {
        // The code of ispDeinit goes into a local and is not copied to the run, so closing cannot
        // replace the result of the step that failed.
        std::int32_t result = 0;
        m_object.ispDeinit(&result);
        m_run.seconds = SecondsSince(m_started);
        return m_run;
    }

    // For input that the loader accepted but that the run cannot use. It must be called only while
    // the run has not failed, because it writes over the outcome without asking.
    void FailInput(const char* step, std::int32_t code, const std::string& detail) {
        Fail(step, code, PortRun::Outcome::InputFailure);
        m_run.detail = detail;
    }

    CDIZOvod& Object() { return m_object; }
    PortRun& Run() { return m_run; }

    // Call this after run.bytes is set: the sink takes its own copy of the count, and a later
    // change would not reach the display.
    void WatchProgress() {
        m_cookie = m_object.Advise(
            std::make_shared<ProgressSink>(m_object, m_progress, m_row, m_run.bytes));
    }

  private:
    void Fail(const char* step, std::int32_t code, PortRun::Outcome outcome) {
        m_run.outcome = outcome;
        m_run.result = code;
        m_run.step = step;
        OutText text;
        m_object.GetErrorText(code, &text);
        m_run.text = text.value_or("");
        // Asked at the moment of failure, while the object still has its port; Finish calls
        // ispDeinit only later.
        m_run.portLost = m_object.PortLost();
    }

    CDIZOvod m_object;
    ProgressDisplay& m_progress;
    std::size_t m_row;
    PortRun m_run;
    std::int64_t m_started = 0;
    std::uint32_t m_cookie = 0;
};

}  // namespace

PortRun RunMarivel(const MarivelRequest& request, const std::string& port,
                   ProgressDisplay& progress, std::size_t row) {
    using Command = MarivelRequest::Command;
    Session session(port, progress, row);
    CDIZOvod& object = session.Object();
    PortRun& run = session.Run();
    // Shared by the lambdas below as the out parameter of their calls. Each call writes it and the
    // lambda returns it at once, so no step depends on the value left by the one before.
    std::int32_t result = 0;

    if (request.command == Command::Program) {
        session.Step(
            "ispParseHexFile",
            [&] {
                if (WouldBlockTheLoader(request.hexFile)) {
                    // A FIFO without a writer would hold the loader's open
                    // forever.
                    return MarivelCode(Result::HexFileSizeFailed);
                }
                OutText placement;
                object.ispParseHexFile(request.hexFile, &placement, &result);
                return result;
            },
            PortRun::Outcome::InputFailure);
        // Read after the step whether or not it worked; the tests below look at run.Failed()
        // first, so a failed load is not mistaken for an empty file.
        run.bytes = object.Image().Length;
        // A file without data records loads as an empty image; there is
        // nothing to program, and the run must not report a programmed target.
        if (!run.Failed() && run.bytes == 0) {
            session.FailInput("ispParseHexFile", kHexFormatError, "the file holds no data");
        }
        run.missingEndRecord = !run.Failed() && object.Image().MissingEndRecord;
    }
    // After an input failure Step does not make this call, so a bad HEX file never touches the
    // port.
    session.Step("ispOpenPort", [&] {
        object.ispOpenPort(port, request.baud, &result);
        return result;
    });
    session.Step("ispSyncTarget", [&] {
        object.ispSyncTarget(&result);
        return result;
    });

    const auto readVersion = [&] {
        OutText version;
        object.ispReadBootloaderVersion(&version, &result);
        run.bootloader = version.value_or("");
        return result;
    };
    const auto erase = [&] {
        object.ispEraseDevice(&result);
        return result;
    };
    const auto blankCheck = [&] {
        OutText where;
        object.ispBlankCheckDevice(&where, &result);
        // Stored before Step sees the code. Fail leaves the detail alone, so the location survives
        // into the failed run, where MarivelHint looks at it.
        run.detail = Printable(where.value_or(""));
        return result;
    };
    const auto startApp = [&] {
        object.ispEnterAppliMode(&result);
        return result;
    };

    // The commands differ only from here on; opening and syncing are common to them. Program reads
    // the version first so that its report can name the boot loader.
    switch (request.command) {
        case Command::Program:
            session.Step("ispReadBootloaderVersion", readVersion);
            // The erase comes before the blank check, as a check made first would find the old
            // contents.
            if (request.erase) {
                session.Step("ispEraseDevice", erase);
            }
            if (request.blankCheck) {
                session.Step("ispBlankCheckDevice", blankCheck);
            }
            session.WatchProgress();
            if (session.Step("ispProgramDevice", [&] {
                    // The row is set to 0 inside the step, so it shows programming as begun only
                    // if the step is really reached.
                    progress.Update(row, 0, run.bytes);
                    object.ispProgramDevice(&result);
                    return result;
                })) {
                // Drawn by hand after success, so the row ends at 100 whatever the last event
                // reported.
                progress.Update(row, 100, run.bytes);
            }
            if (request.startApp) {
                // Needs no test of its own: if programming failed, Step skips the start and the
                // target is not handed a partial image.
                session.Step("ispEnterAppliMode", startApp);
            }
            break;
        case Command::Info:
            session.Step("ispReadBootloaderVersion", readVersion);
            break;
        case Command::Erase:
            session.Step("ispEraseDevice", erase);
            break;
        case Command::BlankCheck:
            session.Step("ispBlankCheckDevice", blankCheck);
            break;
        case Command::StartApp:
            session.Step("ispEnterAppliMode", startApp);
            break;
    }
    PortRun done = session.Finish();
    // A run that failed on its file never had any progress to close, so its row is left alone.
    // Both the loader's own failures and the empty file carry this step name.
    if (request.command == Command::Program && done.step != "ispParseHexFile") {
        char text[64];
        std::snprintf(text, sizeof text, done.Failed() ? "failed after %.1f s" : "done in %.1f s",
                      done.seconds);
        progress.Finish(row, text);
    }
    return done;
}

std::string MarivelHint(const PortRun& run) {
    // Has to come before the switch: an interrupted run also carries the cancel code, and would
    // otherwise get the general text for cancelled runs.
    if (run.outcome == PortRun::Outcome::Interrupted) {
        return "interrupted by Ctrl-C; the port is closed and the target holds a partial image: "
               "program it again";
    }
    // MarivelCode is constexpr, which is what allows its results as case labels. Texts that begin
    // with "that" or name a thing are written as what to check, so new ones should follow the same
    // form.
    switch (run.result) {
        case MarivelCode(Result::NotSpecified):
            return "the machine ran out of memory loading the image";
        case MarivelCode(Result::HexFileOpenFailed):
            return "that the HEX file exists and is readable";
        case MarivelCode(Result::HexFileSizeFailed):
            return "that the HEX file is not empty and is a regular file";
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
        case MarivelCode(Result::SecurityBitSet):
            return "the chip's security level refuses this: erase it first (--erase)";
        case MarivelCode(Result::ReadSpecialByteFailed):
            return "the line: the target did not answer a read of its boot loader bytes; check "
                   "the baud rate (--baud)";
        case MarivelCode(Result::EraseFailed):
            return "the line and the target's supply; erasing takes a while on large parts";
        case MarivelCode(Result::BlankCheckFailed):
            return run.detail.empty() ? "the line; run the blank check again"
                                      : "the flash is not blank: erase it first (--erase)";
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
        // Any code without a case of its own ends here, so a new result code still yields a usable
        // hint.
        default:
            return "the log of the run (--trace shows it on the terminal)";
    }
}
