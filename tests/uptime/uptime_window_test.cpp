#include "addons/TForm7.h"
#include "addons/UptimeText.h"
#include "platform/system/Timer.h"

#include "Shots.h"
#include "XServer.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tendelo {
namespace {

QLabel* label(TForm7& f)
{
    return f.findChild<QLabel*>(QStringLiteral("Label1"));
}

// Seconds of uptime a label text stands for.
qint64 seconds(const QString& text)
{
    static const QRegularExpression re(QStringLiteral("^(\\d+) Tage (\\d+) Stunden (\\d+) Minuten (\\d+) Sekunden $"));
    const auto m = re.match(text);
    if (!m.hasMatch())
        return -1;
    return ((m.captured(1).toLongLong() * 24 + m.captured(2).toLongLong()) * 60 + m.captured(3).toLongLong()) * 60
           + m.captured(4).toLongLong();
}

// The window manager adds the frame after the window is placed: either the frame's or the client
// area's corner lies on the designed point.
bool atDesignedPlace(const QWidget& w)
{
    const QPoint designed(526, 123);
    if (w.frameGeometry().topLeft() == designed || w.geometry().topLeft() == designed)
        return true;
    std::printf("placed at %d,%d (frame) %d,%d (client)\n", w.frameGeometry().x(), w.frameGeometry().y(),
                w.geometry().x(), w.geometry().y());
    return false;
}

TEST(UptimeWindow, LooksAsDesigned)
{
    TForm7 f;
    EXPECT_EQ(f.objectName(), QStringLiteral("Form7"));
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Windows-Uptime"));
    EXPECT_EQ(f.size(), QSize(263, 13));
    EXPECT_EQ(f.palette().color(QPalette::Window), QColor(166, 202, 240));
    EXPECT_NEAR(f.windowOpacity(), 155.0 / 255.0, 0.005);
    EXPECT_TRUE(f.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(f.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));

    QLabel* l = label(f);
    ASSERT_NE(l, nullptr);
    EXPECT_TRUE(l->text().isEmpty()) << "empty until the first tick";
    EXPECT_EQ(l->pos(), QPoint(0, 0));
    EXPECT_TRUE(l->font().bold());
    EXPECT_EQ(l->font().pixelSize(), 11);
    EXPECT_TRUE(l->autoFillBackground());
    EXPECT_EQ(l->palette().color(QPalette::Window), QColor(255, 251, 240));

    for (const char* name : {"Timer1", "Timer2"}) {
        auto* t = f.findChild<Timer*>(QString::fromLatin1(name));
        ASSERT_NE(t, nullptr) << name;
        EXPECT_EQ(t->interval(), 1000) << name;
        EXPECT_TRUE(t->isTicking()) << name << " runs from creation";
    }
}

// Never shown: the label is still refreshed once a second with the current uptime, and its size
// follows its text.
TEST(UptimeWindow, RefreshesEverySecondWithoutBeingShown)
{
    TForm7 f;
    QLabel* l = label(f);
    ASSERT_NE(l, nullptr);
    ASSERT_FALSE(f.isVisible());

    // Every new text is looked at as it comes. It must show the uptime of its own moment: not
    // before the last look that still saw the old text (a second's rounding allowed), not after
    // now. A slow machine only makes the looks rarer; the rule holds all the same.
    QList<qint64> shown;
    QString last;
    qint64 lookedAt = uptimeMs() / 1000;
    const bool fiveTexts = QTest::qWaitFor([&] {
        const QString t = l->text();
        const qint64 now = uptimeMs() / 1000;
        if (!t.isEmpty() && t != last) {
            const qint64 s = seconds(t);
            EXPECT_GE(s, lookedAt - 1) << "older than the last look: " << t.toStdString();
            EXPECT_LE(s, now) << t.toStdString();
            EXPECT_EQ(l->size(), l->sizeHint()) << "sized to its text";
            shown << s;
            last = t;
        }
        lookedAt = now;
        return shown.size() >= 5;
    }, 60000);
    EXPECT_FALSE(f.isVisible());
    ASSERT_TRUE(fiveTexts) << shown.size() << " texts in a minute";
    // Once a second: each text later than the one before, and at least one step of exactly one
    // second (a busy machine may delay some ticks, not every one of them).
    int oneSecondSteps = 0;
    for (int i = 1; i < shown.size(); ++i) {
        EXPECT_GT(shown[i], shown[i - 1]);
        oneSecondSteps += shown[i] - shown[i - 1] == 1;
    }
    EXPECT_GE(oneSecondSteps, 1);
}

// Closing only hides: the timers go on, and the window opens again at its place.
TEST(UptimeWindow, ClosedWindowKeepsRefreshingAndPlace)
{
    TForm7 f;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !label(f)->text().isEmpty(); }, 30000)) << "the label's first text";
    ASSERT_TRUE(test::showAndSettle(&f));
    EXPECT_TRUE(atDesignedPlace(f));
    test::saveShot(test::grabFramed(&f), QStringLiteral("uptime.png"));
    f.close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !f.isVisible(); }, 30000));
    QLabel* l = label(f);
    const QString before = l->text();
    EXPECT_TRUE(QTest::qWaitFor([&] { return l->text() != before; }, 30000)) << "still refreshed while closed";
    ASSERT_TRUE(test::showAndSettle(&f));
    EXPECT_TRUE(atDesignedPlace(f));
    f.close();
}

