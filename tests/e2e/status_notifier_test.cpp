// The real tendelo binary with a StatusNotifier tray: xfce4-panel's status tray on a private
// session bus under Xvfb. Such a host sends activations, never a double-click; an activation
// (a left click on the icon) hides the strip, the next one shows it again.
#include "XServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

using namespace tendelo::test;

namespace {

bool waitFor(const std::function<bool()>& condition, int ms = 10000)
{
    return QTest::qWaitFor(condition, ms);
}

// One panel at the top of the screen holding only the status tray.
constexpr char PanelConfig[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="30"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
)";

class StatusNotifierTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(x.ok());
        ASSERT_TRUE(dir.isValid() && config.isValid());
        const QString channelDir = config.filePath("xfce4/xfconf/xfce-perchannel-xml");
        ASSERT_TRUE(QDir().mkpath(channelDir));
        QFile panel(channelDir + "/xfce4-panel.xml");
        ASSERT_TRUE(panel.open(QIODevice::WriteOnly));
        panel.write(PanelConfig);
        panel.close();

        // A session bus of our own; the panel's settings daemon is started by it, with our config.
        bus.setProcessEnvironment(env());
        bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        ASSERT_TRUE(bus.waitForStarted(5000));
        ASSERT_TRUE(waitFor([&] { return bus.canReadLine(); }, 20000));
        busAddress = QString::fromUtf8(bus.readLine()).trimmed();
        ASSERT_FALSE(busAddress.isEmpty());

        panelProcess.setProcessEnvironment(env());
        panelProcess.start("xfce4-panel", {});
        ASSERT_TRUE(panelProcess.waitForStarted(5000));
        ASSERT_TRUE(waitFor([&] { return names().contains("org.kde.StatusNotifierWatcher"); }, 30000))
            << "no StatusNotifier watcher on the bus";

        binary = dir.filePath("tendelo");
        ASSERT_TRUE(QFile::copy(TENDELO_BINARY, binary));
        QFile::setPermissions(binary, QFile::permissions(binary) | QFile::ExeOwner);
    }

    void TearDown() override
    {
        for (QProcess* p : {&program, &panelProcess, &bus}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                if (!p->waitForFinished(3000)) {
                    p->kill();
                    p->waitForFinished(3000);
                }
            }
        }
        // The panel's helpers (its plugin wrapper, the settings daemon) end with the bus and the
        // X server.
    }

    QProcessEnvironment env() const
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("DISPLAY", x.display());
        e.insert("XDG_CONFIG_HOME", config.path());
        e.insert("LC_ALL", "C");
        e.remove("SESSION_MANAGER");
        if (!busAddress.isEmpty())
            e.insert("DBUS_SESSION_BUS_ADDRESS", busAddress);
        return e;
    }

    // The program, its icon registered with the host and its strip on the screen.
    void startProgram()
    {
        program.setProcessEnvironment(env());
        program.setWorkingDirectory(dir.path());
        program.start(binary, {});
        ASSERT_TRUE(program.waitForStarted(5000));
        ASSERT_TRUE(waitFor([&] { return items().contains("/StatusNotifierItem"); }, 20000)) << "the icon was not registered";
        ASSERT_TRUE(waitFor([&] { return stripShown(); }));
    }

    QString tool(const QString& name, const QStringList& args) const { return outputOf(env(), name, args); }
    QString names() const
    {
        return tool("dbus-send", {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                                  "org.freedesktop.DBus.ListNames"});
    }
    QString items() const
    {
        return tool("dbus-send", {"--session", "--print-reply", "--dest=org.kde.StatusNotifierWatcher",
                                  "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties.Get",
                                  "string:org.kde.StatusNotifierWatcher", "string:RegisteredStatusNotifierItems"});
    }
    bool stripShown() const
    {
        return !tool("xdotool", {"search", "--onlyvisible", "--name", "^Tendelo 1\\.8b$"}).trimmed().isEmpty();
    }
    // The middle of the red ball in the panel (the screen's top 30 rows), or a null point.
    QPoint redIconInThePanel() const
    {
        QProcess p;
        p.setProcessEnvironment(env());
        p.start("import", {"-window", "root", "png:-"});
        p.waitForFinished(15000);
        const QImage shot = QImage::fromData(p.readAllStandardOutput(), "PNG");
        if (shot.isNull())
            return {};
        for (int y = 0; y < 30 && y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                if (c.red() > 180 && c.green() < 60 && c.blue() < 60)
                    return QPoint(x, y + 2);
            }
        }
        return {};
    }

    XServer x{XServer::Wm::Openbox};
    QTemporaryDir dir;
    QTemporaryDir config;
    QString busAddress;
    QString binary;
    QProcess bus;
    QProcess panelProcess;
    QProcess program;
};

TEST_F(StatusNotifierTest, AnActivationHidesAndShowsTheStrip)
{
    startProgram();
    if (HasFatalFailure())
        return;

    // The icon shows in the panel with the red light (no check has run yet).
    QPoint icon;
    ASSERT_TRUE(waitFor([&] { return !(icon = redIconInThePanel()).isNull(); })) << "no red icon in the panel";

    // Left clicks on it, as a user gives them: the host turns each into an activation.
    for (const bool shownAfter : {false, true, false, true}) {
        tool("xdotool", {"mousemove", QString::number(icon.x()), QString::number(icon.y()), "click", "1"});
        EXPECT_TRUE(waitFor([&] { return stripShown() == shownAfter; })) << "shown expected " << shownAfter;
        QTest::qWait(600); // separate clicks, not a double-click
    }
}

// The host restarts (the panel ends and starts again): the icon is registered anew and a hidden
// strip comes back, as with an XEmbed tray. A host that ends for good leaves the icon nowhere to
// live: the strip shows.
TEST_F(StatusNotifierTest, AHiddenStripComesBackWhenTheHostRestartsOrGoes)
{
    startProgram();
    if (HasFatalFailure())
        return;

    const auto hideByTheIcon = [&] {
        QPoint icon;
        if (!waitFor([&] { return !(icon = redIconInThePanel()).isNull(); }, 30000))
            return false;
        tool("xdotool", {"mousemove", QString::number(icon.x()), QString::number(icon.y()), "click", "1"});
        return waitFor([&] { return !stripShown(); });
    };
    const auto endThePanel = [&] {
        panelProcess.terminate();
        if (!panelProcess.waitForFinished(10000)) {
            panelProcess.kill();
            panelProcess.waitForFinished(5000);
        }
        return waitFor([&] { return !names().contains("org.kde.StatusNotifierWatcher"); }, 30000);
    };

    ASSERT_TRUE(hideByTheIcon()) << "the strip was not hidden";
    ASSERT_TRUE(endThePanel());
    panelProcess.start("xfce4-panel", {});
    ASSERT_TRUE(panelProcess.waitForStarted(5000));
    EXPECT_TRUE(waitFor([&] { return items().contains("/StatusNotifierItem"); }, 30000)) << "the icon did not come back";
    EXPECT_TRUE(waitFor([&] { return stripShown(); }, 30000)) << "the strip stayed hidden after the host's restart";

    QTest::qWait(600); // a click, not the second half of a double-click
    ASSERT_TRUE(hideByTheIcon()) << "the strip was not hidden again";
    ASSERT_TRUE(endThePanel());
    EXPECT_TRUE(waitFor([&] { return stripShown(); }, 30000)) << "hidden with no tray to bring it back";
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
