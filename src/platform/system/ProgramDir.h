#pragma once

#include <QString>

namespace tendelo {

// The directory of the running executable, with its trailing separator. The program's files
// live here; callers form their paths through programFileToRead / programFileToWrite.
QString programDir();

// The folder the program's files are written to, with its trailing separator: programDir()
// while the user may write there; otherwise (a system-wide install, a read-only medium) the
// per-user folder "tendelo" under $XDG_DATA_HOME (default ~/.local/share). A program folder
// under /usr/ counts as read-only for everybody, root included: the package manager owns it.
QString programFilesDir();
// A folder under /usr/: the package manager's, written by nobody, root included.
bool belongsToThePackageManager(const QString& dir);

// Where the file `name` (a bare file name) is read from: in programFilesDir(). Records are each
// user's own; another user's (root's) are never read in their place.
QString programFileToRead(const QString& name);

// Where the file `name` is written to: in programFilesDir(), which is made first when it is the
// per-user folder.
QString programFileToWrite(const QString& name);

// Settings files, which an administrator may provide for every user: the user's own file while
// there is one; otherwise the first "tendelo/<name>" in the XDG configuration folders
// ($XDG_CONFIG_DIRS, default /etc/xdg), or, for a read-only program folder, a copy beside the
// program.
QString settingsFileToRead(const QString& name);

// Where a settings file is written: the user's own file. Before the first write the
// administrator's file (as settingsFileToRead finds it) is copied there, so that the write
// changes the user's copy of it.
QString settingsFileToWrite(const QString& name);

// Tests point the program at a directory of their own. An empty text restores the real one.
void setProgramDirForTesting(const QString& dir);

} // namespace tendelo
