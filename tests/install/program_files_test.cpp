// Where the program's files go when its folder is read-only (a system-wide install): real
// folders, real files and the real readers and writers of settings and records. Must run as a
// user whom file modes bind (CTest runs it through run-as-user.sh when started as root).
#include "platform/ProgramDir.h"
#include "records/Records.h"
#include "settings/Settings.h"
#include "watchdog/CommandLine.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace tendelo;

namespace {

QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void put(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

class ProgramFiles : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NE(geteuid(), 0u) << "file modes do not bind root: run through run-as-user.sh";
        ASSERT_TRUE(tmp.isValid());
        ASSERT_TRUE(QDir().mkpath(program));
        ASSERT_TRUE(QDir().mkpath(home));
        savedHome = qgetenv("HOME");
        savedData = qgetenv("XDG_DATA_HOME");
        qputenv("HOME", home.toLocal8Bit());
        qunsetenv("XDG_DATA_HOME");
        setProgramDirForTesting(program);
    }
    void TearDown() override
    {
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        setProgramDirForTesting({});
        qputenv("HOME", savedHome);
        if (savedData.isEmpty())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", savedData);
    }
    void closeProgramFolder()
    {
        ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup
                                                       | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    }

    QTemporaryDir tmp;
    const QString program = tmp.filePath(QStringLiteral("usr/lib/tendelo"));
    const QString home = tmp.filePath(QStringLiteral("home/user"));
    const QString perUser = home + QStringLiteral("/.local/share/tendelo/");
    QByteArray savedHome, savedData;
};

TEST_F(ProgramFiles, AWritableFolderKeepsEveryFileBesideTheProgram)
{
    put(program + "/tdset.ini", "[Tester]\nLogfile=yes\n");
    EXPECT_EQ(programFilesDir(), program + '/');
    EXPECT_EQ(settings::filePath(), program + "/tdset.ini");
    EXPECT_EQ(settings::filePathToWrite(), program + "/tdset.ini");
    records::writeEvent(QStringLiteral("Running"));
    records::writeRestartRecord();
    EXPECT_TRUE(QFile::exists(program + "/Tendelo.log"));
    EXPECT_TRUE(QFile::exists(program + "/Td.log"));
    EXPECT_EQ(records::eventLogPath(), program + "/Tendelo.log");
    EXPECT_FALSE(QFile::exists(home + "/.local")) << "nothing is made in the user's folder";
}

TEST_F(ProgramFiles, AReadOnlyFolderSendsTheRecordsToThePerUserFolder)
{
    closeProgramFolder();
    EXPECT_EQ(programFilesDir(), perUser);

    records::writeEvent(QStringLiteral("Running"));
    records::writeRestartRecord();
    EXPECT_TRUE(contents(perUser + "Tendelo.log").startsWith("[Logfile]\n"));
    EXPECT_TRUE(contents(perUser + "Td.log").startsWith("[Restart]\nApplication=Last Programm restart: "));
    EXPECT_TRUE(records::readRestartRecord().startsWith("Last Programm restart: "));

    // Show and Delete reach the file the checks write.
    EXPECT_EQ(records::eventLogPath(), perUser + "Tendelo.log");
    EXPECT_TRUE(records::deleteEventLog());
    EXPECT_FALSE(QFile::exists(perUser + "Tendelo.log"));
    EXPECT_FALSE(records::deleteEventLog());
    EXPECT_EQ(QDir(program).entryList(QDir::Files), QStringList());
}

