#include "addons/Downloader.h"

#include <QSaveFile>
#include <QSocketNotifier>
#include <QTimer>

#include <curl/curl.h>

#include <memory>
#include <set>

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
    case CURLE_FILESIZE_EXCEEDED: return Failure::TooLarge;
    default: return Failure::Network;
    }
}

void initCurlOnce()
{
    static const bool done = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    Q_UNUSED(done);
}

// libcurl's context for one of its sockets, handed back to it with curl_multi_assign: made when
// libcurl first wants to read or write it, deleted when it says the socket is done with.
struct Socket {
    std::unique_ptr<QSocketNotifier> read;
    std::unique_ptr<QSocketNotifier> write;
};

} // namespace

// One transfer on a multi handle of its own, driven as curl's ghiper.c and multi-event.c drive
// theirs: libcurl names the sockets and the one timeout it waits on, the thread's event loop
// watches them and hands each event back through curl_multi_socket_action.
class Transfer::Curl {
public:
    Curl(Transfer& owner, const QUrl& url, const QString& targetPath, const DownloadLimits& limits)
        : owner_(owner), url_(url), file_(targetPath), limits_(limits)
    {
        initCurlOnce();
        multi_ = curl_multi_init();
        easy_ = curl_easy_init();
        errors_[0] = 0;
        unwritten_.reserve(WriteChunk + CURL_MAX_WRITE_SIZE);

        curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &Curl::onSocket);
        curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Curl::onTimer);
        curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);

        const QByteArray address = url.toEncoded(QUrl::RemoveFragment);
        curl_easy_setopt(easy_, CURLOPT_URL, address.constData()); // libcurl copies strings
        curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, long(limits.maxRedirects));
        // The whole transfer, redirects included, is libcurl's own limit.
        curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, long(limits.totalMs));
        // An announced length over the cap ends the transfer before its body; a body that comes
        // without one is counted in onBody (libcurl before 8.4 does not count it).
        curl_easy_setopt(easy_, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(limits.maxBytes));
        curl_easy_setopt(easy_, CURLOPT_USERAGENT, "Tendelo");
        curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errors_);
        // Larger pieces than the default 16 KiB: fewer wake-ups and writes on a fast line.
        curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, 256L * 1024);
        // A proxy's answer to CONNECT is not the server's head.
        curl_easy_setopt(easy_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        if (!extraCertificates().isEmpty())
            curl_easy_setopt(easy_, CURLOPT_CAINFO, extraCertificates().toLocal8Bit().constData());
        curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Curl::onHeader);
        curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Curl::onBody);
        curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy_, CURLOPT_PREREQFUNCTION, &Curl::onRequest);
        curl_easy_setopt(easy_, CURLOPT_PREREQDATA, this);

        for (QTimer* t : {&curlTimer_, &stall_, &head_}) {
            t->setSingleShot(true);
            // Precise: a coarse timer may fire up to 5 % early, and a limit is a promise both ways.
            t->setTimerType(Qt::PreciseTimer);
        }
        QObject::connect(&curlTimer_, &QTimer::timeout, &owner_, [this] {
            if (!ended_)
                act(CURL_SOCKET_TIMEOUT, 0);
        });
        // libcurl's low-speed limit averages over seconds and counts body bytes only: a stall
        // after a first piece, or header lines that trickle, would pass it. Ours is a silence.
        QObject::connect(&stall_, &QTimer::timeout, &owner_, [this] {
            fail(Failure::Stalled, QStringLiteral("no data for %1 ms").arg(limits_.stallMs));
        });
        // A real server sends its head in one go once it has the request: besides its size, the
        // head gets a time limit from the request on, so a trickle of header lines cannot keep the
        // transfer open until the total limit.
        QObject::connect(&head_, &QTimer::timeout, &owner_, [this] {
            fail(Failure::BadHeader, QStringLiteral("head not complete within %1 ms").arg(limits_.headMs));
        });
    }

    ~Curl()
    {
        // Closes the connections: libcurl says CURL_POLL_REMOVE for each socket it still watched.
        curl_multi_remove_handle(multi_, easy_);
        curl_easy_cleanup(easy_);
        curl_multi_cleanup(multi_);
        // Any socket libcurl did not say goodbye to: its notifiers must not outlive us.
        for (Socket* s : sockets_)
            delete s;
    }

    void start()
    {
        if (!isWebScheme(url_))
            return fail(Failure::BadAddress, QStringLiteral("not a web address: ") + url_.toString());
        // Nothing is written under the target name until commit(); dropping the file discards it.
        if (!file_.open(QIODevice::WriteOnly))
            return fail(Failure::Write, file_.errorString());
        stall_.start(limits_.stallMs);
        // libcurl asks for its first timeout here; the transfer starts from the event loop.
        curl_multi_add_handle(multi_, easy_);
    }

    // Called off or failed: ends at once, and the owner reports from the event loop.
    void fail(Failure f, const QString& why)
    {
        if (ended_)
            return;
        result_.failure = f;
        result_.detail = why;
        end();
    }

    // The result, the body committed to the target when it is whole.
    DownloadResult finish()
    {
        long status = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
        result_.httpStatus = int(status);
        if (result_.ok() && !file_.commit()) {
            result_.failure = Failure::Write;
            result_.detail = file_.errorString();
        }
        result_.bytes = result_.ok() ? received_ : 0;
        return result_;
    }

    void setFailure(Failure f, const QString& why)
    {
        result_.failure = f;
        result_.detail = why;
    }

