#pragma once

#include <QAbstractNativeEventFilter>
#include <QPoint>

#include <functional>

namespace tendelo {

// Mouse buttons on the tray icon of an XEmbed tray (trayer, stalonetray, the panels' system trays),
// taken from the X events before Qt sees them. Qt delivers no input to the icon's window while a
// modal window or a message box is open, and the tray must work then too; taking every click here
// also gives one behaviour in and out of modal loops. StatusNotifier hosts talk over D-Bus
// instead and are not affected.
class TrayClicks : public QAbstractNativeEventFilter {
public:
    enum class Click { Left, Double, Middle, Right };
    // `handle` gets each click with the pointer's place on the screen.
    explicit TrayClicks(std::function<void(Click, QPoint)> handle);
    ~TrayClicks() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    struct Seen {
        quint32 button = 0;
        quint32 time = 0;
        bool operator==(const Seen& o) const { return button == o.button && time == o.time; }
    };
    std::function<void(Click, QPoint)> handle_;
    Seen lastPress_;
    Seen lastRelease_;
    quint32 lastLeftPress_ = 0; // X server time of a left press that may start a double-click
    bool leftPending_ = false;
};

} // namespace tendelo
