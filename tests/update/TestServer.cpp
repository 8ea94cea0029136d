/*
 * Runs the Python update server as a child process and queries it over blocking sockets. The
 * constructor learns the port from the first line the server prints, and the addresses and
 * requests are built on it. If the start fails, port_ stays 0 and ok() is false. The count, via
 * and release calls are plain GETs that go through get().
 */
#include "TestServer.h"

#include <QTcpServer>
#include <QTcpSocket>

namespace tendelo::test {

TestServer::TestServer(const QString& fileRedirectTarget, const QStringList& extraArgs)
{
    process_.setProgram(QStringLiteral("python3"));
    process_.setArguments(QStringList{QStringLiteral(TENDELO_UPDATE_SERVER), fileRedirectTarget} + extraArgs);
    process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process_.start();
    // An interpreter starting on a busy machine: give it real time.
    if (!process_.waitForStarted(60000))
        return;
    if (!process_.waitForReadyRead(60000))
        return;
    // "PORT 40123" gives 40123; a line of another form leaves port_ at 0.
    const QByteArray line = process_.readLine().trimmed();
    if (line.startsWith("PORT "))
        port_ = line.mid(5).toInt();
}

TestServer::~TestServer()
{
    // The server exits when its stdin closes; kill only if it does not.
    process_.closeWriteChannel();
    if (!process_.waitForFinished(3000)) {
        process_.kill();
        process_.waitForFinished(3000);
    }
}

QString TestServer::site(const QString& testCase) const
{
    return QStringLiteral("127.0.0.1:%1/c/%2").arg(port_).arg(testCase);
}

QByteArray TestServer::get(const QByteArray& path) const
{
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), quint16(port_));
    if (!s.waitForConnected(3000))
        return "<no answer>";
    s.write("GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    QByteArray answer;
    // Collects until the server closes the connection or stays silent for 3 s.
    while (s.waitForReadyRead(3000))
        answer += s.readAll();
    answer += s.readAll();
    const int body = answer.indexOf("\r\n\r\n");
    return body < 0 ? QByteArray("<no answer>") : answer.mid(body + 4).trimmed();
}

int TestServer::count(const QString& testCase) const
{
    bool ok = false;
    // "<no answer>" is no number and becomes -1, which keeps a failed query apart from a count of
    // 0.
    const int n = get("/count/" + testCase.toLatin1()).toInt(&ok);
    return ok ? n : -1;
}

QString TestServer::via(const QString& testCase) const
{
    return QString::fromLatin1(get("/via/" + testCase.toLatin1()));
}

void TestServer::release(const QString& testCase) const
{
    get("/release/" + testCase.toLatin1());
}

QByteArray TestServer::archiveBytes()
{
    QByteArray b(300 * 1024, Qt::Uninitialized);
    // Bytes run 3, 10, 17 and so on; index 36 gives 255 % 251 = 4. The pattern repeats after 251
    // bytes, so neighbouring 1024-byte blocks differ and a lost or swapped one shows.
    for (int i = 0; i < b.size(); ++i)
        b[i] = char((i * 7 + 3) % 251);
    return b;
}

QString deadSite()
{
    // Port 0 lets the system pick a free port. Closing the probe frees it, so connections are
    // refused unless another program takes it meanwhile.
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("127.0.0.1:%1").arg(port);
}

} // namespace tendelo::test
