#pragma once

#include "kit/Form.h"

class QLabel;

// The Last Restart window: one line with the time of the latest relaunch and, below it, its reason
// and where its hang report is, read from the restart record each time the window is activated.
class TForm11 : public tendelo::Form {
    Q_OBJECT
public:
    explicit TForm11(QWidget* parent = nullptr);

protected:
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void FormActivate();

    static constexpr int ClientWidth = 253;
    static constexpr int ClientHeight = 14;
    QLabel* label1_ = nullptr;
    QLabel* label2_ = nullptr;
    QLabel* label3_ = nullptr;
};
