// The transfer under the update check, against update_server.py: what is stored, what is refused,
// and that a refused or broken transfer leaves the target exactly as it was.
#include "UpdateTestEnv.h"

#include "addons/Downloader.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>

#include <gtest/gtest.h>

using namespace tendelo;
using namespace tendelo::test;
using Failure = DownloadResult::Failure;

namespace {

QUrl caseUrl(const QString& site, const char* path = "/Tendelo.rar")
{
    return QUrl(QStringLiteral("http://") + site + QLatin1String(path));
}

struct FailCase {
    const char* name;       // server case, or "" for no server at all
    Failure expected;
    Failure alsoAccepted;   // a cut connection may surface as either of two
    qint64 maxBytes;
    int minMs;              // the time limit cases must not end early...
    int maxMs;              // ...nor late
};

void PrintTo(const FailCase& c, std::ostream* os)
{
    *os << (*c.name ? c.name : "(server down)");
}

class DownloaderFailure : public testing::TestWithParam<FailCase> {};

TEST_P(DownloaderFailure, FailsAndLeavesTheOldTargetAlone)
{
    const FailCase c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("Tendelo.rar"));
    writeFile(target, "older archive");

    const QString site = *c.name ? server().site(QLatin1String(c.name)) : deadSite();
    QElapsedTimer clock;
    clock.start();
    const DownloadResult r = runTransfer(caseUrl(site), target, fastLimits(c.maxBytes));
    const qint64 ms = clock.elapsed();

    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(r.failure == c.expected || r.failure == c.alsoAccepted)
        << "got " << failureName(r.failure) << " (" << r.detail.toStdString() << ")";
    EXPECT_EQ(readAll(target), QByteArray("older archive"));
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("Tendelo.rar")}) << "temporary file left behind";
    EXPECT_GE(ms, c.minMs);
    EXPECT_LE(ms, c.maxMs);
}

constexpr qint64 KiB = 1024;

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloaderFailure,
    testing::Values(
        FailCase{"", Failure::Network, Failure::Network, 64 * KiB, 0, 1000},
        FailCase{"notfound", Failure::HttpStatus, Failure::HttpStatus, 64 * KiB, 0, 1000},
        FailCase{"servererror", Failure::HttpStatus, Failure::HttpStatus, 64 * KiB, 0, 1000},
        // Stall limit 400 ms, total limit 1500 ms (fastLimits).
        FailCase{"stall", Failure::Stalled, Failure::Stalled, 64 * KiB, 380, 1400},
        FailCase{"stall-headers", Failure::Stalled, Failure::Stalled, 64 * KiB, 380, 1400},
        FailCase{"trickle", Failure::TimedOut, Failure::TimedOut, 64 * KiB, 1480, 2500},
        FailCase{"huge-announced", Failure::TooLarge, Failure::TooLarge, 64 * KiB, 0, 1000},
        FailCase{"huge-unannounced", Failure::TooLarge, Failure::TooLarge, 64 * KiB, 0, 1000},
        FailCase{"redirect-file", Failure::BadAddress, Failure::BadAddress, 64 * KiB, 0, 1000},
        FailCase{"redirect-data", Failure::BadAddress, Failure::BadAddress, 64 * KiB, 0, 1000},
        FailCase{"redirect-ftp", Failure::BadAddress, Failure::BadAddress, 64 * KiB, 0, 1000},
        FailCase{"redirect-loop", Failure::TooManyRedirects, Failure::TooManyRedirects, 64 * KiB, 0, 1400},
        FailCase{"cut", Failure::Network, Failure::Truncated, 1024 * KiB, 0, 1400},
        FailCase{"cut-chunked", Failure::Network, Failure::Truncated, 1024 * KiB, 0, 1400},
        // The whole archive, one byte over the cap.
        FailCase{"archive", Failure::TooLarge, Failure::TooLarge, 300 * KiB - 1, 0, 1000},
        // A Content-Length that is not one plain number: where the body ends is unknown.
        FailCase{"length-letters", Failure::BadHeader, Failure::BadHeader, 64 * KiB, 0, 1000},
        FailCase{"length-negative", Failure::BadHeader, Failure::BadHeader, 64 * KiB, 0, 1000},
        FailCase{"length-plus", Failure::BadHeader, Failure::BadHeader, 64 * KiB, 0, 1000},
        FailCase{"length-hex", Failure::BadHeader, Failure::BadHeader, 64 * KiB, 0, 1000},
        FailCase{"length-fraction", Failure::BadHeader, Failure::BadHeader, 64 * KiB, 0, 1000},
        FailCase{"length-huge", Failure::BadHeader, Failure::BadHeader, 64 * KiB, 0, 1000},
        FailCase{"length-two", Failure::BadHeader, Failure::BadHeader, 64 * KiB, 0, 1000},
        FailCase{"length-list", Failure::BadHeader, Failure::BadHeader, 64 * KiB, 0, 1000}),
    [](const testing::TestParamInfo<FailCase>& info) {
        std::string n = *info.param.name ? info.param.name : "server_down";
        for (char& ch : n)
            if (ch == '-')
                ch = '_';
        return n;
    });

