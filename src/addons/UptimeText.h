#pragma once

#include <QString>

#include <cstdint>

namespace tendelo {

// Milliseconds since the system started (time spent suspended included), as an unsigned 32-bit
// count: it returns to 0 after 2^32 ms, about 49.7 days, and the text starts again from there.
std::uint32_t uptimeMs();

// "<d> Tage <h> Stunden <m> Minuten <s> Sekunden " for a millisecond count; left-over
// milliseconds are dropped, the words never change for the singular.
QString formatUptime(std::uint32_t ms);

// The uptime text for the current moment.
QString UptimeText();

} // namespace tendelo
