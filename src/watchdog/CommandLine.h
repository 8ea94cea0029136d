#pragma once

#include <QString>

#include <optional>

namespace tendelo {

// What the program prints instead of starting, for "--help" (also "-h") and "--version";
// nothing for any other argument, which is ignored as always. The first of the two found wins.
// Needs no application object, so that it works without a display.
std::optional<QString> commandLineAnswer(int argc, const char* const* argv);

} // namespace tendelo
