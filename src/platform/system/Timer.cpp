#include "platform/system/Timer.h"

namespace tendelo {

Timer::Timer(int intervalMs, QObject* parent)
    : QObject(parent), interval_(intervalMs)
{
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &Timer::timeout);
    apply();
}

void Timer::setEnabled(bool on)
{
    if (on == enabled_)
        return; // switching on a running timer keeps its countdown
    enabled_ = on;
    apply();
}

void Timer::setInterval(int ms)
{
    if (ms == interval_)
        return;
    interval_ = ms;
    apply();
}

void Timer::apply()
{
    if (enabled_ && interval_ > 0)
        timer_.start(interval_); // (re)arms from now
    else
        timer_.stop();
}

} // namespace tendelo
