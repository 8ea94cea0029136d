/*
 * Keeps one local HTTP server running for the whole test program and supplies the helpers that run
 * transfers, wait and handle files. A global gtest environment starts the server before the first
 * test and ends it after the last, so server() may be called only in between.
 */
#include "UpdateTestEnv.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

namespace tendelo::test {

namespace {
class ServerEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // What a followed file: redirect would find: a version file naming our own version.
        redirectTarget_ = dir_.filePath(QStringLiteral("local.ucf"));
        writeFile(redirectTarget_, "[Versionsinfo]\r\nAktuell=1.8b\r\n");
        instance = std::make_unique<TestServer>(redirectTarget_);
        ASSERT_TRUE(instance->ok()) << "update_server.py did not start";
    }
    // Ends the server's QProcess while main's application object still exists; the static pointer
    // alone would keep it until after main.
    void TearDown() override { instance.reset(); }

    static std::unique_ptr<TestServer> instance;

private:
    QTemporaryDir dir_;
    QString redirectTarget_;
};
std::unique_ptr<TestServer> ServerEnvironment::instance;

[[maybe_unused]] testing::Environment* const registered =
    testing::AddGlobalTestEnvironment(new ServerEnvironment);
} // namespace

TestServer& server()
{
    return *ServerEnvironment::instance;
}

DownloadLimits fastLimits(qint64 maxBytes)
{
    // A silent server ends at 400 ms as a stall; one that keeps trickling runs on to 1500 ms.
    DownloadLimits l;
    l.totalMs = 1500;
    l.stallMs = 400;
    l.maxBytes = maxBytes;
    l.maxRedirects = 5;
    return l;
}

DownloadResult runTransfer(const QUrl& url, const QString& target, const DownloadLimits& limits)
{
    Transfer transfer(url, target, limits);
    QEventLoop loop;
    QObject::connect(&transfer, &Transfer::done, &loop, &QEventLoop::quit);
    // done must arrive from within the loop: a quit() before exec() has no effect.
    transfer.start();
    loop.exec();
    return transfer.result();
}

bool runLoopUntil(const std::function<bool()>& done, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || deadline.hasExpired())
            loop.quit();
    });
    poll.start(5);
    if (!done())
        loop.exec();
    // Asked once more, so done() runs repeatedly and should have no side effects.
    return done();
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return f.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(bytes), bytes.size());
}

QStringList entries(const QString& dir)
{
    // Hidden and System make leftover dot files and broken links show up too.
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                               QDir::Name);
}

} // namespace tendelo::test
