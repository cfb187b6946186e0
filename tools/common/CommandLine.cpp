/*
 * Wraps CLI11 so that the programs share one style of usage errors, help pages and defaults from
 * the environment. ParseCommandLine scans argv for unknown options and commands before CLI11 sees
 * it, then lets CLI11 parse, turns its exceptions into messages and exit codes, and finally fills
 * options the line left out from environment variables. Those variables sit in a table for the
 * whole process that DefaultFromEnvironment fills, so the options must be registered before the
 * parse.
 */
#include "tools/common/CommandLine.h"

#include "tools/common/Json.h"

#include "support/SerialDevice.h"

#include <set>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

// Pages are keyed by command name, with "" for the program itself. A command without a page gets
// the help CLI11 generates.
std::string ManPageFormatter::make_help(const CLI::App* app, std::string name,
                                        CLI::AppFormatMode mode) const {
    const std::string key = app->get_parent() != nullptr ? app->get_name() : std::string();
    const auto page = m_pages.find(key);
    if (page != m_pages.end()) {
        return page->second;
    }
    return CLI::Formatter::make_help(app, std::move(name), mode);
}

// The message goes to stderr in either case; with json, stdout also gets one object with the exit
// code and the text, so a program reading stdout learns of the failure too.
void PrintUsageError(const std::string& program, const std::string& message, bool json) {
    std::fprintf(stderr, "%s: error: %s\n  run '%s --help' for the usage\n", program.c_str(),
                 message.c_str(), program.c_str());
    if (json) {
        std::printf("%s\n",
                    JsonObject().Add("result", kExitUsage).Add("text", message).Text().c_str());
        std::fflush(stdout);
    }
}

void PrintMissingEndRecordWarning(const std::string& program, const std::string& file) {
    std::fprintf(stderr, "%s: warning: %s has no end-of-file record; it may be truncated\n",
                 program.c_str(), file.c_str());
}

// Counts inserted, deleted and replaced characters and swapped neighbours as one step each: "prot"
// and "port" are 1 apart, where plain replacement would make it 2.
std::size_t EditDistance(const std::string& a, const std::string& b) {
    // Rows of the optimal string alignment distance: the last two and this one.
    std::vector<std::size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
    // Row zero: building the first j characters of b from nothing takes j insertions.
    for (std::size_t j = 0; j <= b.size(); ++j) {
        last[j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t substitution = last[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            row[j] = std::min({last[j] + 1, row[j - 1] + 1, substitution});
            // The last two characters are swapped, so the cost continues from two rows up and two
            // columns back.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                row[j] = std::min(row[j], before[j - 2] + 1);
            }
        }
        // Moves the rows up by one: the last row becomes the one before, the new row becomes the
        // last, and the oldest buffer is reused for the next row. The order of the two swaps
        // matters.
        before.swap(last);
        last.swap(row);
    }
    // The finished row was swapped into last. For an empty a the loop never runs and this is the
    // length of b.
    return last[b.size()];
}

std::string NearestName(const std::string& word, const std::vector<std::string>& names) {
    // A third of the word may differ, but at least one character. "--prot" has 6 characters with
    // its dashes, so 2 steps are allowed and best starts at 3.
    const std::size_t allowed = std::max<std::size_t>(1, word.size() / 3);
    std::string nearest;
    std::size_t best = allowed + 1;
    for (const std::string& name : names) {
        const std::size_t distance = EditDistance(word, name);
        // On a tie the earlier name stays. When none is near enough, the result is empty.
        if (distance < best) {
            best = distance;
            nearest = name;
        }
    }
    return nearest;
}

std::string CommandList(const CLI::App& app) {
    std::string list;
    // The filter makes CLI11 return every command defined; without an argument get_subcommands
    // gives only those chosen on the line.
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
        list += (list.empty() ? "" : ", ") + command->get_name();
    }
    return list;
}

