#include "tools/common/CommandLine.h"

#include <set>

#include <cstdio>
#include <limits>

std::string ManPageFormatter::make_help(const CLI::App* app, std::string name,
                                        CLI::AppFormatMode mode) const {
    const std::string key = app->get_parent() != nullptr ? app->get_name() : std::string();
    const auto page = m_pages.find(key);
    if (page != m_pages.end()) {
        return page->second;
    }
    return CLI::Formatter::make_help(app, std::move(name), mode);
}

void PrintUsageError(const std::string& program, const std::string& message) {
    std::fprintf(stderr, "%s: error: %s\n  run '%s --help' for the usage\n", program.c_str(),
                 message.c_str(), program.c_str());
}

int ParseCommandLine(CLI::App& app, int argc, char** argv) {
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
        PrintUsageError(app.get_name(), error.what());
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
                return CLI::detail::lexical_cast(text, value) && value > 0 &&
                               value <= std::numeric_limits<int>::max()
                           ? std::string()
                           : "baud rate " + text + " is not a whole number from 1 to " +
                                 std::to_string(std::numeric_limits<int>::max());
            },
            "N"))
        ->type_name("N");
}

bool DistinctPorts(const std::string& program, const std::vector<std::string>& ports) {
    std::set<std::string> seen;
    for (const std::string& port : ports) {
        const std::string path = port.find('/') == std::string::npos ? "/dev/" + port : port;
        if (!seen.insert(path).second) {
            PrintUsageError(program, "the port " + port + " is given twice");
            return false;
        }
    }
    return true;
}
