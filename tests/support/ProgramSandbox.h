#pragma once

#include "kit/MessageBoxes.h"

#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <vector>

namespace tendelo::test {

// For one test: the program's directory is a fresh temporary one, and every message box is
// recorded and answered instead of shown. Both are restored when it goes.
class ProgramSandbox {
public:
    ProgramSandbox();
    ~ProgramSandbox();
    ProgramSandbox(const ProgramSandbox&) = delete;
    ProgramSandbox& operator=(const ProgramSandbox&) = delete;

    bool ok() const { return dir_.isValid(); }
    QString path() const { return dir_.path(); }
    QString filePath(const QString& name) const { return dir_.filePath(name); }

    // The texts of the boxes so far, in order.
    QStringList texts() const;

    std::vector<MessageBoxes::Box> boxes;
    bool answer = true;                                   // to the quit question
    std::function<void(const MessageBoxes::Box&)> onBox; // runs as each box comes up

private:
    QTemporaryDir dir_;
};

} // namespace tendelo::test