namespace {

// The first word that is not an option: the command, as the program's own
// options are all flags. Null when there is none.
const char* FirstWord(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--") {
            return i + 1 < argc ? argv[i + 1] : nullptr;
        }
        // A lone "-" is passed over like an option, while an empty argument counts as a word.
        if (argv[i][0] != '-') {
            return argv[i];
        }
    }
    return nullptr;
}

// True when --json stands on the line (before a "--" that ends the options).
bool AsksForJson(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--") {
            return false;
        }
        if (word == "--json") {
            return true;
        }
    }
    return false;
}

std::vector<const CLI::App*> Commands(const CLI::App& app) {
    return app.get_subcommands([](const CLI::App*) { return true; });
}

const CLI::App* CommandNamed(const CLI::App& app, const std::string& word) {
    for (const CLI::App* command : Commands(app)) {
        if (command->check_name(word)) {
            return command;
        }
    }
    return nullptr;
}

// The option name of a command-line word: "--port" of "--port=X", "-p" of
// "-pX"; "" for a word that is no option ("-", a negative number, "--").
std::string OptionName(const std::string& word) {
    // A digit after the dash means a negative number, so "-5" is taken as a value.
    if (word.size() < 2 || word[0] != '-' || word == "--" ||
        std::isdigit(static_cast<unsigned char>(word[1])) != 0) {
        return std::string();
    }
    if (word[1] == '-') {
        // Without a "=" find gives npos, and substr then returns the whole word.
        return word.substr(0, word.find('='));
    }
    return word.substr(0, 2);
}

// The option of command (or, as the program's options fall through to every
// command, of the program) with that name.
const CLI::Option* FindOption(const CLI::App& app, const CLI::App* command,
                              const std::string& name) {
    const CLI::Option* option = nullptr;
    if (command != nullptr) {
        for (const CLI::Option* candidate : command->get_options()) {
            // The first match is kept, so a command's own option goes before one of the program
            // with the same name.
            option = option != nullptr || !candidate->check_name(name) ? option : candidate;
        }
    }
    for (const CLI::Option* candidate : app.get_options()) {
        option = option != nullptr || !candidate->check_name(name) ? option : candidate;
    }
    return option;
}

std::vector<std::string> LongNames(const CLI::App& app, const CLI::App* command) {
    std::vector<std::string> names;
    // The command is null when the line has not named one; the program's own names are then the
    // only ones listed.
    for (const CLI::App* owner : {command, &app}) {
        if (owner == nullptr) {
            continue;
        }
        for (const CLI::Option* option : owner->get_options()) {
            for (const std::string& name : option->get_lnames()) {
                names.push_back("--" + name);
            }
        }
    }
    return names;
}

// Tries the most helpful answer first: that other commands have this option, then a name spelled
// nearly the same, then only that it is unknown.
std::string UnknownOption(const CLI::App& app, const CLI::App* command, const std::string& word,
                          const std::string& name) {
    const std::string where =
        command != nullptr ? " for '" + app.get_name() + " " + command->get_name() + "'" : "";
    std::string message = "unknown option '" + word + "'" + where;
    std::string owners;
    for (const CLI::App* other : Commands(app)) {
        // FindOption also searches the program's own options, so without the last condition an
        // option of the program would seem to belong to every command.
        if (other != command && FindOption(app, other, name) != nullptr &&
            app.get_option_no_throw(name) == nullptr) {
            owners += (owners.empty() ? "" : ", ") + other->get_name();
        }
    }
    if (!owners.empty()) {
        return message + (command != nullptr ? " (" + name + " is an option of " + owners + ")"
                                             : " (" + name + " is an option of " + owners +
                                                   ": put it after the command)");
    }
    // Only long options get a suggestion, as LongNames holds no short ones.
    if (name.rfind("--", 0) == 0) {
        const std::string nearest = NearestName(name, LongNames(app, command));
        if (!nearest.empty()) {
            return message + "; did you mean " + nearest + "?";
        }
    }
    return message;
}

