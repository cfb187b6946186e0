#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/lpc/LpcIspModel.h"

// The part a simulated target plays, by name ("LPC2148", "lpc2148" or
// "2148"): any part of the programmer's part table that has a part id,
// with its sector layout (none for the flashless parts) and RAM.
std::optional<LpcModelPart> FindSimulatedPart(const std::string& name);
// The names FindSimulatedPart accepts, for --help and error messages.
std::vector<std::string> SimulatedPartNames();

// One --fault option, parsed: what it does to the model. The syntax is the
// text of kFaultSyntax.
using ModelFault = std::function<void(LpcIspModel&)>;
// False with a message naming what is wrong.
bool ParseFault(const std::string& spec, ModelFault& fault, std::string& error);

extern const char* const kFaultSyntax;
