// Opens its one argument through the launcher and exits at once: lets a test see what becomes of
// a program whose starter is gone.
#include "platform/system/ShellOpen.h"

#include <QString>

int main(int argc, char** argv)
{
    if (argc != 2)
        return 2;
    return tendelo::makeDesktopShellOpen()->open(QString::fromLocal8Bit(argv[1])) ? 0 : 1;
}
