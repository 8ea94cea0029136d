#include "watchdog/CommandLine.h"

#include "platform/system/ProgramDir.h"
#include "platform/system/Product.h"

#include <cstring>
#include <string_view>

namespace tendelo {

namespace {

// The options Qt's application object takes out of the command line before the program sees it
// (Qt 6: core, gui, widgets and the xcb platform), with "-" or "--", a value after "=" or as the
// next argument.
constexpr std::string_view toolkitOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "geometry",
    "qwindowtitle", "title", "qwindowicon", "icon", "session", "display", "name", "visual",
    "style", "stylesheet", "qmljsdebugger",
};
constexpr std::string_view toolkitFlags[] = {
    "reverse", "testability", "widgetcount", "nograb", "dograb", "qdevel", "qdebug",
};

// How many arguments the toolkit option at argv[i] takes (itself included), or 0 when it is none.
int toolkitOptionLength(int argc, const char* const* argv, int i)
{
    std::string_view arg = argv[i];
    if (arg.size() < 2 || arg[0] != '-')
        return 0;
    // A bare "--" leaves an empty name, which matches nothing and is reported as an unknown
    // option.
    arg.remove_prefix(arg.compare(0, 2, "--") == 0 ? 2 : 1);
    // Without "=", find gives npos and substr takes the whole argument as the name.
    const std::size_t eq = arg.find('=');
    const std::string_view name = arg.substr(0, eq);
    for (std::string_view o : toolkitOptionsWithValue) {
        // "-platform=xcb" counts 1 and "-platform xcb" counts 2. As the last argument, "-platform"
        // counts 1, so the caller's index never passes argc.
        if (name == o)
            return eq != std::string_view::npos || i + 1 >= argc ? 1 : 2;
    }
    for (std::string_view o : toolkitFlags) {
        // Compares the whole argument, not the name, so a flag with "=value" is not accepted.
        if (arg == o)
            return 1;
    }
    return 0;
}

QString helpText()
{
    const QString dir = programFilesDir();
    QString text = QStringLiteral(
        "Usage: tendelo [--help | --version]\n"
        "Keeps one application running: once a minute Tendelo looks for the application's\n"
        "window by its exact title and starts the application again when no such window\n"
        "answers. Set both in File > Settings > Application on the status strip.\n"
        "\n"
        "Settings, event log and restart record (tdset.ini, Tendelo.log, Td.log) are in\n"
        "  %1\n").arg(dir);
    if (dir != programDir()) {
        // Under /usr/ the folder may well be writable (by root), but it is the package's.
        if (belongsToThePackageManager(programDir()))
            text += QStringLiteral("(the program's folder %1 belongs to the package: nothing is written there)\n")
                        .arg(programDir());
        else
            text += QStringLiteral("(the program's folder %1 is read-only)\n").arg(programDir());
    }
    text += QStringLiteral(
        "Settings an administrator puts in /etc/xdg/tendelo/tdset.ini are read until you\n"
        "save your own. One Tendelo runs per folder of files; a second one ends at once.\n"
        "Qt's own options (-platform NAME, -display NAME, ...) are passed to Qt.\n");
    return text;
}

CommandLineAnswer misuse(const QString& what)
{
    return {QStringLiteral("tendelo: %1\nTry 'tendelo --help' for more information.\n").arg(what), 2};
}

} // namespace

std::optional<CommandLineAnswer> commandLineAnswer(int argc, const char* const* argv)
{
    // Runs over all arguments before any is rejected: "--bogus --version" still prints the
    // version.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            return CommandLineAnswer{QStringLiteral("Tendelo %1 (Build %2)\n")
                                         .arg(QLatin1String(product::Version), QLatin1String(product::Build)),
                                     0};
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return CommandLineAnswer{helpText(), 0};
    }
    // The body advances i by one or two. With "-platform xcb extra" it goes from 1 to 3, and
    // "extra" is reported.
    for (int i = 1; i < argc;) {
        if (const int n = toolkitOptionLength(argc, argv, i)) {
            i += n;
            continue;
        }
        // Shown as the user typed it; a local 8-bit name stays readable.
        const QString arg = QString::fromLocal8Bit(argv[i]);
        // A single "-" counts as a stray argument, not as an option.
        return misuse(arg.startsWith(QLatin1Char('-')) && arg.size() > 1
                          ? QStringLiteral("unknown option '%1'").arg(arg)
                          : QStringLiteral("unexpected argument '%1'").arg(arg));
    }
    return std::nullopt;
}

} // namespace tendelo
