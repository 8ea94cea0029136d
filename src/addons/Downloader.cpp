#include "addons/Downloader.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSaveFile>
#include <QTimer>

#include <memory>

namespace tendelo {

using Failure = DownloadResult::Failure;

const char* failureName(Failure f)
{
    switch (f) {
    case Failure::None: return "None";
    case Failure::Network: return "Network";
    case Failure::HttpStatus: return "HttpStatus";
    case Failure::Truncated: return "Truncated";
    case Failure::TooLarge: return "TooLarge";
    case Failure::TimedOut: return "TimedOut";
    case Failure::Stalled: return "Stalled";
    case Failure::BadAddress: return "BadAddress";
    case Failure::TooManyRedirects: return "TooManyRedirects";
    case Failure::Write: return "Write";
    case Failure::Interrupted: return "Interrupted";
    case Failure::BadHeader: return "BadHeader";
    case Failure::Cancelled: return "Cancelled";
    }
    return "?";
}

namespace {

bool isWebScheme(const QUrl& url)
{
    const QString s = url.scheme().toLower();
    return s == QLatin1String("http") || s == QLatin1String("https");
}

bool isRedirectStatus(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The Content-Length a careful client believes: one plain decimal number of at most 18 digits.
// Anything else (a sign, letters, hex, a fraction, an overlong value, or two headers, which reach us
// joined by ", ") leaves the end of the body unknown, and a client that guessed could store a cut or
// padded file: the transfer fails instead.
bool trustedLength(const QByteArray& raw, qint64* length)
{
    const QByteArray digits = raw.trimmed();
    if (digits.isEmpty() || digits.size() > 18)
        return false;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return false;
    }
    *length = digits.toLongLong();
    return true;
}

// One request of the chain. Only a 2xx body reaches the file; the body of a redirect or an error
// page is read and dropped, but counts against the size limit all the same.
struct Hop {
    Failure failure = Failure::None;
    QString detail;
    int status = 0;
    qint64 bodyBytes = 0;
    qint64 announced = -1; // the trusted Content-Length, -1 when there was none
    bool abortedInHead = false; // we gave up before the head was complete
    QUrl redirectTo;
};

Hop fetchOnce(QNetworkAccessManager& nam, const QUrl& url, QSaveFile& file, const DownloadLimits& limits,
              int remainingMs, const DownloadCancel* cancel)
{
    Hop hop;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // Asking for the bytes as stored keeps a compressed body from growing past the limit in memory.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);

    std::unique_ptr<QNetworkReply> reply(nam.get(request));
    reply->setReadBufferSize(64 * 1024);

    QEventLoop loop;
    // Precise: a coarse timer may fire up to 5 % early, and a limit is a promise both ways.
    QTimer stall;
    stall.setSingleShot(true);
    stall.setTimerType(Qt::PreciseTimer);
    QTimer total;
    total.setSingleShot(true);
    total.setTimerType(Qt::PreciseTimer);

    bool headComplete = false;
    auto abortWith = [&](Failure f, const QString& why) {
        if (!headComplete && !reply->isFinished())
            hop.abortedInHead = true;
        if (hop.failure == Failure::None) {
            hop.failure = f;
            hop.detail = why;
        }
        reply->abort();
    };
    auto statusNow = [&] { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); };
    auto consume = [&] {
        if (hop.failure != Failure::None)
            return;
        const QByteArray chunk = reply->readAll();
        if (chunk.isEmpty())
            return;
        hop.bodyBytes += chunk.size();
        if (hop.bodyBytes > limits.maxBytes) {
            abortWith(Failure::TooLarge, QStringLiteral("body over %1 bytes").arg(limits.maxBytes));
            return;
        }
        const int status = statusNow();
        if (status >= 200 && status < 300 && file.write(chunk) != chunk.size())
            abortWith(Failure::Write, file.errorString());
    };

    // The network layer reads the head (status line and headers) without a size limit of its own
    // and tells nothing before it is complete. A real server sends it in one go once it has the
    // request, so the head gets a time limit from the request's sending on: a server that sends
    // endless header lines is dropped after it, however fast it sends.
    QTimer head;
    head.setSingleShot(true);
    head.setTimerType(Qt::PreciseTimer);
    QObject::connect(&head, &QTimer::timeout, &loop, [&] {
        abortWith(Failure::BadHeader, QStringLiteral("headers not complete within %1 ms").arg(limits.headMs));
    });
    QObject::connect(reply.get(), &QNetworkReply::requestSent, &loop, [&] {
        if (hop.failure == Failure::None && !reply->isFinished())
            head.start(limits.headMs);
    });

