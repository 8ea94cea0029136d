#pragma once

#include <QObject>
#include <QTimer>

namespace tendelo {

// A timer with the rules the program is built on, which QTimer alone does not follow:
// switching on a running timer, or setting the interval it already has, leaves the countdown as
// it is; a different interval re-arms it from that moment; an interval of 0 (or less) stops the
// ticks while the timer stays switched on. Overdue ticks do not pile up.
class Timer : public QObject {
    Q_OBJECT
public:
    explicit Timer(int intervalMs, QObject* parent = nullptr); // created switched on, as designed

    void setEnabled(bool on);
    bool isEnabled() const { return enabled_; }
    void setInterval(int ms);
    int interval() const { return interval_; }
    // Whether a tick is pending (switched on with a positive interval).
    bool isTicking() const { return timer_.isActive(); }
    // Milliseconds until the next tick, -1 when none is pending (for tests).
    int remainingTime() const { return timer_.remainingTime(); }

signals:
    void timeout();

private:
    void apply();

    QTimer timer_;
    int interval_;
    bool enabled_ = true;
};

} // namespace tendelo
