#pragma once

#include <map>
#include <string>

// The man-style --help pages of kestova, keyed by subcommand ("" for the
// program itself).
std::map<std::string, std::string> KestovaHelpPages();