// What a word the command line has no place for is, after an ExtrasError.
std::string ExtrasMessage(const CLI::App& app) {
    const std::vector<CLI::App*> selected = app.get_subcommands();
    const CLI::App* command = selected.empty() ? &app : selected.front();
    std::vector<std::string> extras = command->remaining();
    for (const std::string& word : app.remaining()) {
        // The command and the program can both report the same leftover word; it is named once.
        if (std::find(extras.begin(), extras.end(), word) == extras.end()) {
            extras.push_back(word);
        }
    }
    std::string words;
    for (const std::string& word : extras) {
        words += (words.empty() ? "'" : ", '") + word + "'";
    }
    std::string positional;
    // A positional name decides the ending of the message: with "file" on the command "program" of
    // "tool", an extra b.hex gives "unexpected argument 'b.hex' (tool program takes one file)".
    for (const CLI::Option* option : command->get_options()) {
        if (!option->nonpositional()) {
            positional = option->get_name();
        }
    }
    const std::string name =
        app.get_name() + (command != &app ? " " + command->get_name() : std::string());
    std::string message = (extras.size() == 1 ? "unexpected argument " : "unexpected arguments ") +
                          (words.empty() ? std::string("on the line") : words) + " (" + name;
    message += positional.empty()
                   ? " takes no " + std::string(command != &app ? "file" : "argument")
                   : " takes one " + positional;
    return message + ")";
}

// The options whose value an environment variable gives when the command
// line leaves them out, with their variables.
std::vector<std::pair<const CLI::Option*, std::string>>& EnvironmentDefaults() {
    // The table holds plain pointers and nothing here removes an entry, so the CLI::App that owns
    // the options must still exist whenever a line is parsed.
    static std::vector<std::pair<const CLI::Option*, std::string>> defaults;
    return defaults;
}

// An unset variable and an empty one look the same to the callers: both count as not given.
std::string EnvironmentValue(const std::string& variable) {
    const char* value = std::getenv(variable.c_str());
    return value != nullptr ? std::string(value) : std::string();
}

// The command the line selected (the program itself when it has none).
const CLI::App* SelectedCommand(const CLI::App& app) {
    const std::vector<CLI::App*> selected = app.get_subcommands();
    return selected.empty() ? &app : selected.front();
}

// The environment's values for the options of the selected command that the
// line left out, checked as the option's own would be. "" when all are
// good, otherwise the message (which names the variable).
std::string ApplyEnvironmentDefaults(const CLI::App& app) {
    const CLI::App* command = SelectedCommand(app);
    for (const auto& [option, variable] : EnvironmentDefaults()) {
        const std::vector<const CLI::Option*> options = command->get_options();
        // Skips options of other commands and those given on the line, so the command line wins
        // over the environment.
        if (std::find(options.begin(), options.end(), option) == options.end() ||
            option->count() != 0) {
            continue;
        }
        const std::string value = EnvironmentValue(variable);
        if (value.empty()) {
            continue;
        }
        // Only the selected command's option takes the value: the options of
        // the other commands share its variable.
        auto* writable = const_cast<CLI::Option*>(option);
        try {
            // CLI11 has already finished its parse, so the value would not reach the bound
            // variable by itself. Running the callback checks the value and stores it; a value
            // that fails the check throws a ParseError, caught below.
            writable->add_result(value);
            writable->run_callback();
        } catch (const CLI::ParseError& error) {
            return std::string(error.what()) + " (the value of " + variable + ")";
        }
    }
    return std::string();
}