// With a compositor running, the window is drawn at 155 of 255 over what lies behind it.
TEST(UptimeWindow, DrawnSemiTransparent)
{
    const pid_t compositor = test::spawnOn(qEnvironmentVariable("DISPLAY"), {QStringLiteral("xcompmgr")});
    ASSERT_GT(compositor, 0);
    TForm7 f;
    ASSERT_TRUE(QTest::qWaitFor([&] { return !label(f)->text().isEmpty(); }, 30000)) << "the label's first text";
    QScreen* screen = QGuiApplication::primaryScreen();

    // Shown once to learn where it goes, then that place is looked at with the window hidden.
    ASSERT_TRUE(test::showAndSettle(&f));
    // Its frame goes to the designed place once the window manager has told the frame.
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.frameGeometry().topLeft() == QPoint(526, 123); }, 30000)) << f.frameGeometry().x() << "," << f.frameGeometry().y() << " client " << f.geometry().x() << "," << f.geometry().y();
    const QRect client = f.geometry();
    const auto grabClient = [&] {
        return screen->grabWindow(0, client.x(), client.y(), client.width(), client.height()).toImage();
    };
    const QImage withWindow = grabClient();
    f.hide();
    // Hidden once the compositor has painted the place without it.
    QImage behind;
    EXPECT_TRUE(QTest::qWaitFor([&] {
        behind = grabClient();
        return behind.pixel(1, 0) != withWindow.pixel(1, 0);
    }, 30000)) << "the window stayed on the screen";
    ASSERT_TRUE(test::showAndSettle(&f));
    const QImage own = f.grab().toImage(); // the window's own pixels, before blending

    // The top row holds no glyphs: the label's cream at the left, the label or the window's blue
    // at the right, whichever font width the label got.
    const QPoint probes[] = {{1, 0}, {262, 0}};
    const double a = 155.0 / 255.0;
    auto expected = [&](QPoint p, int channel) {
        const QColor o(own.pixel(p)), b(behind.pixel(p));
        const int oc[] = {o.red(), o.green(), o.blue()}, bc[] = {b.red(), b.green(), b.blue()};
        return a * oc[channel] + (1 - a) * bc[channel];
    };
    auto worst = [&](const QImage& seen) {
        double w = 0;
        for (QPoint p : probes) {
            const QColor c(seen.pixel(p));
            const int sc[] = {c.red(), c.green(), c.blue()};
            for (int ch = 0; ch < 3; ++ch)
                w = std::max(w, std::abs(sc[ch] - expected(p, ch)));
        }
        return w;
    };
    // The compositor paints on its own time; wait for it rather than guess.
    QImage seen;
    QElapsedTimer waited;
    waited.start();
    do {
        QTest::qWait(100);
        seen = screen->grabWindow(0, client.x(), client.y(), client.width(), client.height()).toImage();
    } while (worst(seen) > 4 && waited.elapsed() < 30000);
    EXPECT_LE(worst(seen), 4.0);
    EXPECT_NE(QColor(seen.pixel(1, 0)), QColor(own.pixel(1, 0))) << "drawn opaque";
    f.hide();
    test::stopProcess(compositor);
}

} // namespace
} // namespace tendelo
