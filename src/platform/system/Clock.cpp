#include "platform/system/Clock.h"

#include <clocale>
#include <ctime>

namespace tendelo {

namespace {
std::function<QDateTime()>& source()
{
    static std::function<QDateTime()> s;
    return s;
}

// strftime honours the user's LC_TIME (QCoreApplication selects it at start), which gives the
// regional short date (%x) and long time (%X) without Qt's added time-zone name.
QString format(const char* pattern, const QDateTime& t)
{
    std::tm tm{};
    const QDate d = t.date();
    const QTime c = t.time();
    tm.tm_year = d.year() - 1900;
    tm.tm_mon = d.month() - 1;
    tm.tm_mday = d.day();
    tm.tm_wday = d.dayOfWeek() % 7;
    tm.tm_yday = d.dayOfYear() - 1;
    tm.tm_hour = c.hour();
    tm.tm_min = c.minute();
    tm.tm_sec = c.second();
    tm.tm_isdst = -1;
    char buf[128];
    const size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
    return QString::fromLocal8Bit(buf, static_cast<qsizetype>(n));
}
} // namespace

QDateTime Clock::now()
{
    return source() ? source()() : QDateTime::currentDateTime();
}

void Clock::setSourceForTesting(std::function<QDateTime()> s)
{
    source() = std::move(s);
}

QString timestampText(const QDateTime& localTime)
{
    const QTime t = localTime.time();
    const QString date = format("%x", localTime);
    if (t.hour() == 0 && t.minute() == 0 && t.second() == 0)
        return date;
    return date + QLatin1Char(' ') + format("%X", localTime);
}

QString timestampText()
{
    return timestampText(Clock::now());
}

} // namespace tendelo
