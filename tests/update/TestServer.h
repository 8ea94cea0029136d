#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

namespace tendelo::test {

// tests/update/update_server.py on 127.0.0.1, one per test program. A site for a case reads
// "127.0.0.1:PORT/c/CASE", so the fixed paths of the update check land on that case.
class TestServer {
public:
    // `fileRedirectTarget`: the local file that the "redirect-file" case points at.
    explicit TestServer(const QString& fileRedirectTarget);
    ~TestServer();

    bool ok() const { return port_ > 0; }
    int port() const { return port_; }
    QString site(const QString& testCase) const;
    // Requests the case has had so far.
    int count(const QString& testCase) const;

    // The body the "archive" case serves.
    static QByteArray archiveBytes();

private:
    QProcess process_;
    int port_ = 0;
};

// host:port where nothing listens.
QString deadSite();

} // namespace tendelo::test
