// The run driver: opens the link list, picks the run mode, hands each name
// to the shortcut reader and has the link list write each line.
#pragma once

#include <string_view>

#include "platform.h"

// The entry name of a shortcut named on the command line: the text after the
// last backslash, cut at its last dot.
std::string_view entry_name_for_argument(std::string_view argument);

// One whole run over the arguments as `main` receives them. Always 0.
int run_driver(int argc, platform::ArgumentChar** argv);
