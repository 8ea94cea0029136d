#include "addons/Downloader.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QList>
#include <QPair>
#include <QSaveFile>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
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
// Anything else (a sign, letters, hex, a fraction, an overlong value, a list) leaves the end of the
// body unknown, and a client that guessed could store a cut or padded file: the transfer fails.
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

// One request of the chain. Only a 2xx body is read, and only it reaches the file; for a redirect
// or an error status the head says all we need.
struct Hop {
    Failure failure = Failure::None;
    QString detail;
    int status = 0;
    qint64 bodyBytes = 0;
    QUrl redirectTo;
};

// The response is read from the socket here rather than through QNetworkReply: Qt's HTTP layer
// (6.4) takes a connection closed inside a chunked body for the end of a body without length when
// the close is noticed while the body is being parsed, and reports the cut transfer as finished
// without an error; noticed a moment later, the same cut is an error. Which one happens is a race.
// Reading the framing ourselves makes it a rule: a chunked body is whole only with its last chunk,
// a body with a length only at that length, and only a body with neither ends with the connection.
class Exchange {
public:
    Exchange(const QUrl& url, QSaveFile& file, const DownloadLimits& limits, const DownloadCancel* cancel)
        : url_(url), file_(file), limits_(limits), cancel_(cancel)
    {
    }

    Hop run(int remainingMs)
    {
        const bool tls = url_.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
        std::unique_ptr<QTcpSocket> socket(tls ? new QSslSocket : new QTcpSocket);
        socket_ = socket.get();

        // Precise: a coarse timer may fire up to 5 % early, and a limit is a promise both ways.
        QTimer stall;
        stall.setSingleShot(true);
        stall.setTimerType(Qt::PreciseTimer);
        QTimer total;
        total.setSingleShot(true);
        total.setTimerType(Qt::PreciseTimer);

        QObject::connect(&stall, &QTimer::timeout, &loop_, [&] {
            fail(Failure::Stalled, QStringLiteral("no data for %1 ms").arg(limits_.stallMs));
        });
        QObject::connect(&total, &QTimer::timeout, &loop_, [&] {
            fail(Failure::TimedOut, QStringLiteral("not done within %1 ms").arg(limits_.totalMs));
        });
        // A real server sends its head in one go once it has the request: besides its size, the
        // head gets a time limit from the request's sending on, so a trickle of header lines
        // cannot keep the transfer open until the total limit.
        head_.setSingleShot(true);
        head_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&head_, &QTimer::timeout, &loop_, [&] {
            fail(Failure::BadHeader, QStringLiteral("head not complete within %1 ms").arg(limits_.headMs));
        });
        if (cancel_)
            QObject::connect(cancel_, &DownloadCancel::cancelled, &loop_,
                             [&] { fail(Failure::Cancelled, QStringLiteral("called off")); });
        auto sendRequest = [&] {
            socket_->write(requestHead());
            head_.start(limits_.headMs);
        };
        if (tls)
            QObject::connect(static_cast<QSslSocket*>(socket_), &QSslSocket::encrypted, &loop_, sendRequest);
        else
            QObject::connect(socket_, &QTcpSocket::connected, &loop_, sendRequest);
        QObject::connect(socket_, &QTcpSocket::readyRead, &loop_, [&] {
            stall.start();
            take(socket_->readAll());
        });
        // A close by the server arrives as an error (RemoteHostClosedError) and as disconnected.
        QObject::connect(socket_, &QTcpSocket::errorOccurred, &loop_, [&](QAbstractSocket::SocketError e) {
            if (e == QAbstractSocket::RemoteHostClosedError)
                closed();
            else
                fail(Failure::Network, socket_->errorString());
        });
        QObject::connect(socket_, &QTcpSocket::disconnected, &loop_, [&] { closed(); });

        const quint16 port = quint16(url_.port(tls ? 443 : 80));
        if (tls)
            static_cast<QSslSocket*>(socket_)->connectToHostEncrypted(url_.host(), port);
        else
            socket_->connectToHost(url_.host(), port);

        stall.start(limits_.stallMs);
        total.start(remainingMs);
        if (!ended_)
            loop_.exec();
        if (!ended_)
            fail(Failure::Interrupted, QStringLiteral("wait ended before the transfer"));
        stall.stop();
        total.stop();
        head_.stop();
        socket_->disconnect(&loop_);
        socket_->abort();
        socket_ = nullptr;
        return hop_;
    }

