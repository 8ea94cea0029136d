// Writes the program's icon at the icon theme's usual sizes: <out>/hicolor/NxN/apps/<name>.png.
// Usage: make_icons OUT_DIR NAME
#include "kit/AppIcon.h"

#include <QDir>

#include <cstdio>

// Each size is rendered on its own, and the first failure ends the run with status 1, leaving the
// sizes already saved in place.
int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUT_DIR NAME\n", argv[0]);
        return 2;
    }
    const QString out = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        // One arg(size) fills both %2 marks, so 48 gives hicolor/48x48/apps under the output
        // directory.
        const QString dir = QStringLiteral("%1/hicolor/%2x%2/apps").arg(out).arg(size);
        const QString file = dir + QLatin1Char('/') + name + QLatin1String(".png");
        // mkpath also succeeds when the directory exists, so a repeated run works.
        if (!QDir().mkpath(dir) || !tendelo::appIconImage(size).save(file, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}
