#pragma once

#include <QObject>

class QSocketNotifier;

namespace tendelo {

// Turns SIGTERM, SIGINT and SIGHUP into an orderly end through the event loop, so the program
// ends as with "exit": windows destroyed, shutdown entry written.
class SignalHandler : public QObject {
    Q_OBJECT
public:
    explicit SignalHandler(QObject* parent = nullptr);
    ~SignalHandler() override;

signals:
    void terminationRequested();

private:
    QSocketNotifier* notifier_ = nullptr;
};

} // namespace tendelo
