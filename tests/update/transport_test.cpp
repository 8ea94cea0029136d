// The transfer's way to the server: through a real proxy (tinyproxy on 127.0.0.1) named by the
// environment variables programs on Linux honour, and over HTTPS verified against the trusted
// certificates (a test CA made here), where a certificate nobody vouches for is refused.
#include "UpdateTestEnv.h"

#include "Wait.h"

#include "addons/Downloader.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

using namespace tendelo;
using namespace tendelo::test;
using Failure = DownloadResult::Failure;

namespace {

// The body a finished transfer has to leave in the target file. The tests compare it byte for
// byte, so the CRLF line ends count too.
const QByteArray SameUcf = "[Versionsinfo]\r\nAktuell=1.8b\r\n";

// True only for a normal exit with code 0 within 60 seconds. A program that cannot be started also
// gives false, because waitForFinished then has nothing to wait for. Forwarded channels put the
// program's messages into the test output.
bool run(const QString& program, const QStringList& args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedChannels);
    p.start(program, args);
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// One probe that waits at most a second. The connection is dropped on return, so Proxy can poll
// with it until the port accepts.
bool listening(int port)
{
    QTcpSocket s;
    s.connectToHost(QStringLiteral("127.0.0.1"), quint16(port));
    return s.waitForConnected(1000);
}

// A test CA, a certificate it signed for 127.0.0.1 (not for "localhost"), and update_server.py
// speaking HTTPS with it.
class TlsServer {
public:
    // Every early return leaves server_ null, which is how ok() reports that a step failed.
    TlsServer()
    {
        if (!dir_.isValid())
            return;
        const auto f = [this](const char* name) { return dir_.filePath(QLatin1String(name)); };
        // The only name in the certificate is the IP address. That is why a request to "localhost"
        // on the same port must fail verification even when the CA is trusted.
        writeFile(f("ext.cnf"), "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
        // Shared by both key-making commands. With -nodes the keys are stored unencrypted, so
        // nothing stops to ask for a passphrase.
        const QStringList ec{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
        // The order matters: the self-signed CA first, then the server's key and signing request,
        // then the CA's signature over that request. Each && stops the chain at the first failure,
        // since the last command reads files the first two wrote.
        const bool made =
            run(QStringLiteral("openssl"), QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec
                + QStringList{QStringLiteral("-keyout"), f("ca.key"), QStringLiteral("-out"), f("ca.pem"),
                              QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                              QStringLiteral("/CN=Tendelo Test CA")})
            && run(QStringLiteral("openssl"), QStringList{QStringLiteral("req")} + ec
                   + QStringList{QStringLiteral("-keyout"), f("server.key"), QStringLiteral("-out"), f("server.csr"),
                                 QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")})
            && run(QStringLiteral("openssl"),
                   {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), f("server.csr"),
                    QStringLiteral("-CA"), f("ca.pem"), QStringLiteral("-CAkey"), f("ca.key"),
                    QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("2"),
                    QStringLiteral("-extfile"), f("ext.cnf"), QStringLiteral("-out"), f("server.pem")});
        if (!made)
            return;
        caFile_ = f("ca.pem");
        server_ = std::make_unique<TestServer>(f("none"), QStringList{QStringLiteral("--tls"), f("server.pem"),
                                                                      f("server.key")});
    }

    bool ok() const { return server_ && server_->ok(); }
    // Dereferences server_, so call it only after ok() returned true.
    int port() const { return server_->port(); }
    QString caFile() const { return caFile_; }

private:
    // Declared before server_ and so destroyed after it: the server goes first, then the directory
    // holding its key and certificate.
    QTemporaryDir dir_;
    QString caFile_;
    std::unique_ptr<TestServer> server_;
};

// tinyproxy on 127.0.0.1 as Debian packages it, with CONNECT allowed to `connectPort` as well.
class Proxy {
public:
    explicit Proxy(int connectPort)
    {
        if (!dir_.isValid())
            return;
        const QString free = deadSite();
        port_ = free.mid(free.indexOf(QLatin1Char(':')) + 1).toInt();
        log_ = dir_.filePath(QStringLiteral("tinyproxy.log"));
        const QString conf = dir_.filePath(QStringLiteral("tinyproxy.conf"));
        // CONNECT is limited to the ports listed here, so the test server's port must be among
        // them or the tunnel cases would be refused. The log path is filled in last, so a percent
        // sign in it cannot be taken for a placeholder.
        writeFile(conf, QStringLiteral("Port %1\nListen 127.0.0.1\nTimeout 60\nMaxClients 20\nAllow 127.0.0.1\n"
                                       "ConnectPort 443\nConnectPort %2\nLogFile \"%3\"\nLogLevel Info\n")
                            .arg(port_)
                            .arg(connectPort)
                            .arg(log_)
                            .toUtf8());
        process_.setProcessChannelMode(QProcess::ForwardedChannels);
        // With -d tinyproxy stays in the foreground, so process_ is the proxy itself and the
        // destructor can stop it.
        process_.start(QStringLiteral("tinyproxy"), {QStringLiteral("-d"), QStringLiteral("-c"), conf});
        // A started process may not accept connections yet, hence the polling of the port. If the
        // program cannot start, && skips that wait.
        ok_ = process_.waitForStarted(30000) && waitUntil([this] { return listening(port_); }, 30000);
    }
    // Asks politely, then kills after five seconds. This runs before dir_ is destroyed, so the
    // proxy is stopped before its configuration and log are removed.
    ~Proxy()
    {
        process_.terminate();
        if (!process_.waitForFinished(5000)) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    bool ok() const { return ok_; }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
    QByteArray log() const { return readAll(log_); }

private:
    QTemporaryDir dir_;
    QProcess process_;
    int port_ = 0;
    QString log_;
    bool ok_ = false;
};

// Sets proxy variables for one scope and takes every proxy variable away afterwards.
class ProxyEnvironment {
public:
    // Clearing first keeps proxy settings inherited from the caller's shell out of the test. They
    // are not put back afterwards. A test may add further variables after construction; the
    // destructor removes those that clear() lists.
    ProxyEnvironment(std::initializer_list<std::pair<const char*, QString>> vars)
    {
        clear();
        for (const auto& [name, value] : vars)
            qputenv(name, value.toUtf8());
    }
    ~ProxyEnvironment() { clear(); }

private:
    static void clear()
    {
        for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
                                 "NO_PROXY"})
            qunsetenv(name);
    }
};

// The HTTPS server and the proxy are shared by the whole suite, while dir_ is new for each test.
// Within one test, the target file carries over from case to case.
class Transport : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tls = new TlsServer;
        // The server must exist first, because its port goes into the proxy's configuration. If it
        // failed, 443 merely fills the argument and SetUp fails every test.
        proxy = new Proxy(tls->ok() ? tls->port() : 443);
    }
    static void TearDownTestSuite()
    {
        delete proxy;
        delete tls;
        Transfer::setExtraCertificatesForTesting(QString());
    }
    void SetUp() override
    {
        ASSERT_TRUE(tls->ok()) << "openssl or the HTTPS server failed";
        ASSERT_TRUE(proxy->ok()) << "tinyproxy did not start";
        ASSERT_TRUE(dir_.isValid());
        // The certificate setting outlives a test, so each one starts by resetting it.
        Transfer::setExtraCertificatesForTesting(QString());
    }

