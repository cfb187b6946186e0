// marivel: the command-line programmer of Atmel 8051-family targets, built
// on the Marivel programmer object.

#include "atmel/Marivel.h"
#include "tools/common/Programmer.h"
#include "tools/marivel/MarivelHelp.h"
#include "tools/marivel/MarivelHints.h"
#include "tools/marivel/MarivelJobs.h"

namespace {

// The version comes from a fresh object without ispInit, so asking for it takes neither a port nor
// a file.
std::string VersionText() {
    CDIZOvod object;
    OutText version;
    object.GetVersion(&version);
    return version.value_or("");
}

// A command of one step on each port.
DeviceCommand OneStepCommand(const char* name, const char* summary,
                             PortRun (*job)(const CommonOptions&, const std::string&),
                             const CommonOptions& common, std::string done) {
    // Builds the table entry from a job that needs only the common options and the port; the
    // progress arguments are accepted and ignored. The job pointer and the done text are stored in
    // the lambdas, but common is held by reference, so it must outlive the returned command.
    return {name,
            summary,
            false,
            nullptr,
            [job, &common](const std::string& port, ProgressDisplay&, std::size_t) {
                return job(common, port);
            },
            [done = std::move(done)](const PortRun& run) {
                // An empty done text selects the boot loader version as the message; any other
                // text follows the port name as it stands.
                return run.port + ": " +
                       (done.empty() ? "boot loader version " + run.bootloader : done);
            }};
}

// What the hand-over leaves behind: the next write needs an erase first.
constexpr const char kStarted[] =
    "application started; the chip is now at security level 1, so a later program needs "
    "--erase (which clears the level)";

}  // namespace

int main(int argc, char** argv) {
    // These two objects must stay alive until RunProgrammer returns: the lambdas in the command
    // table refer to them instead of copying them, and so see the values that are set after the
    // table is built.
    CommonOptions common;
    marivel::Options options;

    ProgrammerFamily family;
    family.program = "marivel";
    family.description = "Program Atmel 8051-family targets through their UART boot loader";
    family.deliverable = &kMarivel;
    family.wiring = "8051";
    family.environmentPrefix = "MARIVEL";
    family.helpPages = marivel::HelpPages();
    family.version = VersionText;
    // The return type is spelled out because a lambda would otherwise deduce CFileLog by value and
    // try to copy the log instead of referring to it.
    family.log = []() -> CFileLog& { return MarivelModule().Log(); };
    family.loadImage = marivel::LoadImage;
    family.hint = marivel::Hint;
    family.identity = marivel::Identity;
    // In each entry the third field is true for program and verify, the two commands whose jobs
    // load the HEX file, and false for the rest.
    family.commands = {
        {"program", "program a HEX file", true,
         [&](CLI::App& command) {
             // The flags are bound to the fields of options that ProgramJob reads later. None of
             // them changes the order of the steps: they only switch the erase, the blank check
             // and the start on.
             command.add_flag("--erase", options.erase, "erase first");
             command.add_flag("--blank-check", options.blankCheck,
                              "blank check before programming");
             command.add_flag("--start-app", options.startApp, "start the application");
         },
         [&](const std::string& port, ProgressDisplay& progress, std::size_t row) {
             return marivel::ProgramJob(common, options, port, progress, row);
         },
         [&](const PortRun& run) {
             // Both arms of the conditional are made std::string so that they have one type. With
             // --start-app the message goes on after "; " with the kStarted text, the same one
             // that the start-app command prints.
             return run.port + ": programmed " + std::to_string(run.bytes) +
                    " bytes (boot loader " + run.bootloader + ") in " + SecondsText(run.seconds) +
                    (options.startApp ? std::string("; ") + kStarted : std::string());
         }},
        {"verify", "compare the flash with a HEX file", true, nullptr,
         [&](const std::string& port, ProgressDisplay& progress, std::size_t row) {
             return marivel::VerifyJob(common, port, progress, row);
         },
         [&](const PortRun& run) {
             return run.port + ": the flash holds " + common.hexFile + " (" +
                    std::to_string(run.bytes) + " bytes) in " + SecondsText(run.seconds);
         }},
        {"read", "read the flash into a file", false,
         [&](CLI::App& command) { AddReadOptions(command, options.read); },
         [&](const std::string& port, ProgressDisplay& progress, std::size_t row) {
             return marivel::ReadJob(common, options, port, progress, row);
         },
         [&](const PortRun& run) {
             return run.port + ": read " + std::to_string(run.bytes) + " bytes into " +
                    options.read.output + " in " + SecondsText(run.seconds);
         },
         true},
        OneStepCommand("info", "show the boot loader version", marivel::InfoJob, common, ""),
        OneStepCommand("erase", "erase the whole flash", marivel::EraseJob, common, "erased"),
        OneStepCommand("blank-check", "check that the flash is blank", marivel::BlankCheckJob,
                       common, "blank"),
        OneStepCommand("start-app", "start the application", marivel::StartAppJob, common,
                       kStarted),
    };
    return RunProgrammer(family, common, argc, argv);
}
