#pragma once

#include "TestServer.h"

#include "addons/Downloader.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

namespace tendelo::test {

// The one HTTP server of this test program, started before the first test.
TestServer& server();

// Limits short enough for the hostile cases to end quickly, long enough for a loaded machine.
DownloadLimits fastLimits(qint64 maxBytes);

// One transfer, started and waited for in an event loop of the caller's: what the update window's
// continuation would be handed.
DownloadResult runTransfer(const QUrl& url, const QString& target, const DownloadLimits& limits);
// Runs the event loop until done() holds or timeoutMs pass; whether it held.
bool runLoopUntil(const std::function<bool()>& done, int timeoutMs);

QByteArray readAll(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes);
// Names in a directory, sorted, without "." and "..".
QStringList entries(const QString& dir);

} // namespace tendelo::test
