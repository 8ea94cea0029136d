#include "platform/system/Journal.h"

// Without it every entry carries CODE_FILE, CODE_LINE and CODE_FUNC of this file: the build
// machine's source path, the same for all entries, and nothing an administrator can use.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tendelo::journal {

namespace {

constexpr char Socket[] = "/run/systemd/journal/socket";
// A journal that takes nothing for this long has stopped; what comes beyond is dropped rather
// than kept without bound.
constexpr std::size_t MaxWaiting = 1000;

// libsystemd writes to the journal's datagram socket and blocks while the journal's queue is full
// (ten datagrams by default), so the writing happens on a thread that may wait.
class Sender {
public:
    static Sender& instance()
    {
        // Never destroyed: the thread may still wait inside libsystemd when the program ends.
        static Sender* const sender = new Sender;
        return *sender;
    }

    void post(std::vector<QByteArray> entry)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (queue_.size() >= MaxWaiting)
            return;
        queue_.push_back(std::move(entry));
        if (!started_) {
            std::thread([this] { run(); }).detach();
            started_ = true;
        }
        wake_.notify_one();
    }

    bool flush(int ms)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return drained_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return queue_.empty() && !busy_; });
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return !queue_.empty(); });
            std::vector<QByteArray> entry = std::move(queue_.front());
            queue_.pop_front();
            busy_ = true;
            lock.unlock();
            std::vector<iovec> iov;
            iov.reserve(entry.size());
            for (QByteArray& field : entry)
                iov.push_back(iovec{field.data(), std::size_t(field.size())});
            sd_journal_sendv(iov.data(), int(iov.size())); // a refusal loses this entry only
            lock.lock();
            busy_ = false;
            if (queue_.empty())
                drained_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::deque<std::vector<QByteArray>> queue_;
    bool busy_ = false;
    bool started_ = false;
};

QByteArray field(const char* name, const QByteArray& value)
{
    return QByteArray(name) + '=' + value;
}

} // namespace

bool available()
{
    return ::access(Socket, F_OK) == 0;
}

bool stderrIsJournal()
{
    const QByteArray stream = qgetenv("JOURNAL_STREAM");
    const qsizetype colon = stream.indexOf(':');
    if (colon <= 0)
        return false;
    bool okDev = false, okIno = false;
    const qulonglong dev = stream.left(colon).toULongLong(&okDev);
    const qulonglong ino = stream.mid(colon + 1).toULongLong(&okIno);
    struct stat st {};
    return okDev && okIno && ::fstat(STDERR_FILENO, &st) == 0 && qulonglong(st.st_dev) == dev
        && qulonglong(st.st_ino) == ino;
}

void send(Priority priority, const QString& message, const Fields& fields)
{
    if (!available())
        return;
    std::vector<QByteArray> entry;
    entry.reserve(fields.size() + 3);
    entry.push_back(field("MESSAGE", message.toUtf8()));
    entry.push_back(field("PRIORITY", QByteArray::number(int(priority))));
    entry.push_back(field("SYSLOG_IDENTIFIER", "tendelo"));
    for (const auto& [name, value] : fields)
        entry.push_back(name + '=' + value);
    Sender::instance().post(std::move(entry));
}

bool flush(int ms)
{
    if (!available())
        return true;
    return Sender::instance().flush(ms);
}

} // namespace tendelo::journal
