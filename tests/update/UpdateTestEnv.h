#pragma once

#include "TestServer.h"

#include "addons/Downloader.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>

namespace tendelo::test {

// The one HTTP server of this test program, started before the first test.
TestServer& server();

// Limits short enough for the hostile cases to end quickly, long enough for a loaded machine.
DownloadLimits fastLimits(qint64 maxBytes);

QByteArray readAll(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes);
// Names in a directory, sorted, without "." and "..".
QStringList entries(const QString& dir);

} // namespace tendelo::test
