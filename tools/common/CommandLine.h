#pragma once

#include <CLI/CLI.hpp>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

// Exit status of the command-line programmers.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1;  // a port or target operation failed
inline constexpr int kExitUsage = 2;    // bad arguments, or an input file that cannot be loaded
inline constexpr int kExitInterrupted = 130;  // Ctrl-C (128 + SIGINT)

// The --help of a program and of its subcommands: hand-written man-style
// pages (NAME, SYNOPSIS, DESCRIPTION, OPTIONS, EXIT STATUS, ...) instead of
// the generated option lists, keyed by subcommand name ("" for the program).
class ManPageFormatter : public CLI::Formatter {
  public:
    explicit ManPageFormatter(std::map<std::string, std::string> pages)
        : m_pages(std::move(pages)) {}

    std::string make_help(const CLI::App* app, std::string name,
                          CLI::AppFormatMode mode) const override;

  private:
    std::map<std::string, std::string> m_pages;
};

// Parses the command line. Returns -1 to go on, or the exit status when the
// run ends here: 0 after --help, kExitUsage after a usage error (printed as
// one "PROGRAM: error: ..." line with a pointer to --help, and with --json
// anywhere on the line also as a JSON object on stdout).
int ParseCommandLine(CLI::App& app, int argc, char** argv);

// The edit distance of a and b: insertions, deletions, substitutions and
// swaps of neighbouring characters each count one.
std::size_t EditDistance(const std::string& a, const std::string& b);

// The name among names nearest to word when it is near enough to be what
// was meant (one edit for short words, up to a third of the word for longer
// ones), "" when none is; the first of equally near names wins.
std::string NearestName(const std::string& word, const std::vector<std::string>& names);

// The message for the first option on the command line that neither the
// program nor its command knows ("" when all are known), with the option
// that was probably meant, or the commands the option belongs to. Values of
// options are skipped, and so is everything after "--".
std::string UnknownOptionMessage(const CLI::App& app, int argc, char** argv);

// The names of the program's commands, "program, info, ...".
std::string CommandList(const CLI::App& app);

// One usage error line on stderr, as ParseCommandLine prints them; with json
// also {"result": 2, "text": message} on stdout, so that a script reading
// the JSON learns why there is no run.
void PrintUsageError(const std::string& program, const std::string& message, bool json = false);

// The warning on stderr for a HEX file that loaded without an end-of-file
// record (a download cut short looks just like that).
void PrintMissingEndRecordWarning(const std::string& program, const std::string& file);

// The value of variable in the environment gives option when the command
// line leaves it out (and an empty variable counts as unset); a required
// option is no longer required while the variable is set. The value is
// checked as the option's own would be, by ParseCommandLine, and only for
// the command the line selected: the commands' options share variables.
void DefaultFromEnvironment(CLI::Option* option, const std::string& variable);

// Adds the options every device command shares: --port (required, may be
// repeated: one port per option) and --baud (a positive number). With an
// environment prefix ("KESTOVA"), PREFIX_PORT and PREFIX_BAUD give their
// values when the command line leaves them out.
void AddPortOptions(CLI::App& command, std::vector<std::string>& ports, int& baud,
                    const std::string& environmentPrefix = std::string());

// False, after a usage error line, when a port is named twice (ttyUSB0 and
// /dev/ttyUSB0 are the same port): a port serves one run at a time.
bool DistinctPorts(const std::string& program, const std::vector<std::string>& ports, bool json);
