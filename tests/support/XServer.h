#pragma once

#include "Wait.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <functional>

namespace tendelo::test {

// A private X server for one test program: Xvfb on a free display, optionally with a window
// manager. Everything it started is killed when it goes.
class XServer {
public:
    enum class Wm { None, Openbox };

    // `tcp`: it also listens on TCP (127.0.0.1:6000+N), where it cannot name a client's process.
    explicit XServer(Wm wm = Wm::None, int width = 1280, int height = 1024, bool tcp = false);
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    bool ok() const { return xvfb_ > 0; }
    QString display() const { return display_; }

    void startWindowManager();   // openbox, waits until it manages the screen
    void stopWindowManager();
    bool hasWindowManager() const { return wm_ > 0; }
    pid_t windowManagerPid() const { return wm_; }

private:
    pid_t xvfb_ = -1;
    pid_t wm_ = -1;
    QString display_;
};

// Starts a program with DISPLAY set to `display`, its output thrown away; returns its pid.
pid_t spawnOn(const QString& display, const QStringList& argv);
// What a program printed on standard output, run in `env` (at most 10 s).
QString outputOf(const QProcessEnvironment& env, const QString& program, const QStringList& args);

// SIGTERM, then SIGKILL after a grace time; reaps the child.
void stopProcess(pid_t pid, int graceMs = 2000);

} // namespace tendelo::test
