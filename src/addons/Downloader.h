#pragma once

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

namespace tendelo {

// Bounds of one transfer. A server that stalls, trickles forever or sends more than we asked for
// must not hold the program or fill the disk.
struct DownloadLimits {
    int totalMs = 30000;          // the whole transfer, redirects included
    int stallMs = 15000;          // longest silence between two pieces of the response
    int headMs = 5000;            // the status line and headers, from the request on
    qint64 maxBytes = 64 * 1024;  // the body may not be larger
    int maxRedirects = 5;
};

struct DownloadResult {
    enum class Failure {
        None,
        Network,       // refused, reset, DNS, proxy, TLS handshake, ...
        HttpStatus,    // anything but 2xx at the end of the redirects
        Truncated,     // the connection ended before the body did
        TooLarge,
        TimedOut,      // totalMs passed
        Stalled,       // stallMs passed without a byte
        BadAddress,    // a start or redirect address that is not http/https
        TooManyRedirects,
        Write,         // target not writable, disk full, rename failed
        BadHeader,     // a head that is too big, too slow or unreadable, or a Content-Length that is not one plain number
        Cancelled,     // its owner called it off (the window closed)
        Certificate,   // an HTTPS server whose certificate the system does not trust
    };

    Failure failure = Failure::None;
    int httpStatus = 0;
    qint64 bytes = 0;   // bytes stored in the target
    QString detail;     // for logs and tests; the user sees the program's own message

    bool ok() const { return failure == Failure::None; }
};

// Fetches a URL into a file with libcurl's multi-socket interface, driven by the program's own
// event loop: socket notifiers and timers of the thread it lives in, no thread and no loop of its
// own. start() returns at once; `done` follows from the event loop, never from inside start() or
// cancel(), so a caller can connect after starting. Proxies come from the environment as libcurl
// reads them (http_proxy, https_proxy, no_proxy, ...); HTTPS is verified against the system's
// certificate store. The target is replaced only by a complete transfer: the body goes to a
// temporary file in the target's directory that is renamed over the target at the end, so a failed
// transfer leaves an existing target as it was and never leaves a partial one.
class Transfer : public QObject {
    Q_OBJECT
public:
    Transfer(const QUrl& url, const QString& targetPath, const DownloadLimits& limits, QObject* parent = nullptr);
    ~Transfer() override; // a transfer still running is dropped without a report

    void start();
    // Calls the transfer off: it reports Cancelled, also when it had just ended otherwise and its
    // report has not been delivered yet. Nothing after the report.
    void cancel();

    bool isDone() const { return reported_; }
    const DownloadResult& result() const { return result_; }

    // Certificates (a PEM file) to trust besides the system's store; empty: the store alone.
    static void setExtraCertificatesForTesting(const QString& pemFile);

signals:
    // Bytes of the body stored so far, and the announced length or -1 when the server gave none.
    void progress(qint64 received, qint64 expected);
    // Once per transfer; the receiver may delete the transfer with deleteLater().
    void done(const tendelo::DownloadResult& result);

private:
    class Curl;
    std::unique_ptr<Curl> curl_;
    DownloadResult result_;
    bool started_ = false;
    bool reported_ = false;
    bool cancelled_ = false;

    void report();
};

const char* failureName(DownloadResult::Failure f);

} // namespace tendelo
