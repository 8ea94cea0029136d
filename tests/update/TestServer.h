#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace tendelo::test {

// tests/update/update_server.py on 127.0.0.1, one per test program. A site for a case reads
// "127.0.0.1:PORT/c/CASE", so the fixed paths of the update check land on that case.
class TestServer {
public:
    // `fileRedirectTarget`: the local file that the "redirect-file" case points at.
    // `extraArgs`: e.g. "--tls CERT KEY" for an HTTPS server.
    explicit TestServer(const QString& fileRedirectTarget, const QStringList& extraArgs = {});
    ~TestServer();

    bool ok() const { return port_ > 0; }
    int port() const { return port_; }
    QString site(const QString& testCase) const;
    // Requests the case has had so far.
    int count(const QString& testCase) const;
    // The Via header of the case's last request: set when it came through a proxy.
    QString via(const QString& testCase) const;
    // Lets the "held" case answer.
    void release(const QString& testCase) const;

    // The body the "archive" case serves.
    static QByteArray archiveBytes();

private:
    // The body of a plain-HTTP GET of `path` on this server.
    QByteArray get(const QByteArray& path) const;

    QProcess process_;
    int port_ = 0;
};

// host:port where nothing listens.
QString deadSite();

} // namespace tendelo::test