    QObject::connect(reply.get(), &QNetworkReply::metaDataChanged, &loop, [&] {
        headComplete = true;
        head.stop();
        stall.start();
        if (reply->hasRawHeader("Content-Length")) {
            if (!trustedLength(reply->rawHeader("Content-Length"), &hop.announced))
                abortWith(Failure::BadHeader, QStringLiteral("Content-Length: ")
                                                  + QString::fromLatin1(reply->rawHeader("Content-Length")));
            else if (hop.announced > limits.maxBytes)
                abortWith(Failure::TooLarge, QStringLiteral("announced %1 bytes").arg(hop.announced));
        }
    });
    QObject::connect(reply.get(), &QNetworkReply::readyRead, &loop, [&] {
        stall.start();
        consume();
    });
    QObject::connect(&stall, &QTimer::timeout, &loop, [&] {
        abortWith(Failure::Stalled, QStringLiteral("no data for %1 ms").arg(limits.stallMs));
    });
    QObject::connect(&total, &QTimer::timeout, &loop, [&] {
        abortWith(Failure::TimedOut, QStringLiteral("not done within %1 ms").arg(limits.totalMs));
    });
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (cancel)
        QObject::connect(cancel, &DownloadCancel::cancelled, &loop, [&] {
            abortWith(Failure::Cancelled, QStringLiteral("called off"));
        });

    stall.start(limits.stallMs);
    total.start(remainingMs);
    if (!reply->isFinished())
        loop.exec();
    if (!reply->isFinished())
        abortWith(Failure::Interrupted, QStringLiteral("wait ended before the transfer"));
    consume(); // whatever arrived with the end of the response
    stall.stop();
    total.stop();
    head.stop();

    hop.status = statusNow();
    if (hop.failure != Failure::None)
        return hop;

    if (isRedirectStatus(hop.status)) {
        const QUrl target = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
        if (target.isEmpty()) {
            hop.failure = Failure::BadAddress;
            hop.detail = QStringLiteral("redirect without a target");
        } else {
            hop.redirectTo = url.resolved(target);
        }
        return hop;
    }
    if (reply->error() != QNetworkReply::NoError) {
        hop.failure = hop.status >= 400 ? Failure::HttpStatus : Failure::Network;
        hop.detail = reply->errorString();
        return hop;
    }
    if (hop.status < 200 || hop.status >= 300) {
        hop.failure = Failure::HttpStatus;
        hop.detail = QStringLiteral("HTTP status %1").arg(hop.status);
        return hop;
    }
    if (hop.announced >= 0 && hop.announced != hop.bodyBytes) {
        hop.failure = Failure::Truncated;
        hop.detail = QStringLiteral("%1 of %2 bytes").arg(hop.bodyBytes).arg(hop.announced);
    }
    return hop;
}

// A manager of its own for each transfer. A manager reads in a thread of its own, and one that is
// fed endless header lines stays in its read loop for as long as the server sends, deaf to our abort.
// Deleting such a manager waits up to 5 s for that thread (the window froze), and sharing it would
// hold every later transfer behind the flood. So a manager whose transfer we gave up before its head
// was complete (head limit, silence, total limit) is let go without deleting it: its thread idles
// once the server stops. Any other is deleted at once.
class Manager {
public:
    Manager() : nam_(new QNetworkAccessManager) {}
    ~Manager()
    {
        if (!abandon_)
            delete nam_;
    }
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;

    QNetworkAccessManager& get() { return *nam_; }
    void abandon() { abandon_ = true; }

private:
    QNetworkAccessManager* nam_;
    bool abandon_ = false;
};

} // namespace

DownloadResult Downloader::toFile(const QUrl& url, const QString& targetPath, const DownloadLimits& limits,
                                  const DownloadCancel* cancel)
{
    DownloadResult result;
    auto fail = [&](Failure f, const QString& why) {
        result.failure = f;
        result.detail = why;
        return result;
    };

    if (!isWebScheme(url))
        return fail(Failure::BadAddress, QStringLiteral("not a web address: ") + url.toString());

    // Nothing is written under the target name until commit(); dropping the object discards it.
    QSaveFile file(targetPath);
    if (!file.open(QIODevice::WriteOnly))
        return fail(Failure::Write, file.errorString());

    Manager manager;
    QNetworkAccessManager& nam = manager.get();
    QElapsedTimer clock;
    clock.start();
    QUrl current = url;
    for (int redirects = 0;; ++redirects) {
        if (cancel && cancel->isCancelled())
            return fail(Failure::Cancelled, QStringLiteral("called off"));
        const qint64 left = limits.totalMs - clock.elapsed();
        if (left <= 0)
            return fail(Failure::TimedOut, QStringLiteral("not done within %1 ms").arg(limits.totalMs));
        const Hop hop = fetchOnce(nam, current, file, limits, int(left), cancel);
        if (hop.abortedInHead)
            manager.abandon();
        result.httpStatus = hop.status;
        if (hop.failure != Failure::None)
            return fail(hop.failure, hop.detail);
        if (hop.redirectTo.isEmpty()) {
            result.bytes = hop.bodyBytes;
            break;
        }
        if (!isWebScheme(hop.redirectTo))
            return fail(Failure::BadAddress, QStringLiteral("redirect to ") + hop.redirectTo.toString());
        if (redirects >= limits.maxRedirects)
            return fail(Failure::TooManyRedirects, QStringLiteral("more than %1 redirects").arg(limits.maxRedirects));
        current = hop.redirectTo;
    }

    if (!file.commit())
        return fail(Failure::Write, file.errorString());
    return result;
}

} // namespace tendelo