private:
    enum class Stage { Status, Headers, Body, Done };
    enum class Framing { Length, Chunked, UntilClose };
    enum class ChunkPart { Size, Data, DataEnd, Trailer };

    // A status line, a header line, a chunk-size line or a trailer line may not be longer, nor the
    // whole head: a server cannot make us buffer without end.
    static constexpr int MaxLine = 8 * 1024;
    static constexpr int MaxHead = 64 * 1024;

    QByteArray requestHead() const
    {
        QByteArray target = url_.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
        if (target.isEmpty())
            target = "/";
        QByteArray host = url_.host(QUrl::FullyEncoded).toLatin1();
        if (host.contains(':'))
            host = '[' + host + ']';
        if (url_.port() != -1)
            host += ':' + QByteArray::number(url_.port());
        // Asking for the bytes as stored keeps a compressed body from passing the limit unseen.
        return "GET " + target + " HTTP/1.1\r\nHost: " + host
               + "\r\nAccept-Encoding: identity\r\nConnection: close\r\nUser-Agent: Tendelo\r\n\r\n";
    }

    void fail(Failure f, const QString& why)
    {
        if (ended_)
            return;
        hop_.failure = f;
        hop_.detail = why;
        end();
    }

    void end()
    {
        ended_ = true;
        loop_.quit();
    }

    void closed()
    {
        if (ended_)
            return;
        take(socket_->readAll()); // whatever came with the close
        if (ended_)
            return;
        if (stage_ == Stage::Body && framing_ == Framing::UntilClose)
            return end();
        if (stage_ != Stage::Body)
            return fail(Failure::Network, QStringLiteral("connection closed before the response was complete"));
        if (framing_ == Framing::Length)
            return fail(Failure::Truncated, QStringLiteral("%1 of %2 bytes").arg(hop_.bodyBytes).arg(announced_));
        fail(Failure::Truncated, QStringLiteral("chunked body cut after %1 bytes, before its last chunk")
                                     .arg(hop_.bodyBytes));
    }

    // Takes one complete line (without CRLF) from the pending bytes, or returns false.
    bool line(QByteArray& out)
    {
        const Failure overlong = stage_ == Stage::Body ? Failure::TooLarge : Failure::BadHeader;
        const int nl = pending_.indexOf('\n');
        if (nl < 0) {
            if (pending_.size() > MaxLine)
                fail(overlong, QStringLiteral("a line of the response over %1 bytes").arg(MaxLine));
            return false;
        }
        if (nl > MaxLine) {
            fail(overlong, QStringLiteral("a line of the response over %1 bytes").arg(MaxLine));
            return false;
        }
        out = pending_.left(nl);
        if (out.endsWith('\r'))
            out.chop(1);
        pending_.remove(0, nl + 1);
        if (stage_ != Stage::Body) {
            headBytes_ += nl + 1;
            if (headBytes_ > MaxHead) {
                fail(Failure::BadHeader, QStringLiteral("response head over %1 bytes").arg(MaxHead));
                return false;
            }
        }
        return true;
    }

    void take(const QByteArray& bytes)
    {
        pending_ += bytes;
        while (!ended_) {
            if (stage_ == Stage::Status) {
                if (!statusLine())
                    return;
            } else if (stage_ == Stage::Headers) {
                if (!headerLine())
                    return;
            } else if (stage_ == Stage::Body) {
                if (!body())
                    return;
            } else {
                return;
            }
        }
    }

    bool statusLine()
    {
        QByteArray l;
        if (!line(l))
            return false;
        // "HTTP/1.1 200 OK"
        const QList<QByteArray> parts = l.split(' ');
        bool ok = false;
        const int status = parts.size() >= 2 && l.startsWith("HTTP/1.") ? parts.at(1).toInt(&ok) : 0;
        if (!ok || status < 100 || status > 999) {
            fail(Failure::Network, QStringLiteral("not an HTTP response"));
            return false;
        }
        hop_.status = status;
        headers_.clear();
        stage_ = Stage::Headers;
        return true;
    }

    bool headerLine()
    {
        QByteArray l;
        if (!line(l))
            return false;
        if (!l.isEmpty()) {
            const int colon = l.indexOf(':');
            if (colon <= 0) {
                fail(Failure::Network, QStringLiteral("malformed response header"));
                return false;
            }
            headers_.append({l.left(colon).trimmed().toLower(), l.mid(colon + 1).trimmed()});
            return true;
        }
        headersDone();
        return true;
    }

    QList<QByteArray> values(const char* name) const
    {
        QList<QByteArray> out;
        for (const auto& h : headers_)
            if (h.first == name)
                out << h.second;
        return out;
    }

    void headersDone()
    {
        head_.stop();
        const int status = hop_.status;
        if (status >= 100 && status < 200) { // an interim answer; the real one follows
            stage_ = Stage::Status;
            head_.start(limits_.headMs);
            return;
        }
        if (isRedirectStatus(status)) {
            const QList<QByteArray> location = values("location");
            if (location.isEmpty() || location.first().isEmpty()) {
                fail(Failure::BadAddress, QStringLiteral("redirect without a target"));
                return;
            }
            hop_.redirectTo = url_.resolved(QUrl::fromEncoded(location.first()));
            stage_ = Stage::Done;
            return end();
        }
        if (status < 200 || status >= 300) {
            fail(Failure::HttpStatus, QStringLiteral("HTTP status %1").arg(status));
            return;
        }

        const QList<QByteArray> encodings = values("transfer-encoding");
        const QList<QByteArray> lengths = values("content-length");
        if (!encodings.isEmpty()) {
            // Only a chunked last coding has an end of its own; any other ends with the connection.
            const QByteArray last = encodings.last().split(',').last().trimmed().toLower();
            framing_ = last == "chunked" ? Framing::Chunked : Framing::UntilClose;
        } else if (!lengths.isEmpty()) {
            if (lengths.size() != 1 || !trustedLength(lengths.first(), &announced_)) {
                fail(Failure::BadHeader, QStringLiteral("Content-Length: ")
                                             + QString::fromLatin1(lengths.join(", ").left(80)));
                return;
            }
            if (announced_ > limits_.maxBytes) {
                fail(Failure::TooLarge, QStringLiteral("announced %1 bytes").arg(announced_));
                return;
            }
            framing_ = Framing::Length;
        } else {
            framing_ = Framing::UntilClose;
        }
        stage_ = Stage::Body;
        if (status == 204 || (framing_ == Framing::Length && announced_ == 0)) {
            stage_ = Stage::Done;
            end();
        }
    }

    bool store(const QByteArray& data)
    {
        if (data.isEmpty())
            return true;
        hop_.bodyBytes += data.size();
        if (hop_.bodyBytes > limits_.maxBytes) {
            fail(Failure::TooLarge, QStringLiteral("body over %1 bytes").arg(limits_.maxBytes));
            return false;
        }
        if (file_.write(data) != data.size()) {
            fail(Failure::Write, file_.errorString());
            return false;
        }
        return true;
    }

    bool body()
    {
        if (framing_ == Framing::UntilClose) {
            store(pending_);
            pending_.clear();
            return false;
        }
        if (framing_ == Framing::Length) {
            const QByteArray data = pending_.left(int(std::min<qint64>(announced_ - hop_.bodyBytes, pending_.size())));
            pending_.clear(); // anything past the announced length is not ours
            if (!store(data))
                return false;
            if (hop_.bodyBytes == announced_) {
                stage_ = Stage::Done;
                end();
            }
            return false;
        }
        // Chunked: size line, data, CRLF, ...; a size of 0 is the last chunk, then trailers and an
        // empty line.
        QByteArray l;
        switch (chunkPart_) {
        case ChunkPart::Size: {
            if (!line(l))
                return false;
            bool ok = false;
            const int ext = l.indexOf(';');
            const QByteArray hex = (ext < 0 ? l : l.left(ext)).trimmed();
            chunkLeft_ = hex.toLongLong(&ok, 16);
            if (!ok || hex.isEmpty() || chunkLeft_ < 0) {
                fail(Failure::Network, QStringLiteral("malformed chunk size: ") + QString::fromLatin1(l.left(40)));
                return false;
            }
            if (hop_.bodyBytes + chunkLeft_ > limits_.maxBytes) {
                fail(Failure::TooLarge, QStringLiteral("body over %1 bytes").arg(limits_.maxBytes));
                return false;
            }
            chunkPart_ = chunkLeft_ == 0 ? ChunkPart::Trailer : ChunkPart::Data;
            return true;
        }
        case ChunkPart::Data: {
            const int n = int(std::min<qint64>(chunkLeft_, pending_.size()));
            if (n == 0)
                return false;
            const QByteArray data = pending_.left(n);
            pending_.remove(0, n);
            chunkLeft_ -= n;
            if (!store(data))
                return false;
            if (chunkLeft_ == 0)
                chunkPart_ = ChunkPart::DataEnd;
            return true;
        }
        case ChunkPart::DataEnd:
            if (!line(l))
                return false;
            if (!l.isEmpty()) {
                fail(Failure::Network, QStringLiteral("chunk longer than announced"));
                return false;
            }
            chunkPart_ = ChunkPart::Size;
            return true;
        case ChunkPart::Trailer:
            if (!line(l))
                return false;
            if (l.isEmpty()) {
                stage_ = Stage::Done;
                end();
            }
            return true;
        }
        return false;
    }

    const QUrl url_;
    QSaveFile& file_;
    const DownloadLimits& limits_;
    const DownloadCancel* cancel_;
    QEventLoop loop_;
    QTimer head_;
    QTcpSocket* socket_ = nullptr;
    bool ended_ = false;
    Hop hop_;

    Stage stage_ = Stage::Status;
    QByteArray pending_;
    qint64 headBytes_ = 0;
    QList<QPair<QByteArray, QByteArray>> headers_;
    Framing framing_ = Framing::UntilClose;
    qint64 announced_ = -1;
    ChunkPart chunkPart_ = ChunkPart::Size;
    qint64 chunkLeft_ = 0;
};

Hop fetchOnce(const QUrl& url, QSaveFile& file, const DownloadLimits& limits, int remainingMs,
              const DownloadCancel* cancel)
{
    return Exchange(url, file, limits, cancel).run(remainingMs);
}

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

    QElapsedTimer clock;
    clock.start();
    QUrl current = url;
    for (int redirects = 0;; ++redirects) {
        const qint64 left = limits.totalMs - clock.elapsed();
        if (left <= 0)
            return fail(Failure::TimedOut, QStringLiteral("not done within %1 ms").arg(limits.totalMs));
        if (cancel && cancel->isCancelled())
            return fail(Failure::Cancelled, QStringLiteral("called off"));
        const Hop hop = fetchOnce(current, file, limits, int(left), cancel);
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
