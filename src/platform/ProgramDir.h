#pragma once

#include <QString>

namespace tendelo {

// The directory of the running executable, with its trailing separator. The program's files
// live here; callers form their paths through programFileToRead / programFileToWrite.
QString programDir();

// The folder the program's files are written to, with its trailing separator: programDir()
// while the user may write there; otherwise (a system-wide install, a read-only medium) the
// per-user folder "tendelo" under $XDG_DATA_HOME (default ~/.local/share).
QString programFilesDir();

// Where the file `name` (a bare file name) is read from: in the per-user folder, the user's own
// copy, or while there is none, a copy beside the program (an administrator's default settings).
QString programFileToRead(const QString& name);

// Where the file `name` is written to. In the per-user folder the folder is made first, and a
// copy beside the program is taken over, so that a write changes the user's copy of it.
QString programFileToWrite(const QString& name);

// Tests point the program at a directory of their own. An empty text restores the real one.
void setProgramDirForTesting(const QString& dir);

} // namespace tendelo
