#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace tendelo::test {

// A FIFO that tells whether anything opened it for reading. Text that a widget wrongly reads as
// markup makes it load the image an <img> names; on a FIFO that open() blocks the GUI thread until
// a writer comes. The watcher is that writer: it looks for a reader every few milliseconds, and when
// one is there it records the fact and lets it go (the reader sees an empty file), so a fault
// fails the test instead of hanging it.
class FifoWatch {
public:
    explicit FifoWatch(const QString& path) : path_(path.toLocal8Bit())
    {
        made_ = ::mkfifo(path_.constData(), 0600) == 0;
        if (made_)
            thread_ = std::thread([this] { run(); });
    }
    ~FifoWatch()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        ::unlink(path_.constData());
    }
    FifoWatch(const FifoWatch&) = delete;
    FifoWatch& operator=(const FifoWatch&) = delete;

    bool ok() const { return made_; }
    // Whether something opened the FIFO for reading.
    bool opened() const { return opened_; }

private:
    void run()
    {
        while (!stop_) {
            const int fd = ::open(path_.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) { // only possible while a reader has it open
                opened_ = true;
                ::close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    QByteArray path_;
    bool made_ = false;
    std::atomic<bool> stop_{false};
    std::atomic<bool> opened_{false};
    std::thread thread_;
};

} // namespace tendelo::test
