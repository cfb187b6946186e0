#pragma once

#include <map>
#include <string>

// The --help pages of marivel, by subcommand ("" for the program).
std::map<std::string, std::string> MarivelManPages();