    QString target() const { return dir_.filePath(QStringLiteral("TD.u")); }
    DownloadResult fetch(const QString& url)
    {
        return runTransfer(QUrl(url), target(), fastLimits(64 * 1024));
    }
    QString httpsUrl(const char* host, const char* testCase) const
    {
        return QStringLiteral("https://%1:%2/c/%3/Tendelo/Tendelo.ucf")
            .arg(QLatin1String(host))
            .arg(tls->port())
            .arg(QLatin1String(testCase));
    }

    static TlsServer* tls;
    static Proxy* proxy;
    QTemporaryDir dir_;
};
TlsServer* Transport::tls = nullptr;
Proxy* Transport::proxy = nullptr;

TEST_F(Transport, PlainHttpGoesThroughTheProxyTheEnvironmentNames)
{
    // Each row has its own testCase, because the Via header is looked up by that name and one row
    // must not be judged by another's request.
    struct Case {
        const char* name;
        const char* testCase;
        bool proxied;
        const char* noProxy;
    } const cases[] = {
        {"http_proxy", "proxied", true, nullptr},
        {"no_proxy lists the host", "direct", false, "127.0.0.1"},
        {"no_proxy lists another host", "proxied-too", true, "example.org,localhost"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ProxyEnvironment env{{"http_proxy", proxy->url()}};
        // Must come after env, whose constructor clears no_proxy.
        if (c.noProxy)
            qputenv("no_proxy", c.noProxy);
        const QString site = server().site(QLatin1String(c.testCase)); // answers like "same"
        const DownloadResult r = fetch(QStringLiteral("http://") + site + QStringLiteral("/Tendelo/Tendelo.ucf"));
        ASSERT_TRUE(r.ok()) << failureName(r.failure) << " " << r.detail.toStdString();
        EXPECT_EQ(readAll(target()), SameUcf);
        // A forwarding proxy adds a Via header, so what the server received shows the route taken.
        const QString via = server().via(QLatin1String(c.testCase));
        if (c.proxied)
            EXPECT_TRUE(via.contains(QLatin1String("tinyproxy"))) << "Via: " << via.toStdString();
        else
            EXPECT_TRUE(via.isEmpty()) << "Via: " << via.toStdString();
    }
}

TEST_F(Transport, AProxyThatIsDownIsAFailureNotADetour)
{
    // Only the proxy is dead. The server is up, so a fallback to a direct connection would succeed
    // and show up here as a missing failure and an overwritten file.
    ProxyEnvironment env{{"http_proxy", QStringLiteral("http://") + deadSite()}};
    writeFile(target(), "older");
    const DownloadResult r = fetch(QStringLiteral("http://") + server().site(QStringLiteral("same"))
                                   + QStringLiteral("/Tendelo/Tendelo.ucf"));
    EXPECT_EQ(r.failure, Failure::Network) << failureName(r.failure) << " " << r.detail.toStdString();
    EXPECT_EQ(readAll(target()), QByteArray("older"));
}

TEST_F(Transport, HttpsIsVerifiedAgainstTheTrustedCertificates)
{
    struct Case {
        const char* name;
        bool trustTestCa;
        const char* host;
        bool throughProxy;
        Failure expected;
    } const cases[] = {
        {"the system's store alone does not know the test CA", false, "127.0.0.1", false, Failure::Certificate},
        {"trusted", true, "127.0.0.1", false, Failure::None},
        {"trusted, but issued for another name", true, "localhost", false, Failure::Certificate},
        {"trusted, through the proxy's tunnel", true, "127.0.0.1", true, Failure::None},
        {"not trusted, through the proxy's tunnel", false, "127.0.0.1", true, Failure::Certificate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Transfer::setExtraCertificatesForTesting(c.trustTestCa ? tls->caFile() : QString());
        // Even with no variables this clears the environment, so the rows without a proxy connect
        // directly.
        ProxyEnvironment env{};
        if (c.throughProxy)
            qputenv("https_proxy", proxy->url().toUtf8());
        // Written anew for each row, since a successful row leaves the downloaded body behind.
        writeFile(target(), "older");
        // The log grows over the whole suite. Without this mark, the CONNECT line of the trusted
        // tunnel row would also satisfy the untrusted one after it.
        const QByteArray logBefore = proxy->log();
        const DownloadResult r = fetch(httpsUrl(c.host, "same"));
        EXPECT_EQ(r.failure, c.expected) << failureName(r.failure) << " " << r.detail.toStdString();
        if (c.expected == Failure::None) {
            EXPECT_EQ(readAll(target()), SameUcf);
        } else {
            // Said plainly, for the log.
            std::printf("%s: %s\n", c.name, qPrintable(r.detail));
            EXPECT_TRUE(r.detail.contains(QLatin1String("certificate"), Qt::CaseInsensitive)) << r.detail.toStdString();
            EXPECT_EQ(readAll(target()), QByteArray("older"));
        }
        if (c.throughProxy) {
            const QByteArray connect = "CONNECT 127.0.0.1:" + QByteArray::number(tls->port());
            // The tunnel is opened before the TLS handshake, so CONNECT is expected even where the
            // certificate is refused. Polling allows for a log line that arrives after the
            // transfer has returned.
            EXPECT_TRUE(waitUntil([&] { return proxy->log().mid(logBefore.size()).contains(connect); }, 10000))
                << proxy->log().toStdString();
        }
    }
}

} // namespace
