/*
 * Carries out one device command on one port and hands back the PortRun that describes it. A job
 * builds its own Session, and the small step functions each wrap one call on the session's object
 * and put what they learn into session.Run(). The jobs chain steps with && and ||, so a failed
 * step keeps the later ones in the chain from being called. The one-step commands go through
 * OneStepJob, while programming, verifying and reading have jobs of their own.
 */
#include "tools/marivel/MarivelJobs.h"

#include <cctype>

#include "atmel/Marivel.h"
#include "tools/marivel/MarivelHints.h"

namespace marivel {

namespace {

using Session = TargetSession<CDIZOvod>;

// Text from the target goes on the terminal: its line ends and any other
// control character are left out.
std::string Printable(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // The cast matters where char is signed: a byte such as 0xE9 would compare as negative and
        // be dropped, while as 233 it passes. The text "at 0x1F\r\n" comes out as "at 0x1F".
        if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F) {
            out += c;
        }
    }
    return out;
}

// The common start of every device command.
bool OpenAndSync(Session& session, const CommonOptions& common) {
    // The order is fixed by &&: a port that did not open is never synced.
    return session.OpenPort(common.baud, common.board) && session.SyncTarget(common.board);
}

bool ReadVersion(Session& session) {
    return session.Step("ispReadBootloaderVersion", [&] {
        std::int32_t res = 0;
        OutText version;
        session.Target().ispReadBootloaderVersion(&version, &res);
        // A call that delivers no text stores an empty string, which Identity reports as null.
        session.Run().bootloader = version.value_or("");
        return res;
    });
}

bool BlankCheck(Session& session) {
    return session.Step("ispBlankCheckDevice", [&] {
        std::int32_t res = 0;
        OutText where;
        session.Target().ispBlankCheckDevice(&where, &res);
        std::string detail = Printable(where.value_or(""));
        // A location is "at 0x" and the address the target sent; without
        // a hex digit there, nothing came back.
        const std::string lead = "at 0x";
        // The lead is 5 characters long, so detail[5] is the first address digit: "at 0x1F40"
        // stays as it is, while a bare "at 0x" becomes kNoAnswer. Text that does not begin with
        // the lead is kept unchanged.
        if (detail.rfind(lead, 0) == 0 &&
            (detail.size() == lead.size() ||
             std::isxdigit(static_cast<unsigned char>(detail[lead.size()])) == 0)) {
            detail = kNoAnswer;
        }
        session.Run().detail = detail;
        return res;
    });
}

bool StartApp(Session& session) {
    return session.Step("ispEnterAppliMode", [&] {
        std::int32_t res = 0;
        session.Target().ispEnterAppliMode(&res);
        return res;
    });
}

// A command of one step after the common start.
PortRun OneStepJob(const CommonOptions& common, const std::string& port, bool (*step)(Session&)) {
    Session session(port, kMarivel);
    // When the port does not open or sync, the step is skipped but Release and Finish still run.
    // The step's bool is dropped because the caller gets nothing but the PortRun from Finish.
    if (OpenAndSync(session, common)) {
        step(session);
    }
    session.Release(common.board);
    return session.Finish();
}

}  // namespace

ImageLoad LoadImage(const ImageFile& file, bool withBytes) {
    return LoadImageWith<CDIZOvod>(kMarivel, file, withBytes);
}

PortRun ProgramJob(const CommonOptions& common, const Options& options, const std::string& port,
                   ProgressDisplay& progress, std::size_t row) {
    Session session(port, kMarivel);
    CDIZOvod& object = session.Target();
    // The || chain stops at the first failure, so a file that does not load ends the job before
    // the port is opened. An option that is off makes its && part false and its step is passed
    // over.
    if (!session.LoadImage(common.Input()) || !OpenAndSync(session, common) ||
        !ReadVersion(session) || (options.erase && !session.EraseDevice()) ||
        (options.blankCheck && !BlankCheck(session))) {
        return session.Finish();
    }
    const std::uint32_t cookie = object.Advise(session.ProgressSink(progress, row));
    const bool programmed = session.Step("ispProgramDevice", [&] {
        std::int32_t res = 0;
        object.ispProgramDevice(&res);
        return res;
    });
    // Unadvise runs whether or not programming worked, since the sink is wanted for this one step.
    object.Unadvise(cookie);
    // The application is started only on a target whose programming succeeded.
    if (programmed && options.startApp) {
        StartApp(session);
    }
    session.Release(common.board);
    return session.Finish();
}

PortRun VerifyJob(const CommonOptions& common, const std::string& port, ProgressDisplay& progress,
                  std::size_t row) {
    Session session(port, kMarivel);
    if (session.LoadImage(common.Input()) && OpenAndSync(session, common) && ReadVersion(session)) {
        VerifyStep(session, progress, row);
    }
    session.Release(common.board);
    return session.Finish();
}

PortRun ReadJob(const CommonOptions& common, const Options& options, const std::string& port,
                ProgressDisplay& progress, std::size_t row) {
    Session session(port, kMarivel);
    if (OpenAndSync(session, common) && ReadVersion(session)) {
        ReadStep(session, options.read, "the target", progress, row);
    }
    session.Release(common.board);
    return session.Finish();
}

PortRun InfoJob(const CommonOptions& common, const std::string& port) {
    return OneStepJob(common, port, ReadVersion);
}

PortRun EraseJob(const CommonOptions& common, const std::string& port) {
    // The lambda captures nothing, which lets it convert to the plain function pointer that
    // OneStepJob takes.
    return OneStepJob(common, port, [](Session& session) { return session.EraseDevice(); });
}

PortRun BlankCheckJob(const CommonOptions& common, const std::string& port) {
    return OneStepJob(common, port, BlankCheck);
}

PortRun StartAppJob(const CommonOptions& common, const std::string& port) {
    return OneStepJob(common, port, StartApp);
}

JsonObject Identity(const PortRun& run) {
    JsonObject fields;
    // Jobs that never call ReadVersion, such as the erase, leave the version empty; null tells a
    // JSON reader that it is not known.
    if (run.bootloader.empty()) {
        fields.AddNull("bootloaderVersion");
    } else {
        fields.Add("bootloaderVersion", run.bootloader);
    }
    return fields;
}

}  // namespace marivel
