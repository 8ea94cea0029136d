#pragma once

#include "kit/Form.h"

#include <QList>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

// The settings dialog: the watched window's title, the executable's path and name, logging, the
// strip's opacity level and the checking method. It loads the settings file once, when created,
// and writes all six values when "save" is pressed. Closing it only hides it.
class TForm2 : public tendelo::Form {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);

    // The "save" button's handler; a failing write ends it and reaches the error box.
    void Button1Click();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void FormCreate();
    void buildControls();

    QGroupBox* groupBox1_ = nullptr;
    QGroupBox* groupBox2_ = nullptr;
    QGroupBox* groupBox3_ = nullptr;
    QGroupBox* groupBox4_ = nullptr;
    QLineEdit* edit1_ = nullptr;
    QLineEdit* edit2_ = nullptr;
    QLineEdit* edit3_ = nullptr;
    QCheckBox* checkBox1_ = nullptr;
    QGroupBox* radioGroup1_ = nullptr;
    QGroupBox* radioGroup2_ = nullptr;
    QList<QRadioButton*> alphaButtons_;
    QList<QRadioButton*> methodButtons_;
    QPushButton* button1_ = nullptr;
};