TEST(Downloader, StoresTheWholeBodyAndFollowsWebRedirects)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("Tendelo.rar"));
    writeFile(target, "older archive");

    // Exactly at the cap is still allowed.
    const DownloadResult r = runTransfer(caseUrl(server().site(QStringLiteral("archive"))), target,
                                                fastLimits(300 * KiB));
    ASSERT_TRUE(r.ok()) << failureName(r.failure) << " " << r.detail.toStdString();
    EXPECT_EQ(r.bytes, 300 * KiB);
    EXPECT_TRUE(readAll(target) == TestServer::archiveBytes());
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("Tendelo.rar")});

    // Chunked, whole: only the last chunk ends it, and the connection left open does not matter.
    writeFile(target, "older archive");
    const DownloadResult chunked = runTransfer(caseUrl(server().site(QStringLiteral("chunked"))), target,
                                                      fastLimits(300 * KiB));
    ASSERT_TRUE(chunked.ok()) << failureName(chunked.failure) << " " << chunked.detail.toStdString();
    EXPECT_EQ(chunked.bytes, 300 * KiB);
    EXPECT_TRUE(readAll(target) == TestServer::archiveBytes());

    const QString ucf = dir.filePath(QStringLiteral("TD.u"));
    const DownloadResult viaRedirect = runTransfer(
        caseUrl(server().site(QStringLiteral("redirect-ok")), "/Tendelo/Tendelo.ucf"), ucf, fastLimits(64 * KiB));
    ASSERT_TRUE(viaRedirect.ok()) << failureName(viaRedirect.failure);
    EXPECT_EQ(readAll(ucf), QByteArray("[Versionsinfo]\r\nAktuell=1.8b\r\n"));
}

// A server that sends header lines without end: as fast as it can (bounded by the head's size),
// or one short line every 100 ms (bounded by the head's time limit, shorter than the silence
// limit, since the lines are no silence). Neither the wait nor the end of the transfer holds the
// thread: a 20 ms timer keeps ticking throughout.
TEST(Downloader, EndlessHeaderLinesFailAtTheHeadBoundsWithoutHoldingTheThread)
{
    struct Case {
        const char* name;
        qint64 minMs; // the head's time limit must have passed (the slow case only)
    } const cases[] = {{"endless-headers", 0}, {"slow-headers", 700}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString target = dir.filePath(QStringLiteral("TD.u"));
        DownloadLimits limits = fastLimits(64 * KiB);
        limits.totalMs = 20000;
        limits.stallMs = 10000;
        limits.headMs = 700;

        QElapsedTimer clock;
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        qint64 last = 0;
        qint64 longestGap = 0;
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, clock.elapsed() - last);
            last = clock.elapsed();
        });
        clock.start();
        ticker.start(20);
        const DownloadResult r = runTransfer(caseUrl(server().site(QString::fromLatin1(c.name))), target, limits);
        const qint64 ms = clock.elapsed();
        // The end of the transfer: the gap up to the next tick after the transfer reported.
        QTest::qWait(100);
        ticker.stop();

        EXPECT_EQ(r.failure, Failure::BadHeader) << failureName(r.failure) << " " << r.detail.toStdString();
        EXPECT_GE(ms, c.minMs);
        EXPECT_LE(ms, 3000);
        EXPECT_LE(longestGap, 500) << "the thread was held for " << longestGap << " ms";
        EXPECT_FALSE(QFile::exists(target));
        std::printf("%s: failed after %lld ms, longest gap between 20 ms ticks %lld ms\n", c.name,
                    static_cast<long long>(ms), static_cast<long long>(longestGap));
    }
}

TEST(Downloader, UnwritableTargetIsAFailureWithoutContactingTheServer)
{
    const int before = server().count(QStringLiteral("archive"));
    const DownloadResult r = runTransfer(caseUrl(server().site(QStringLiteral("archive"))),
                                                QStringLiteral("/nonexistent-dir/Tendelo.rar"), fastLimits(KiB * KiB));
    EXPECT_EQ(r.failure, Failure::Write);
    EXPECT_EQ(server().count(QStringLiteral("archive")), before);
}

TEST(Downloader, RefusesAStartAddressThatIsNotHttp)
{
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("x"));
    const DownloadResult r = runTransfer(QUrl(QStringLiteral("file:///etc/hostname")), target, fastLimits(KiB));
    EXPECT_EQ(r.failure, Failure::BadAddress);
    EXPECT_FALSE(QFile::exists(target));
}

} // namespace
