#include "tools/common/CommandLine.h"

#include "tools/common/Json.h"

#include <termios.h>

#include <set>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <vector>

std::string ManPageFormatter::make_help(const CLI::App* app, std::string name,
                                        CLI::AppFormatMode mode) const {
    const std::string key = app->get_parent() != nullptr ? app->get_name() : std::string();
    const auto page = m_pages.find(key);
    if (page != m_pages.end()) {
        return page->second;
    }
    return CLI::Formatter::make_help(app, std::move(name), mode);
}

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

std::string CommandList(const CLI::App& app) {
    std::string list;
    for (const CLI::App* command : app.get_subcommands([](const CLI::App*) { return true; })) {
        list += (list.empty() ? "" : ", ") + command->get_name();
    }
    return list;
}

namespace {

// The rates termios can set (the serial port takes no others).
const std::vector<long long>& SettableRates() {
    static const std::vector<long long> rates = {
        50,      75,   110,  134,  150,   200,   300,   600,    1200,
        1800,    2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400,
#ifdef B460800
        460800,
#endif
#ifdef B500000
        500000,
#endif
#ifdef B576000
        576000,
#endif
#ifdef B921600
        921600,
#endif
#ifdef B1000000
        1000000,
#endif
#ifdef B1152000
        1152000,
#endif
#ifdef B1500000
        1500000,
#endif
#ifdef B2000000
        2000000,
#endif
#ifdef B2500000
        2500000,
#endif
#ifdef B3000000
        3000000,
#endif
#ifdef B4000000
        4000000,
#endif
    };
    return rates;
}

// The first word that is not an option: the command, as the program's own
// options are all flags. Null when there is none.
const char* FirstWord(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--") {
            return i + 1 < argc ? argv[i + 1] : nullptr;
        }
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

}  // namespace

int ParseCommandLine(CLI::App& app, int argc, char** argv) {
    const std::string commands = CommandList(app);
    const bool json = AsksForJson(argc, argv);
    // Before the command, only the program's own options may stand.
    for (int i = 1; !commands.empty() && i < argc && argv[i][0] == '-'; ++i) {
        const std::string option = argv[i];
        if (option == "--") {
            break;
        }
        if (app.get_option_no_throw(option.substr(0, option.find('='))) == nullptr) {
            PrintUsageError(app.get_name(), "unknown option '" + option + "'", json);
            return kExitUsage;
        }
    }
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
        if (!commands.empty() && app.get_subcommands().empty() &&
            dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
            PrintUsageError(app.get_name(), "a command is required (" + commands + ")", json);
        } else {
            PrintUsageError(app.get_name(), error.what(), json);
        }
        return kExitUsage;
    }
    return -1;
}

void AddPortOptions(CLI::App& command, std::vector<std::string>& ports, int& baud) {
    // One value per --port, so that "--port A FILE" never takes FILE as a
    // port; repeated options add up.
    command.add_option("--port,-p", ports, "serial port (/dev/ttyUSB0 or ttyUSB0)")
        ->required()
        ->expected(1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->check(CLI::Validator(
            [](const std::string& port) {
                return port.empty() ? std::string("a port name is required") : std::string();
            },
            "PORT"))
        ->type_name("PORT");
    // The rate is checked here, with a message that names what is wanted
    // (CLI::PositiveNumber prints the whole range of a double).
    command.add_option("--baud,-b", baud, "baud rate")
        ->check(CLI::Validator(
            [](const std::string& text) {
                long long value = 0;
                if (!CLI::detail::lexical_cast(text, value) || value <= 0 ||
                    value > std::numeric_limits<int>::max()) {
                    return "baud rate " + text + " is not a whole number from 1 to " +
                           std::to_string(std::numeric_limits<int>::max());
                }
                const std::vector<long long>& rates = SettableRates();
                if (std::find(rates.begin(), rates.end(), value) != rates.end()) {
                    return std::string();
                }
                std::string list;
                for (const long long rate : rates) {
                    list += (list.empty() ? "" : ", ") + std::to_string(rate);
                }
                return "baud rate " + text +
                       " cannot be set on a serial port here; the rates: " + list;
            },
            "N"))
        ->type_name("N");
}

bool DistinctPorts(const std::string& program, const std::vector<std::string>& ports, bool json) {
    std::set<std::string> seen;
    for (const std::string& port : ports) {
        const std::string path = port.find('/') == std::string::npos ? "/dev/" + port : port;
        if (!seen.insert(path).second) {
            PrintUsageError(program, "the port " + port + " is given twice", json);
            return false;
        }
    }
    return true;
}
