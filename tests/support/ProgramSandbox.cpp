#include "ProgramSandbox.h"

#include "platform/system/ProgramDir.h"

namespace tendelo::test {

ProgramSandbox::ProgramSandbox()
{
    setProgramDirForTesting(dir_.path());
    MessageBoxes::setResponderForTesting([this](const MessageBoxes::Box& box) {
        boxes.push_back(box);
        if (onBox)
            onBox(box);
        return answer;
    });
}

ProgramSandbox::~ProgramSandbox()
{
    // The responder captures this, so it must not outlive the object.
    MessageBoxes::setResponderForTesting({});
    setProgramDirForTesting({});
}

QStringList ProgramSandbox::texts() const
{
    QStringList out;
    for (const MessageBoxes::Box& box : boxes)
        out << box.text;
    return out;
}

} // namespace tendelo::test
