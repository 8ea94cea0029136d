// Placeholder until the profile-file module lands.
#include "platform/ProfileFile.h"
namespace tendelo {
ProfileWriteError::ProfileWriteError(const QString& path)
    : std::runtime_error(("Unable to write to " + path).toStdString()), path_(path) {}
ProfileFile::ProfileFile(QString path) : path_(std::move(path)) {}
QString ProfileFile::read(const QString&, const QString&, const QString& fallback) const { return fallback; }
void ProfileFile::write(const QString&, const QString&, const QString&) { throw ProfileWriteError(path_); }
}
