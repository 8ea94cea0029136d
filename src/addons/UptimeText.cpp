/*
 * Reads the boot clock and splits the count into a German line of days, hours, minutes and
 * seconds, keeping no state between calls.
 */
#include "addons/UptimeText.h"

#include <time.h>

namespace tendelo {

std::uint32_t uptimeMs()
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    // Widened before multiplying, so the product cannot overflow a 32-bit time_t.
    const auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u
                    + static_cast<std::uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms); // the 32-bit count wraps, as the text expects
}

QString formatUptime(std::uint32_t ms)
{
    // Each remainder feeds the next unit: 90061000 gives 1 day, leaving 3661000, then 1 hour, 1
    // minute, 1 second.
    const std::uint32_t days = ms / 86400000u;
    ms %= 86400000u;
    const std::uint32_t hours = ms / 3600000u;
    ms %= 3600000u;
    const std::uint32_t minutes = ms / 60000u;
    ms %= 60000u;
    const std::uint32_t seconds = ms / 1000u;
    return QString::number(days) + QStringLiteral(" Tage ") + QString::number(hours)
           + QStringLiteral(" Stunden ") + QString::number(minutes) + QStringLiteral(" Minuten ")
           + QString::number(seconds) + QStringLiteral(" Sekunden ");
}

QString UptimeText()
{
    return formatUptime(uptimeMs());
}

} // namespace tendelo
