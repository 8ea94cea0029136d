#pragma once

#include <QString>

namespace tendelo {

// The directory of the running executable, with its trailing separator. Every file of the
// program lives here; callers form paths as programDir() + bare file name.
QString programDir();

// Tests point the program at a directory of their own. An empty text restores the real one.
void setProgramDirForTesting(const QString& dir);

} // namespace tendelo
