#pragma once

#include <map>
#include <string>

namespace kestova {

// The man-style --help pages of kestova, keyed by command ("" for the
// program itself).
std::map<std::string, std::string> HelpPages();

}  // namespace kestova
