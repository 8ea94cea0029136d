#pragma once

#include <QObject>

#include <functional>

namespace tendelo {

// The end of a desktop session, as the session manager (XSMP) asks for it:
// - a log-off or shut-down asks the close question once; Yes lets the session end, No cancels it;
// - when the session manager then tells the program to die, it ends in order (the same way as
//   "exit": windows destroyed, shutdown entry written), not through closing its windows, which
//   would ask the question a second time;
// - when the session manager goes away, the program goes on running: the session library's
//   default would exit() on the spot, from inside its own code, without the shutdown entry.
class SessionEnd : public QObject {
    Q_OBJECT
public:
    // `ask` is the close question (true = may end); `end` ends the program in order.
    SessionEnd(std::function<bool()> ask, std::function<void()> end, QObject* parent = nullptr);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<bool()> ask_;
    std::function<void()> end_;
};

} // namespace tendelo
