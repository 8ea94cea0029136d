#include "addons/Downloader.h"

#include <QEventLoop>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTimer>

#include <curl/curl.h>

#include <map>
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
    case Failure::Certificate: return "Certificate";
    }
    return "?";
}

namespace {

QString& extraCertificates()
{
    static QString pemFile;
    return pemFile;
}

bool isWebScheme(const QUrl& url)
{
    const QString s = url.scheme().toLower();
    return s == QLatin1String("http") || s == QLatin1String("https");
}

// libcurl takes the leading number of a Content-Length ("20, 10", "+20" and "2O" all read as 20
// or 2) and the last of several; a body cut or padded to such a length would be stored as whole.
// We believe only one plain decimal number of at most 18 digits.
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

Failure failureOf(CURLcode code)
{
    switch (code) {
    case CURLE_PARTIAL_FILE: return Failure::Truncated;
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT: return Failure::BadAddress;
    case CURLE_TOO_MANY_REDIRECTS: return Failure::TooManyRedirects;
    case CURLE_WEIRD_SERVER_REPLY: return Failure::BadHeader; // e.g. a negative Content-Length
    case CURLE_PEER_FAILED_VERIFICATION: return Failure::Certificate;
    case CURLE_OPERATION_TIMEDOUT: return Failure::TimedOut;
    case CURLE_WRITE_ERROR: return Failure::Write;
    default: return Failure::Network;
    }
}

void initCurlOnce()
{
    static const bool done = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    Q_UNUSED(done);
}

// One transfer on a multi handle of its own, driven by socket notifiers and timers of the thread's
// event loop (libcurl's "socket" interface): no thread of ours, and the bounds are our timers.
class Transfer {
public:
    Transfer(const QUrl& url, QSaveFile& file, const DownloadLimits& limits, const DownloadCancel* cancel,
             const DownloadProgress& progress)
        : file_(file), limits_(limits), cancel_(cancel), progress_(progress)
    {
        initCurlOnce();
        multi_ = curl_multi_init();
        easy_ = curl_easy_init();
        errors_[0] = 0;
        unwritten_.reserve(WriteChunk + CURL_MAX_WRITE_SIZE);

        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Transfer::onSocket);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Transfer::onTimer);
        curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);

        const QByteArray address = url.toEncoded(QUrl::RemoveFragment);
        curl_easy_setopt(easy_, CURLOPT_URL, address.constData()); // libcurl copies strings
        curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, long(limits.maxRedirects));
        curl_easy_setopt(easy_, CURLOPT_USERAGENT, "Tendelo");
        curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errors_);
        // Larger pieces than the default 16 KiB: fewer wake-ups and writes on a fast line.
        curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, 256L * 1024);
        // A proxy's answer to CONNECT is not the server's head.
        curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        if (!extraCertificates().isEmpty())
            curl_easy_setopt(easy_, CURLOPT_CAINFO, extraCertificates().toLocal8Bit().constData());
        curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
        curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
        curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy_, CURLOPT_PREREQFUNCTION, &Transfer::onRequest);
        curl_easy_setopt(easy_, CURLOPT_PREREQDATA, this);

        for (QTimer* t : {&curlTimer_, &stall_, &total_, &head_}) {
            t->setSingleShot(true);
            // Precise: a coarse timer may fire up to 5 % early, and a limit is a promise both ways.
            t->setTimerType(Qt::PreciseTimer);
        }
        QObject::connect(&curlTimer_, &QTimer::timeout, &loop_, [this] {
            if (!ended_)
                act(CURL_SOCKET_TIMEOUT, 0);
        });
        QObject::connect(&stall_, &QTimer::timeout, &loop_, [this] {
            fail(Failure::Stalled, QStringLiteral("no data for %1 ms").arg(limits_.stallMs));
        });
        QObject::connect(&total_, &QTimer::timeout, &loop_, [this] {
            fail(Failure::TimedOut, QStringLiteral("not done within %1 ms").arg(limits_.totalMs));
        });
        // A real server sends its head in one go once it has the request: besides its size, the
        // head gets a time limit from the request on, so a trickle of header lines cannot keep the
        // transfer open until the total limit.
        QObject::connect(&head_, &QTimer::timeout, &loop_, [this] {
            fail(Failure::BadHeader, QStringLiteral("head not complete within %1 ms").arg(limits_.headMs));
        });
        if (cancel_)
            QObject::connect(cancel_, &DownloadCancel::cancelled, &loop_,
                             [this] { fail(Failure::Cancelled, QStringLiteral("called off")); });
    }

    ~Transfer()
    {
        curl_multi_remove_handle(multi_, easy_);
        curl_easy_cleanup(easy_);
        curl_multi_cleanup(multi_);
    }

    DownloadResult run()
    {
        stall_.start(limits_.stallMs);
        total_.start(limits_.totalMs);
        if (cancel_ && cancel_->isCancelled())
            fail(Failure::Cancelled, QStringLiteral("called off"));
        else
            curl_multi_add_handle(multi_, easy_);
        if (!ended_)
            loop_.exec();
        if (!ended_)
            fail(Failure::Interrupted, QStringLiteral("wait ended before the transfer"));
        for (QTimer* t : {&curlTimer_, &stall_, &total_, &head_})
            t->stop();
        long status = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
        result_.httpStatus = int(status);
        result_.bytes = result_.ok() ? received_ : 0;
        return result_;
    }

