// The error box's text rule, and that a failure repeating while its box is open shows one box.
#include "app/MessageBoxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tendelo;

namespace {

TEST(MessageBoxes, AFullStopIsAddedAfterCharactersThatSortAfterIt)
{
    struct Case {
        const char* text;
        const char* shown;
    } const cases[] = {
        {"Unable to write to /home/me/tdset.ini", "Unable to write to /home/me/tdset.ini."},
        {"Cannot make a visible window modal", "Cannot make a visible window modal."},
        {"Already a sentence.", "Already a sentence."},
        {"Shouting!", "Shouting!"},  // '!' sorts before '.'
        {"ends in a blank ", "ends in a blank "},
        {"/path/", "/path/."},       // '/' sorts after '.'
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(withFullStop(QString::fromUtf8(c.text)).toStdString(), c.shown);
}

QList<QMessageBox*> openBoxes()
{
    QList<QMessageBox*> boxes;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            boxes << box;
    }
    return boxes;
}

TEST(MessageBoxes, ARepeatedFailureDoesNotStackASecondBox)
{
    int whileOpen = -1;
    int afterOther = -1;
    QTimer::singleShot(300, [&] {
        // The same failure again, from a tick inside the first box's loop: no second box.
        guarded([] { throw std::runtime_error("Unable to write to /x/Td.log"); });
        whileOpen = static_cast<int>(openBoxes().size());
        QTimer::singleShot(300, [&] {
            afterOther = static_cast<int>(openBoxes().size());
            for (QMessageBox* b : openBoxes())
                b->done(0);
        });
        // A different failure does get its own box.
        MessageBoxes::error(QStringLiteral("Unable to write to /x/Tendelo.log"));
    });
    guarded([] { throw std::runtime_error("Unable to write to /x/Td.log"); });
    EXPECT_EQ(whileOpen, 1);
    EXPECT_EQ(afterOther, 2);
    EXPECT_TRUE(openBoxes().isEmpty());
}

} // namespace
