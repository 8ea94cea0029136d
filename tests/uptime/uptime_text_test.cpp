#include "addons/UptimeText.h"

#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace tendelo {
namespace {

struct Case {
    std::uint32_t ms;
    const char* text;
};

TEST(UptimeText, FormatsDaysHoursMinutesSeconds)
{
    const Case cases[] = {
        {0u, "0 Tage 0 Stunden 0 Minuten 0 Sekunden "},
        {999u, "0 Tage 0 Stunden 0 Minuten 0 Sekunden "},              // milliseconds dropped
        {90061000u, "1 Tage 1 Stunden 1 Minuten 1 Sekunden "},
        {86399999u, "0 Tage 23 Stunden 59 Minuten 59 Sekunden "},        // the largest of each unit
        {2147483648u, "24 Tage 20 Stunden 31 Minuten 23 Sekunden "},     // 2^31: no sign trouble
        {4294967295u, "49 Tage 17 Stunden 2 Minuten 47 Sekunden "},      // 2^32 - 1
        {static_cast<std::uint32_t>(4294967295u + 1u), "0 Tage 0 Stunden 0 Minuten 0 Sekunden "}, // wraps
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatUptime(c.ms).toStdString(), c.text) << "ms = " << c.ms;
}

// The count must be the time since boot, not since some other origin: compare it with the
// kernel's own figure, taken modulo 2^32 like the count.
TEST(UptimeText, CountIsTheTimeSinceBoot)
{
    QFile f(QStringLiteral("/proc/uptime"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const std::uint32_t before = uptimeMs();
    const double kernelSeconds = QString::fromLatin1(f.readAll()).split(QLatin1Char(' ')).value(0).toDouble();
    const std::uint32_t after = uptimeMs();
    ASSERT_GT(kernelSeconds, 0.0);
    const auto kernelMs = static_cast<std::uint32_t>(static_cast<std::uint64_t>(kernelSeconds * 1000.0));
    // /proc/uptime is cut to 10 ms; compare the differences as signed, across a wrap too.
    const auto sinceBefore = static_cast<std::int32_t>(kernelMs - before);
    const auto untilAfter = static_cast<std::int32_t>(after - kernelMs);
    EXPECT_GE(sinceBefore, -20);
    EXPECT_LE(sinceBefore, 50);
    EXPECT_GE(untilAfter, -50);
    EXPECT_LE(untilAfter, 20);
}

TEST(UptimeText, CurrentTextHasTheFourCountsInRange)
{
    const QRegularExpression re(QStringLiteral("^(\\d+) Tage (\\d+) Stunden (\\d+) Minuten (\\d+) Sekunden $"));
    const auto m = re.match(UptimeText());
    ASSERT_TRUE(m.hasMatch()) << UptimeText().toStdString();
    EXPECT_LE(m.captured(1).toInt(), 49);
    EXPECT_LE(m.captured(2).toInt(), 23);
    EXPECT_LE(m.captured(3).toInt(), 59);
    EXPECT_LE(m.captured(4).toInt(), 59);
    for (int i = 1; i <= 4; ++i)
        EXPECT_FALSE(m.captured(i).size() > 1 && m.captured(i).startsWith(QLatin1Char('0'))) << "leading zero";
}

} // namespace
} // namespace tendelo
