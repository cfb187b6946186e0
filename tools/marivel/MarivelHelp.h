#pragma once

#include <map>
#include <string>

namespace marivel {

// The man-style --help pages of marivel, keyed by command ("" for the
// program itself).
std::map<std::string, std::string> HelpPages();

}  // namespace marivel