private:
    static constexpr qint64 MaxHead = 64 * 1024; // a server cannot make us buffer header lines without end
    // libcurl hands the body over in pieces of up to CURLOPT_BUFFERSIZE; written in larger ones.
    static constexpr qsizetype WriteChunk = 1024 * 1024;

    void end()
    {
        ended_ = true;
        for (QTimer* t : {&curlTimer_, &stall_, &head_})
            t->stop();
        // Never from here: this may run inside a libcurl callback or a notifier's signal.
        QMetaObject::invokeMethod(&owner_, [o = &owner_] { o->report(); }, Qt::QueuedConnection);
    }

    bool write()
    {
        if (file_.write(unwritten_) != unwritten_.size()) {
            fail(Failure::Write, file_.errorString());
            return false;
        }
        unwritten_.resize(0); // keeps its memory for the next piece
        return true;
    }

    void finished(CURLcode code)
    {
        if (ended_)
            return;
        if (code != CURLE_OK) {
            const QString text = QString::fromLocal8Bit(errors_[0] ? errors_ : curl_easy_strerror(code));
            // libcurl reads a length past its number range as over any cap; to us it is no length.
            if (code == CURLE_FILESIZE_EXCEEDED && !lengthKnown())
                return fail(Failure::BadHeader, text);
            return fail(failureOf(code), text);
        }
        long status = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200 || status > 299) // e.g. a redirect without a target
            return fail(Failure::HttpStatus, QStringLiteral("HTTP status %1").arg(status));
        if (!write())
            return;
        end();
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
        // Told here rather than from libcurl's callback, where whatever a receiver does (a
        // repaint, a nested loop) could not drive the transfer.
        if (!ended_ && received_ != reported_) {
            reported_ = received_;
            emit owner_.progress(received_, expected_);
        }
    }

    static int onSocket(CURL*, curl_socket_t socket, int what, void* self, void* assigned)
    {
        auto* t = static_cast<Curl*>(self);
        auto* s = static_cast<Socket*>(assigned);
        if (what == CURL_POLL_REMOVE) {
            // Deleting a notifier inside its own signal is safe: QSocketNotifier guards its
            // emission, and the event dispatchers drop a notifier that goes from their list.
            t->sockets_.erase(s);
            delete s;
            return 0;
        }
        if (!s) {
            s = new Socket;
            t->sockets_.insert(s);
            curl_multi_assign(t->multi_, socket, s);
        }
        const bool read = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
        const bool write = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
        t->watch(s->read, socket, QSocketNotifier::Read, CURL_CSELECT_IN, read);
        t->watch(s->write, socket, QSocketNotifier::Write, CURL_CSELECT_OUT, write);
        return 0;
    }

    void watch(std::unique_ptr<QSocketNotifier>& n, curl_socket_t socket, QSocketNotifier::Type type, int events,
               bool on)
    {
        if (!n && !on)
            return;
        if (!n) {
            n = std::make_unique<QSocketNotifier>(socket, type);
            QObject::connect(n.get(), &QSocketNotifier::activated, &owner_, [this, socket, events] {
                if (!ended_)
                    act(socket, events);
            });
        }
        n->setEnabled(on);
    }

    static int onTimer(CURLM*, long ms, void* self)
    {
        auto* t = static_cast<Curl*>(self);
        if (ms < 0)
            t->curlTimer_.stop();
        else
            t->curlTimer_.start(int(ms));
        return 0;
    }

    // The request is on its way (again, after a redirect): its head has headMs from now.
    static int onRequest(void* self, char*, char*, int, int)
    {
        auto* t = static_cast<Curl*>(self);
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
        auto* t = static_cast<Curl*>(self);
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

    // The Content-Length lines of the last head, all of them.
    QByteArrayList lengthValues()
    {
        QByteArrayList values;
        curl_header* h = nullptr;
        if (curl_easy_header(easy_, "Content-Length", 0, CURLH_HEADER, -1, &h) != CURLHE_OK)
            return values;
        for (size_t i = 0; i < h->amount; ++i) {
            curl_header* each = nullptr;
            if (curl_easy_header(easy_, "Content-Length", i, CURLH_HEADER, -1, &each) == CURLHE_OK)
                values << QByteArray(each->value);
        }
        return values;
    }

    // Whether libcurl read a number from the Content-Length it refused: a length past its range
    // is none at all, to libcurl as to us.
    bool lengthKnown()
    {
        curl_off_t length = -1;
        curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        qint64 ours = 0;
        const QByteArrayList values = lengthValues();
        return length >= 0 || (values.size() == 1 && trustedLength(values.first(), &ours));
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
        const QByteArrayList values = encoded ? QByteArrayList() : lengthValues();
        if (!values.isEmpty()) {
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
        auto* t = static_cast<Curl*>(self);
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

    Transfer& owner_;
    const QUrl url_;
    QSaveFile file_;
    const DownloadLimits limits_;
    CURLM* multi_ = nullptr;
    CURL* easy_ = nullptr;
    char errors_[CURL_ERROR_SIZE];
    QTimer curlTimer_;
    QTimer stall_;
    QTimer head_;
    bool ended_ = false;
    bool bodyAllowed_ = false;
    qint64 headBytes_ = 0;
    qint64 received_ = 0;
    qint64 expected_ = -1;
    qint64 reported_ = 0;
    QByteArray unwritten_;
    DownloadResult result_;
    std::set<Socket*> sockets_; // only to free what libcurl never removed
};

Transfer::Transfer(const QUrl& url, const QString& targetPath, const DownloadLimits& limits, QObject* parent)
    : QObject(parent), curl_(std::make_unique<Curl>(*this, url, targetPath, limits))
{
}

Transfer::~Transfer() = default;

void Transfer::setExtraCertificatesForTesting(const QString& pemFile)
{
    extraCertificates() = pemFile;
}

void Transfer::start()
{
    if (started_ || reported_ || cancelled_)
        return;
    started_ = true;
    curl_->start();
}

void Transfer::cancel()
{
    if (reported_ || cancelled_)
        return;
    cancelled_ = true;
    curl_->fail(Failure::Cancelled, QStringLiteral("called off"));
}

void Transfer::report()
{
    if (reported_)
        return;
    // Called off, perhaps after it ended but before this report: whatever came is not kept.
    if (cancelled_)
        curl_->setFailure(Failure::Cancelled, QStringLiteral("called off"));
    result_ = curl_->finish();
    // Closes the connections and removes an uncommitted temporary file before anyone hears.
    curl_.reset();
    reported_ = true;
    emit done(result_);
}

} // namespace tendelo