TEST_F(ProgramFiles, AShippedSettingsFileIsReadUntilASaveMakesTheUsersOwnCopy)
{
    const QByteArray shipped = "; set up by the administrator\r\n[Tester]\r\nprogi=Kiosk\r\npfad=/opt/kiosk/run\r\n"
                               "Logfile=yes\r\ntiming=90000\r\n[Teser]\r\napplication=kiosk\r\n";
    put(program + "/tdset.ini", shipped);
    closeProgramFolder();

    EXPECT_EQ(settings::readCycle().title, "Kiosk");
    EXPECT_EQ(settings::readStartup().logfile, "yes");
    EXPECT_FALSE(QFile::exists(perUser + "tdset.ini")) << "reading makes no copy";

    settings::DialogValues v = settings::readDialog();
    v.title = QStringLiteral("Kiosk 2");
    settings::saveDialog(v);

    // The user's copy holds the save and every line the administrator wrote that it did not touch.
    const QByteArray own = contents(perUser + "tdset.ini");
    EXPECT_TRUE(own.contains("; set up by the administrator")) << own.toStdString();
    EXPECT_TRUE(own.contains("progi=Kiosk 2")) << own.toStdString();
    EXPECT_TRUE(own.contains("timing=90000")) << own.toStdString();
    EXPECT_EQ(contents(program + "/tdset.ini"), shipped);
    EXPECT_EQ(settings::filePath(), perUser + "tdset.ini");
    EXPECT_EQ(settings::readCycle().title, "Kiosk 2");

    // From now on the administrator's file no longer counts for this user.
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    put(program + "/tdset.ini", "[Tester]\nprogi=Changed by the administrator\n");
    closeProgramFolder();
    EXPECT_EQ(settings::readCycle().title, "Kiosk 2");
}

TEST_F(ProgramFiles, ThePerUserFolderFollowsXdgDataHome)
{
    closeProgramFolder();
    struct Case {
        const char* xdgDataHome;
        QString expected;
    };
    const Case cases[] = {
        {"", perUser},
        {"relative/data", perUser}, // relative values are ignored
    };
    for (const Case& c : cases) {
        qputenv("XDG_DATA_HOME", c.xdgDataHome);
        EXPECT_EQ(programFilesDir(), c.expected) << c.xdgDataHome;
    }
    const QString data = tmp.filePath(QStringLiteral("data"));
    qputenv("XDG_DATA_HOME", data.toLocal8Bit());
    EXPECT_EQ(programFilesDir(), data + "/tendelo/");
    records::writeEvent(QStringLiteral("Running"));
    EXPECT_TRUE(QFile::exists(data + "/tendelo/Tendelo.log"));
}

TEST_F(ProgramFiles, AMissingProgramFolderKeepsItsOwnPathSoTheFailureNamesIt)
{
    setProgramDirForTesting(tmp.filePath(QStringLiteral("gone")));
    EXPECT_EQ(programFilesDir(), tmp.filePath(QStringLiteral("gone/")));
    EXPECT_THROW(records::writeEvent(QStringLiteral("Running")), std::exception);
    EXPECT_FALSE(QFile::exists(perUser));
}

TEST_F(ProgramFiles, CommandLineAnswersNameTheFolderOfTheFiles)
{
    const auto answer = [](std::vector<const char*> args) {
        args.insert(args.begin(), "tendelo");
        return commandLineAnswer(static_cast<int>(args.size()), args.data());
    };
    EXPECT_EQ(answer({"--version"}), QStringLiteral("Tendelo 1.8b (Build 1.862b)\n"));
    EXPECT_EQ(answer({"--version", "--help"}), answer({"--version"}));
    EXPECT_EQ(answer({"-h"}), answer({"--help"}));
    for (auto ignored : {std::vector<const char*>{}, {"--verbose"}, {"-display", ":0"}, {"help"}})
        EXPECT_EQ(answer(ignored), std::nullopt);

    const QString writable = *answer({"--help"});
    EXPECT_TRUE(writable.contains("  " + program + "/\n")) << writable.toStdString();
    EXPECT_FALSE(writable.contains("read-only"));

    closeProgramFolder();
    const QString closed = *answer({"--help"});
    EXPECT_TRUE(closed.contains("  " + perUser + "\n")) << closed.toStdString();
    EXPECT_TRUE(closed.contains(program + "/ is read-only")) << closed.toStdString();
}

} // namespace
