#include "watchdog/CommandLine.h"

#include "platform/ProgramDir.h"
#include "platform/Product.h"

#include <cstring>

namespace tendelo {

std::optional<QString> commandLineAnswer(int argc, const char* const* argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            return QStringLiteral("Tendelo %1 (Build %2)\n")
                .arg(QLatin1String(product::Version), QLatin1String(product::Build));
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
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
                text += QStringLiteral("(the program's folder %1 is read-only; a tdset.ini there is\n"
                                       "read until you save your own settings)\n").arg(programDir());
            }
            text += QStringLiteral("Other arguments are ignored.\n");
            return text;
        }
    }
    return std::nullopt;
}

} // namespace tendelo
