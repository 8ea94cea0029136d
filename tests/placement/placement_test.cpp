// Windows placed under a window manager that frames them late: the client sits first in a frame of
// 1 x 1 pixels, the frame is sized later and its extents announced later still, as a window
// manager under load does. xfce4-panel runs beside it, as on the desktops where a window once
// opened at twice its size. Each window must come out at its designed size, centred with its
// frame, and stay so.
#include "XServer.h"

#include "addons/TForm9.h"
#include "kit/X11Window.h"
#include "info/TForm3.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace tendelo;
using namespace tendelo::test;

namespace {

// The frame late_wm draws: left, top, right, bottom.
const QMargins LateFrame(3, 22, 3, 4);

QString displayName;
QString busAddress;

struct Case {
    const char* name;
    std::function<std::unique_ptr<Form>()> make;
    QSize outer; // frame included
};

TEST(Placement, WindowsFramedLateComeOutAtTheirSizeCentredWithTheirFrame)
{
    const QPoint desktopCentre = QGuiApplication::primaryScreen()->virtualGeometry().center();
    const Case cases[] = {
        // Designed by its outer size: the client shrinks by the frame once it is known.
        {"update window", [] { return std::make_unique<TForm9>(); }, {TForm9::OuterWidth, TForm9::OuterHeight}},
        // Designed by its client size.
        {"help window", [] { return std::make_unique<TForm3>(); }, QSize(353, 225).grownBy(LateFrame)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = c.make();
        f->showModeless();
        QRect outer;
        const auto placed = [&] {
            const std::optional<QRect> client = serverGeometry(f.get());
            if (!client)
                return false;
            outer = client->marginsAdded(LateFrame);
            return outer.size() == c.outer && (outer.center() - desktopCentre).manhattanLength() <= 2;
        };
        EXPECT_TRUE(QTest::qWaitFor(placed, 30000))
            << "outer " << outer.width() << "x" << outer.height() << " at " << outer.x() << "," << outer.y()
            << ", wanted " << c.outer.width() << "x" << c.outer.height() << " centred on " << desktopCentre.x() << ","
            << desktopCentre.y();
        // Placed once: nothing comes later to undo it.
        QTest::qWait(1000);
        EXPECT_TRUE(placed()) << "it did not keep its place and size";
        f->close();
    }
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    XServer x(XServer::Wm::None);
    if (!x.ok()) {
        std::fprintf(stderr, "could not start Xvfb\n");
        return 1;
    }
    displayName = x.display();
    // Frames sized 800 ms after the window is taken, extents announced 800 ms after that.
    const pid_t wm = spawnOn(displayName, {QStringLiteral(TENDELO_LATE_WM), QStringLiteral("800"), QStringLiteral("800")});
    setenv("DISPLAY", displayName.toLocal8Bit().constData(), 1);
    const bool wmReady = waitUntil([] {
        QProcess p;
        p.start(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
        p.waitForFinished(5000);
        return p.readAllStandardOutput().contains("window id");
    }, 30000);
    if (!wmReady) {
        std::fprintf(stderr, "the window manager did not start\n");
        stopProcess(wm);
        return 1;
    }

    // xfce4-panel with one empty panel, its settings in a folder of ours, on a bus of our own.
    QTemporaryDir config;
    const QString channelDir = config.filePath(QStringLiteral("xfce4/xfconf/xfce-perchannel-xml"));
    QDir().mkpath(channelDir);
    QFile panel(channelDir + QStringLiteral("/xfce4-panel.xml"));
    if (panel.open(QIODevice::WriteOnly)) {
        panel.write(R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=8;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="size" type="uint" value="30"/>
    </property>
  </property>
</channel>
)");
        panel.close();
    }
    setenv("XDG_CONFIG_HOME", config.path().toLocal8Bit().constData(), 1);
    QProcess bus;
    bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    bus.waitForStarted(5000);
    bus.waitForReadyRead(20000);
    busAddress = QString::fromUtf8(bus.readLine()).trimmed();
    setenv("DBUS_SESSION_BUS_ADDRESS", busAddress.toLocal8Bit().constData(), 1);
    const pid_t panelPid = spawnOn(displayName, {QStringLiteral("xfce4-panel")});
    // The panel is up when its window is on the screen.
    const bool panelUp = waitUntil([] {
        QProcess p;
        p.start(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--class"), QStringLiteral("xfce4-panel")});
        p.waitForFinished(5000);
        return !p.readAllStandardOutput().trimmed().isEmpty();
    }, 30000);

    int result = 1;
    if (panelUp) {
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        QApplication app(argc, argv);
        QApplication::setQuitOnLastWindowClosed(false);
        result = RUN_ALL_TESTS();
    } else {
        std::fprintf(stderr, "xfce4-panel did not start\n");
    }
    stopProcess(panelPid);
    bus.terminate();
    bus.waitForFinished(3000);
    stopProcess(wm);
    return result;
}