private:
    static constexpr qint64 MaxHead = 64 * 1024; // a server cannot make us buffer header lines without end
    // libcurl hands the body over in pieces of 16 KiB; written to the file in larger ones.
    static constexpr qsizetype WriteChunk = 1024 * 1024;

    bool write()
    {
        if (file_.write(unwritten_) != unwritten_.size()) {
            fail(Failure::Write, file_.errorString());
            return false;
        }
        unwritten_.resize(0); // keeps its memory for the next piece
        return true;
    }

    void fail(Failure f, const QString& why)
    {
        if (ended_)
            return;
        result_.failure = f;
        result_.detail = why;
        ended_ = true;
        loop_.quit();
    }

    void finished(CURLcode code)
    {
        if (ended_)
            return;
        if (code != CURLE_OK) {
            const QString text = QString::fromLocal8Bit(errors_[0] ? errors_ : curl_easy_strerror(code));
            return fail(failureOf(code), text);
        }
        long status = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200 || status > 299) // e.g. a redirect without a target
            return fail(Failure::HttpStatus, QStringLiteral("HTTP status %1").arg(status));
        if (!write())
            return;
        ended_ = true;
        loop_.quit();
    }

    void act(curl_socket_t socket, int events)
    {
        int running = 0;
        curl_multi_socket_action(multi_, socket, events, &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
            if (msg->msg == CURLMSG_DONE)
                finished(msg->data.result);
        }
        // Told here rather than from libcurl's callback, where whatever the owner does (a repaint,
        // a nested loop) could not drive the transfer.
        if (progress_ && !ended_ && received_ != reported_) {
            reported_ = received_;
            progress_(received_, expected_);
        }
    }

    // libcurl tells which sockets it waits on and for what; one notifier per socket and direction.
    static int onSocket(CURL*, curl_socket_t socket, int what, void* self, void*)
    {
        auto* t = static_cast<Transfer*>(self);
        auto& pair = t->notifiers_[socket];
        const bool read = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
        const bool write = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
        if (!pair.first && read)
            pair.first = t->notifier(socket, QSocketNotifier::Read, CURL_CSELECT_IN);
        if (!pair.second && write)
            pair.second = t->notifier(socket, QSocketNotifier::Write, CURL_CSELECT_OUT);
        // Disabled rather than deleted: this may run inside the notifier's own signal.
        if (pair.first)
            pair.first->setEnabled(read);
        if (pair.second)
            pair.second->setEnabled(write);
        return 0;
    }

    std::unique_ptr<QSocketNotifier> notifier(curl_socket_t socket, QSocketNotifier::Type type, int events)
    {
        auto n = std::make_unique<QSocketNotifier>(socket, type);
        QObject::connect(n.get(), &QSocketNotifier::activated, &loop_, [this, socket, events] {
            if (!ended_)
                act(socket, events);
        });
        return n;
    }

    static int onTimer(CURLM*, long ms, void* self)
    {
        auto* t = static_cast<Transfer*>(self);
        if (ms < 0)
            t->curlTimer_.stop();
        else
            t->curlTimer_.start(int(ms));
        return 0;
    }

    // The request is on its way (again, after a redirect): its head has headMs from now.
    static int onRequest(void* self, char*, char*, int, int)
    {
        auto* t = static_cast<Transfer*>(self);
        t->head_.start(t->limits_.headMs);
        return CURL_PREREQFUNC_OK;
    }

    // A piece of the response came: the silence is over. False once the transfer has ended.
    bool heard()
    {
        if (ended_)
            return false;
        stall_.start(limits_.stallMs);
        return true;
    }

    // Each header line of each response; an empty line ends a head.
    static size_t onHeader(char* data, size_t, size_t size, void* self)
    {
        auto* t = static_cast<Transfer*>(self);
        if (!t->heard())
            return 0;
        if (t->bodyAllowed_)
            return size; // trailers after a chunked body
        t->headBytes_ += qint64(size);
        if (t->headBytes_ > MaxHead) {
            t->fail(Failure::BadHeader, QStringLiteral("response head over %1 bytes").arg(MaxHead));
            return 0;
        }
        const bool headEnd = (size == 2 && data[0] == '\r' && data[1] == '\n') || (size == 1 && data[0] == '\n');
        if (headEnd && !t->headEnded())
            return 0;
        return size;
    }

    bool headEnded()
    {
        headBytes_ = 0;
        head_.stop();
        long status = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200) { // an interim answer; the real one follows
            head_.start(limits_.headMs);
            return true;
        }
        if (status < 300)
            return bodyHead();
        if (status >= 400) {
            fail(Failure::HttpStatus, QStringLiteral("HTTP status %1").arg(status));
            return false;
        }
        return true; // a redirect: libcurl follows it, or ends with its status
    }

    // A 2xx head: only its body reaches the file, and only at a length we can trust.
    bool bodyHead()
    {
        curl_header* h = nullptr;
        const CURLHcode asked = curl_easy_header(easy_, "Transfer-Encoding", 0, CURLH_HEADER, -1, &h);
        if (asked == CURLHE_NOT_BUILT_IN) { // a libcurl that cannot show us the head: no length to trust
            fail(Failure::BadHeader, QStringLiteral("libcurl built without its header API"));
            return false;
        }
        const bool encoded = asked == CURLHE_OK;
        if (!encoded && curl_easy_header(easy_, "Content-Length", 0, CURLH_HEADER, -1, &h) == CURLHE_OK) {
            QByteArrayList values;
            for (size_t i = 0; i < h->amount; ++i) {
                curl_header* each = nullptr;
                if (curl_easy_header(easy_, "Content-Length", i, CURLH_HEADER, -1, &each) == CURLHE_OK)
                    values << QByteArray(each->value);
            }
            if (values.size() != 1 || !trustedLength(values.first(), &expected_)) {
                fail(Failure::BadHeader, QStringLiteral("Content-Length: ")
                                             + QString::fromLatin1(values.join(", ").left(80)));
                return false;
            }
            if (expected_ > limits_.maxBytes) {
                fail(Failure::TooLarge, QStringLiteral("announced %1 bytes").arg(expected_));
                return false;
            }
        }
        bodyAllowed_ = true;
        return true;
    }

    static size_t onBody(char* data, size_t, size_t size, void* self)
    {
        auto* t = static_cast<Transfer*>(self);
        if (!t->heard())
            return 0;
        if (!t->bodyAllowed_)
            return size; // the body of a redirect that was not followed: not ours
        t->received_ += qint64(size);
        if (t->received_ > t->limits_.maxBytes) {
            t->fail(Failure::TooLarge, QStringLiteral("body over %1 bytes").arg(t->limits_.maxBytes));
            return 0;
        }
        t->unwritten_.append(data, qsizetype(size));
        if (t->unwritten_.size() >= WriteChunk && !t->write())
            return 0;
        return size;
    }

    QSaveFile& file_;
    const DownloadLimits& limits_;
    const DownloadCancel* cancel_;
    const DownloadProgress& progress_;
    CURLM* multi_ = nullptr;
    CURL* easy_ = nullptr;
    char errors_[CURL_ERROR_SIZE];
    std::map<curl_socket_t, std::pair<std::unique_ptr<QSocketNotifier>, std::unique_ptr<QSocketNotifier>>> notifiers_;
    QEventLoop loop_;
    QTimer curlTimer_;
    QTimer stall_;
    QTimer total_;
    QTimer head_;
    bool ended_ = false;
    bool bodyAllowed_ = false;
    qint64 headBytes_ = 0;
    qint64 received_ = 0;
    qint64 expected_ = -1;
    qint64 reported_ = 0;
    QByteArray unwritten_;
    DownloadResult result_;
};

} // namespace

void Downloader::setExtraCertificatesForTesting(const QString& pemFile)
{
    extraCertificates() = pemFile;
}

DownloadResult Downloader::toFile(const QUrl& url, const QString& targetPath, const DownloadLimits& limits,
                                  const DownloadCancel* cancel, const DownloadProgress& progress)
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

    result = Transfer(url, file, limits, cancel, progress).run();
    if (result.ok() && !file.commit())
        return fail(Failure::Write, file.errorString());
    return result;
}

} // namespace tendelo
