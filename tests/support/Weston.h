#pragma once

#include "Wait.h"
#include "XServer.h"

#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QTemporaryDir>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace tendelo::test {

// weston (headless, with XWayland) on a socket of its own, in a private runtime directory that
// becomes this process's XDG_RUNTIME_DIR; XWayland starts when the first X client connects, on
// the display its log names.
class Weston {
public:
    Weston()
    {
        if (!dir_.isValid())
            return;
        ::chmod(dir_.path().toLocal8Bit().constData(), 0700);
        socket_ = QStringLiteral("tendelo-%1").arg(::getpid());
        const QString log = dir_.filePath("weston.log");
        setenv("XDG_RUNTIME_DIR", dir_.path().toLocal8Bit().constData(), 1);
        pid_ = spawnOn(QString(), {"weston", "--backend=headless-backend.so", "--xwayland", "--socket=" + socket_,
                                   "--log=" + log});
        if (pid_ <= 0)
            return;
        const QRegularExpression listening(QStringLiteral("xserver listening on display (:\\d+)"));
        waitUntil(
            [&] {
                QFile f(log);
                if (!f.open(QIODevice::ReadOnly))
                    return false;
                const auto m = listening.match(QString::fromUtf8(f.readAll()));
                if (m.hasMatch())
                    display_ = m.captured(1);
                return m.hasMatch() && QFile::exists(dir_.filePath(socket_));
            },
            30000);
    }
    ~Weston()
    {
        if (pid_ > 0)
            stopProcess(pid_, 3000);
    }
    Weston(const Weston&) = delete;
    Weston& operator=(const Weston&) = delete;

    bool ok() const { return !display_.isEmpty(); }
    QString socket() const { return socket_; }
    QString display() const { return display_; }

private:
    QTemporaryDir dir_;
    QString socket_;
    QString display_;
    pid_t pid_ = -1;
};

} // namespace tendelo::test
