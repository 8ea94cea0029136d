#pragma once

#include <QString>

#include <optional>

namespace tendelo {

// What the program says instead of starting.
struct CommandLineAnswer {
    QString text;
    int exitStatus = 0; // 0: asked for (standard output); 2: a misuse (standard error)

    bool operator==(const CommandLineAnswer& o) const { return text == o.text && exitStatus == o.exitStatus; }
};

// The answer to "--help" (also "-h") and "--version", the first of the two found; for an
// unknown option or a stray argument, a message and the usage hint. Nothing when the program
// is to start: no arguments, or only the toolkit's own options (-platform NAME, -display NAME,
// -session ID when the session manager restores the program, ...), which the toolkit takes.
// Needs no application object, so that it works without a display.
std::optional<CommandLineAnswer> commandLineAnswer(int argc, const char* const* argv);

} // namespace tendelo