// After a missing option that an environment variable can give: that it can.
std::string EnvironmentNote(const CLI::App& app, const CLI::ParseError& error) {
    if (dynamic_cast<const CLI::RequiredError*>(&error) == nullptr) {
        return std::string();
    }
    const std::string message = error.what();
    const std::vector<const CLI::Option*> options = SelectedCommand(app)->get_options();
    for (const auto& [option, variable] : EnvironmentDefaults()) {
        // Finds the option by the start of CLI11's message, as in "--port is required". If that
        // wording changed, the note would just be left out.
        if (std::find(options.begin(), options.end(), option) != options.end() &&
            message.rfind(option->get_name(), 0) == 0) {
            return " (or set " + variable + ")";
        }
    }
    return std::string();
}

}  // namespace

// Call this after the option's required(), because it reads that flag and may clear it. CLI11
// checks for missing options during its parse, before ApplyEnvironmentDefaults adds the value, so
// a flag left set would refuse a line that relies on the variable.
void DefaultFromEnvironment(CLI::Option* option, const std::string& variable) {
    EnvironmentDefaults().emplace_back(option, variable);
    // A required option is given once its variable is.
    if (option->get_required() && !EnvironmentValue(variable).empty()) {
        option->required(false);
    }
}

// Walks the line much as CLI11 will, telling options from their values and from the command, to
// find the first unknown option. The result is empty when there is none or when the command itself
// is unknown.
std::string UnknownOptionMessage(const CLI::App& app, int argc, char** argv) {
    const bool hasCommands = !Commands(app).empty();
    const CLI::App* command = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--") {
            break;
        }
        const std::string name = OptionName(word);
        // The first word that is no option must be the command; later ones are positional
        // arguments and are passed over.
        if (name.empty()) {
            if (hasCommands && command == nullptr) {
                command = CommandNamed(app, word);
                if (command == nullptr) {
                    break;  // an unknown command, which the caller names
                }
            }
            continue;
        }
        const CLI::Option* option = FindOption(app, command, name);
        if (option == nullptr) {
            return UnknownOption(app, command, word, name);
        }
        const bool takesValue = option->get_expected_max() > 0;
        // For "-qv" the name is "-q", a flag, so the v is looked up as "-v". In "-p/dev/ttyUSB0"
        // the option takes a value, so the rest is not split into flags.
        if (name[1] != '-' && word.size() > 2 && !takesValue) {
            // Short flags run together: -qv.
            for (std::size_t k = 2; k < word.size(); ++k) {
                const std::string flag = std::string("-") + word[k];
                if (FindOption(app, command, flag) == nullptr) {
                    return UnknownOption(app, command, flag, flag);
                }
            }
            continue;
        }
        // "--port X" has its value in the next word, which must be skipped or a value starting
        // with a dash would be read as an option. "--port=X" is longer than its name and carries
        // the value itself.
        if (takesValue && word.size() == name.size()) {
            ++i;  // the option's value, whatever it looks like
        }
    }
    return std::string();
}

int ParseCommandLine(CLI::App& app, int argc, char** argv) {
    const std::string commands = CommandList(app);
    // Read from argv by hand, since errors found before the parse or during it already need to
    // know the form of the output.
    const bool json = AsksForJson(argc, argv);
    if (const std::string unknown = UnknownOptionMessage(app, argc, argv); !unknown.empty()) {
        PrintUsageError(app.get_name(), unknown, json);
        return kExitUsage;
    }
    // Checked only when the program has commands; otherwise the first word is an ordinary
    // argument.
    if (const char* word = FirstWord(argc, argv); !commands.empty() && word != nullptr) {
        bool known = false;
        for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
            known = known || command->check_name(word);
        }
        if (!known) {
            PrintUsageError(
                app.get_name(),
                "unknown command '" + std::string(word) + "' (commands: " + commands + ")", json);
            return kExitUsage;
        }
    }
    try {
        // The two help exceptions derive from ParseError, so their handlers have to stand before
        // the general one, or asking for help would never print it.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // help() of the program hands on to the selected subcommand.
        std::fputs(app.help().c_str(), stdout);
        return kExitSuccess;
    } catch (const CLI::CallForAllHelp&) {
        std::fputs(app.help("", CLI::AppFormatMode::All).c_str(), stdout);
        return kExitSuccess;
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == 0) {
            return kExitSuccess;
        }
        // A missing requirement while no command was chosen is reported as the missing command,
        // with the list of those that exist.
        if (!commands.empty() && app.get_subcommands().empty() &&
            dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
            PrintUsageError(app.get_name(), "a command is required (" + commands + ")", json);
        } else if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
            PrintUsageError(app.get_name(), ExtrasMessage(app), json);
        } else {
            PrintUsageError(app.get_name(), error.what() + EnvironmentNote(app, error), json);
        }
        return kExitUsage;
    }
    // Has to follow the parse, because only then do the options know whether the line gave them.
    if (const std::string error = ApplyEnvironmentDefaults(app); !error.empty()) {
        PrintUsageError(app.get_name(), error, json);
        return kExitUsage;
    }
    // No exit status is negative, so callers test for 0 or more to know that they must stop.
    return -1;
}

