/*
 * Carries out the device commands of kestova, one job function per command, and prints the part
 * list. A job creates a session for one port, chains its steps with && so that the first failure
 * stops the rest, and returns the session's record of the run. The steps store the version and
 * identification texts in that record, where ReadJob, Hint and Identity use them later. Identity
 * turns these texts into JSON fields.
 */
#include "tools/kestova/KestovaJobs.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "lpc/CRIDEzer.h"
#include "lpc/LpcPartTable.h"
#include "tools/common/Json.h"
#include "tools/kestova/KestovaHints.h"

namespace kestova {

namespace {

using Session = TargetSession<CRIDEzer>;

// A missing text becomes an empty string. Removing the trailing line end matters to Identity,
// whose patterns reject a text with anything after the last field.
std::string Trimmed(const OutText& text) {
    std::string value = text.value_or(std::string());
    while (!value.empty() &&
           (value.back() == '\n' || value.back() == '\r' || value.back() == ' ')) {
        value.pop_back();
    }
    return value;
}

// The common start of every device command.
bool OpenAndSync(Session& session, const CommonOptions& common, const Options& options) {
    // The crystal frequency is set before synchronising because the LPC2000 handshake passes it to
    // the boot loader. The second step runs only if the port opened, and SyncTarget only if the
    // frequency was accepted.
    CRIDEzer& object = session.Target();
    std::int32_t res = 0;
    return session.OpenPort(common.baud, common.board) && session.Step("ispSetOscFrequency", [&] {
        object.ispSetOscFrequency(options.oscKHz, &res);
        return res;
    }) && session.SyncTarget(common.board);
}

bool ReadVersion(Session& session) {
    return session.Step("ispReadBootloaderVersion", [&] {
        std::int32_t res = 0;
        OutText version;
        session.Target().ispReadBootloaderVersion(&version, &res);
        // Stored before the result is known to Step, so the record holds whatever text came back
        // even when the call failed.
        session.Run().bootloader = Trimmed(version);
        return res;
    });
}

bool ReadDevice(Session& session) {
    return session.Step("ispReadDeviceId", [&] {
        std::int32_t res = 0;
        OutText device;
        session.Target().ispReadDeviceId(&device, &res);
        session.Run().device = Trimmed(device);
        return res;
    });
}

// The run as it ended, with the status of a refusal that has no text of
// its own in the failure line.
PortRun Finished(Session& session) {
    // A detail that a step has already set, such as a verify difference, is kept; StatusDetail
    // fills an empty one only, and itself returns nothing for known statuses.
    PortRun run = session.Finish();
    if (run.detail.empty()) {
        run.detail = StatusDetail(run);
    }
    return run;
}

}  // namespace

// Returns an empty string for a valid value and the error message otherwise. "12000" passes; "12"
// and "14.7456" fail but look like MHz, so the message suggests 12000 and 14746.
std::string CheckOscillator(const std::string& text) {
    constexpr double kLowest = 5000;
    constexpr double kHighest = 100000;
    char* end = nullptr;
    const long whole = std::strtol(text.c_str(), &end, 10);
    if (!text.empty() && *end == '\0' && whole >= kLowest && whole <= kHighest) {
        return std::string();
    }
    const double value = std::strtod(text.c_str(), &end);
    const bool number = !text.empty() && *end == '\0' && std::isfinite(value);
    std::string message =
        text + " is not a crystal frequency in kHz (a whole number from 5000 to 100000)";
    // The limits are the kHz range divided by 1000, 5 to 100, so a suggested value is itself
    // within the accepted range. "12000.0" is refused without a suggestion, as 12000 is no
    // plausible MHz value.
    if (number && value >= kLowest / 1000 && value <= kHighest / 1000) {
        // A frequency in MHz: say what it is in kHz.
        message += "; a " + text + " MHz crystal is --osc " +
                   std::to_string(static_cast<long>(std::lround(value * 1000)));
    }
    return message;
}

ImageLoad LoadImage(const ImageFile& file, bool withBytes) {
    return LoadImageWith<CRIDEzer>(kKestova, file, withBytes);
}

PortRun ProgramJob(const CommonOptions& common, const Options& options, const std::string& port,
                   ProgressDisplay& progress, std::size_t row) {
    Session session(port, kKestova);
    CRIDEzer& object = session.Target();
    // The order protects the target: the file is loaded before the port is opened, and the
    // optional erase comes last, once the part has been identified. A bad file or an unknown part
    // thus leaves the flash untouched.
    if (!session.LoadImage(common.Input()) || !OpenAndSync(session, common, options) ||
        !ReadVersion(session) || !ReadDevice(session) ||
        (options.erase && !session.EraseDevice())) {
        return Finished(session);
    }
    const std::uint32_t cookie = object.Advise(session.ProgressSink(progress, row));
    // The outcome of the step is not tested here, so the progress sink is disconnected and Release
    // runs after a failed programming too.
    session.Step("ispProgramDevice", [&] {
        std::int32_t res = 0;
        object.ispProgramDevice(&res);
        return res;
    });
    object.Unadvise(cookie);
    session.Release(common.board);
    return Finished(session);
}

PortRun VerifyJob(const CommonOptions& common, const Options& options, const std::string& port,
                  ProgressDisplay& progress, std::size_t row) {
    Session session(port, kKestova);
    if (session.LoadImage(common.Input()) && OpenAndSync(session, common, options) &&
        ReadVersion(session) && ReadDevice(session)) {
        VerifyStep(session, progress, row);
    }
    session.Release(common.board);
    return Finished(session);
}

PortRun ReadJob(const CommonOptions& common, const Options& options, const std::string& port,
                ProgressDisplay& progress, std::size_t row) {
    Session session(port, kKestova);
    if (OpenAndSync(session, common, options) && ReadVersion(session) && ReadDevice(session)) {
        // "Device detected: LPC2148, 512 kB ROM / 40 kB SRAM": the part's name.
        const std::string& device = session.Run().device;
        const std::string lead = "Device detected: ";
        // Cuts the name out of the identification: the text after the lead, up to the comma, gives
        // "LPC2148". Without the lead or a comma the text is used as far as it goes.
        std::string part = device.rfind(lead, 0) == 0 ? device.substr(lead.size()) : device;
        part = part.substr(0, part.find(','));
        std::uint32_t start = 0;
        // ReadStep must come first, as the note applies only to a read that succeeded. An omitted
        // start counts as address 0; a start of 0x3F gets the note, 0x40 does not.
        if (ReadStep(session, options.read, part, progress, row) &&
            (options.read.start.empty() ||
             (ParseNumber(options.read.start, start) && start < kLpcBootVectorBytes))) {
            session.Run().detail =
                "bytes 0x00 to 0x3F hold the boot block's vectors, which the boot loader maps "
                "over the flash: not what was programmed there";
        }
    }
    session.Release(common.board);
    return Finished(session);
}

PortRun InfoJob(const CommonOptions& common, const Options& options, const std::string& port) {
    Session session(port, kKestova);
    if (OpenAndSync(session, common, options) && ReadVersion(session)) {
        ReadDevice(session);
    }
    session.Release(common.board);
    return Finished(session);
}

PortRun EraseJob(const CommonOptions& common, const Options& options, const std::string& port) {
    Session session(port, kKestova);
    // The part has to be identified before anything is erased.
    if (OpenAndSync(session, common, options) && ReadDevice(session)) {
        session.EraseDevice();
    }
    session.Release(common.board);
    return Finished(session);
}

int PrintParts(bool json) {
    std::vector<JsonObject> list;
    // Listing begins at row 1; row 0 of the table is not shown.
    for (std::size_t row = 1; row < LpcPartTable.size(); ++row) {
        const LpcPartInfo& part = LpcPartTable[row];
        char id[16];
        // Ten characters and the terminator, which fit the 16 bytes of the buffer.
        std::snprintf(id, sizeof id, "0x%08X", static_cast<unsigned>(part.PartId));
        if (json) {
            list.push_back(JsonObject()
                               .Add("part", "LPC" + std::to_string(part.LpcNumber))
                               .Add("id", id)
                               .Add("flashKiB", part.FlashKB)
                               .Add("ramKiB", part.RamKB)
                               .Add("sectors", static_cast<long long>(part.SectorCount)));
        } else {
            std::printf("LPC%-6d id %s  %4d kB flash  %3d kB RAM  %2u sectors\n",
                        static_cast<int>(part.LpcNumber), id, static_cast<int>(part.FlashKB),
                        static_cast<int>(part.RamKB), static_cast<unsigned>(part.SectorCount));
        }
    }
    if (json) {
        std::printf("%s\n", JsonObject().Add("parts", list).Text().c_str());
    }
    return 0;
}

// Adds the same four keys for every run, with null for what cannot be read, so a consumer need not
// test whether a key exists. The three part fields are filled together or not at all.
JsonObject Identity(const PortRun& run) {
    JsonObject fields;
    int number = 0;
    int flashKiB = 0;
    int ramKiB = 0;
    char end = 0;
    // "Device detected: LPC2148, 512 kB ROM / 40 kB SRAM"; %c must find
    // nothing after the last field.
    if (std::sscanf(run.device.c_str(), "Device detected: LPC%d, %d kB ROM / %d kB SRAM%c", &number,
                    &flashKiB, &ramKiB, &end) == 3) {
        fields.Add("part", "LPC" + std::to_string(number))
            .Add("flashKiB", flashKiB)
            .Add("ramKiB", ramKiB);
    } else {
        fields.AddNull("part").AddNull("flashKiB").AddNull("ramKiB");
    }
    // The version as "major.minor"; "unknown" (or nothing) when the boot
    // code did not tell it.
    unsigned major = 0;
    unsigned minor = 0;
    // "2.12" yields two conversions and is passed on as text, which keeps a minor such as 10
    // distinct from 1. "unknown" yields none, and "2.12.1" yields three because of the extra
    // character; both become null.
    if (std::sscanf(run.bootloader.c_str(), "%u.%u%c", &major, &minor, &end) == 2) {
        fields.Add("bootCode", run.bootloader);
    } else {
        fields.AddNull("bootCode");
    }
    return fields;
}

}  // namespace kestova
