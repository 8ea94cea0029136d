#pragma once

#include "kit/Form.h"

class QLabel;

namespace tendelo {

class Timer;

// "Windows-Uptime": one line with the time since the system started, refreshed every second from
// creation on, whether the window is shown or not.
class TForm7 : public Form {
    Q_OBJECT
public:
    explicit TForm7(QWidget* parent = nullptr);

private:
    void FormCreate();
    void Timer1Timer();
    void Timer2Timer();

    QLabel* Label1;
    Timer* Timer1;
    Timer* Timer2;
};

} // namespace tendelo