void AddPortOptions(CLI::App& command, std::vector<std::string>& ports, int& baud,
                    const std::string& environmentPrefix) {
    // One value per --port, so that "--port A FILE" never takes FILE as a
    // port; repeated options add up.
    CLI::Option* portOption =
        command.add_option("--port,-p", ports, "serial port (/dev/ttyUSB0 or ttyUSB0)");
    CLI::Option* baudOption = command.add_option("--baud,-b", baud, "baud rate");
    portOption->required()
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(CLI::Validator(
            [](const std::string& port) {
                // Catches "--port=" and an empty variable expanded by the shell.
                return port.empty() ? std::string("a port name is required") : std::string();
            },
            "PORT"))
        ->type_name("PORT");
    // The rate is checked here, with a message that names what is wanted
    // (CLI::PositiveNumber prints the whole range of a double).
    baudOption
        ->check(CLI::Validator(
            [](const std::string& text) {
                long long value = 0;
                // Read as a long long so that a number too large for an int is still seen as it
                // was typed: 3000000000 parses and is then refused by the upper limit.
                if (!CLI::detail::lexical_cast(text, value) || value <= 0 ||
                    value > std::numeric_limits<int>::max()) {
                    return "baud rate " + text + " is not a whole number from 1 to " +
                           std::to_string(std::numeric_limits<int>::max());
                }
                const std::vector<std::int32_t> rates = SettableBaudRates();
                // An empty list of rates sets no limit: every whole number that passed the check
                // above is accepted.
                if (rates.empty() || std::find(rates.begin(), rates.end(), value) != rates.end()) {
                    return std::string();
                }
                std::string list;
                for (const std::int32_t rate : rates) {
                    list += (list.empty() ? "" : ", ") + std::to_string(rate);
                }
                return "baud rate " + text +
                       " cannot be set on a serial port here; the rates: " + list;
            },
            "N"))
        ->type_name("N");
    // Comes after required() above, as DefaultFromEnvironment needs. The prefix "TOOL" reads
    // TOOL_PORT and TOOL_BAUD; an empty prefix leaves the environment out.
    if (!environmentPrefix.empty()) {
        DefaultFromEnvironment(portOption, environmentPrefix + "_PORT");
        DefaultFromEnvironment(baudOption, environmentPrefix + "_BAUD");
    }
}

bool DistinctPorts(const std::string& program, const std::vector<std::string>& ports, bool json) {
    std::set<std::string> seen;
    for (const std::string& port : ports) {
        // A bare name is completed before it is compared, so "ttyUSB0" and "/dev/ttyUSB0" count as
        // the same port.
        const std::string path = port.find('/') == std::string::npos ? "/dev/" + port : port;
        if (!seen.insert(path).second) {
            PrintUsageError(program, "the port " + port + " is given twice", json);
            return false;
        }
    }
    return true;
}
