// Where the program's files go when its folder is read-only (a system-wide install): real
// folders, real files and the real readers and writers of settings and records. Must run as a
// user whom file modes bind (CTest runs it through run-as-user.sh when started as root).
#include "platform/system/ProgramDir.h"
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

// A file that can't be opened reads as empty, the same as an empty file. Checks for text that must
// be present fail on it, while checks for text that must be absent pass.
QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Replaces the whole file, and the closing destructor has written the bytes out by the time this
// returns. The folder must exist already. A failed assertion leaves only this helper, not the
// calling test.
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
        // Both variables are saved before either is changed. XDG_DATA_HOME is then unset so that
        // the default below HOME applies, which is the path perUser spells out.
        savedHome = qgetenv("HOME");
        savedData = qgetenv("XDG_DATA_HOME");
        qputenv("HOME", home.toLocal8Bit());
        qunsetenv("XDG_DATA_HOME");
        setProgramDirForTesting(program);
    }
    void TearDown() override
    {
        // The write permission has to come back before the fixture is destroyed, because
        // QTemporaryDir can't remove entries from a folder its owner may not write.
        QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        setProgramDirForTesting({});
        qputenv("HOME", savedHome);
        // qgetenv gives an empty array both for an unset variable and for an empty one, so both
        // are restored as unset.
        if (savedData.isEmpty())
            qunsetenv("XDG_DATA_HOME");
        else
            qputenv("XDG_DATA_HOME", savedData);
    }
    // Mode 0555: files inside can still be found and read, but no name can be added or removed.
    // Files a test needs in the folder must therefore be put there before this call.
    void closeProgramFolder()
    {
        ASSERT_TRUE(QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup
                                                       | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));
    }

    // Members are initialised in the order they are declared, so tmp has to stay ahead of the
    // paths built from it, and home ahead of perUser.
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
    records::writeRestart(QStringLiteral("gone"));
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
    records::writeRestart(QStringLiteral("gone"));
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

    // The dialog's values are read from the shipped file first, so the save differs from it in the
    // title alone and the other settings have to survive.
    settings::DialogValues v = settings::readDialog();
    v.title = QStringLiteral("Kiosk 2");
    settings::saveDialog(v);

    // The user's copy holds the save and every line the administrator wrote that it did not touch.
    const QByteArray own = contents(perUser + "tdset.ini");
    EXPECT_TRUE(own.contains("; set up by the administrator")) << own.toStdString();
    EXPECT_TRUE(own.contains("progi=Kiosk 2")) << own.toStdString();
    EXPECT_TRUE(own.contains("timing=90000")) << own.toStdString();
    // The closed folder doesn't prevent this file from being overwritten in place, since its own
    // mode still lets the owner write. Only a save that goes elsewhere leaves it byte for byte the
    // same.
    EXPECT_EQ(contents(program + "/tdset.ini"), shipped);
    EXPECT_EQ(settings::filePath(), perUser + "tdset.ini");
    EXPECT_EQ(settings::readCycle().title, "Kiosk 2");

    // From now on the administrator's file no longer counts for this user.
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    put(program + "/tdset.ini", "[Tester]\nprogi=Changed by the administrator\n");
    closeProgramFolder();
    // The two files are not merged and the newer one doesn't win: once the user's copy exists, it
    // alone decides the title.
    EXPECT_EQ(settings::readCycle().title, "Kiosk 2");
}

TEST_F(ProgramFiles, ThePerUserFolderFollowsXdgDataHome)
{
    // The variable matters only once the program folder is closed; with a writable one the files
    // would stay beside the program.
    closeProgramFolder();
    struct Case {
        const char* xdgDataHome;
        QString expected;
    };
    // An empty value counts as unset, so both rows end at the default below HOME.
    const Case cases[] = {
        {"", perUser},
        {"relative/data", perUser}, // relative values are ignored
    };
    for (const Case& c : cases) {
        qputenv("XDG_DATA_HOME", c.xdgDataHome);
        EXPECT_EQ(programFilesDir(), c.expected) << c.xdgDataHome;
    }
    // An absolute path is taken, with tendelo/ appended. Nobody has created this folder, so the
    // event written below also shows that the missing levels are made on demand.
    const QString data = tmp.filePath(QStringLiteral("data"));
    qputenv("XDG_DATA_HOME", data.toLocal8Bit());
    EXPECT_EQ(programFilesDir(), data + "/tendelo/");
    records::writeEvent(QStringLiteral("Running"));
    EXPECT_TRUE(QFile::exists(data + "/tendelo/Tendelo.log"));
}

TEST_F(ProgramFiles, AMissingProgramFolderKeepsItsOwnPathSoTheFailureNamesIt)
{
    // This folder is never created. A missing folder is not handled like a read-only one: the path
    // stays, the write throws, and no per-user folder appears that would hide a wrong installation
    // path.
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
    EXPECT_EQ(answer({"--version"}), (CommandLineAnswer{QStringLiteral("Tendelo 1.8b (Build 1.862b)\n"), 0}));
    EXPECT_EQ(answer({"--version", "--help"}), answer({"--version"}));
    EXPECT_EQ(answer({"-h"}), answer({"--help"}));
    EXPECT_EQ(answer({"--bogus", "--help"}), answer({"--help"}));

    // The toolkit's own options start the program; the toolkit takes them.
    for (auto toolkit : {std::vector<const char*>{}, {"-display", ":0"}, {"--display", ":0"}, {"-platform", "xcb"},
                         {"-platform=offscreen"}, {"-session", "10d1f7b4a1"}, {"-reverse", "-style", "Fusion"},
                         {"-display"}})
        EXPECT_EQ(answer(toolkit), std::nullopt) << toolkit.size();

    // Anything else is refused with the hint, for standard error and exit status 2.
    struct Misuse {
        std::vector<const char*> args;
        const char* message;
    };
    const Misuse misuses[] = {
        {{"--verbose"}, "tendelo: unknown option '--verbose'\n"},
        {{"-x"}, "tendelo: unknown option '-x'\n"},
        {{"-display", ":0", "-displayx"}, "tendelo: unknown option '-displayx'\n"},
        {{"help"}, "tendelo: unexpected argument 'help'\n"},
        {{"-platform", "xcb", "extra"}, "tendelo: unexpected argument 'extra'\n"},
    };
    for (const Misuse& m : misuses) {
        const auto a = answer(m.args);
        ASSERT_TRUE(a.has_value()) << m.message;
        EXPECT_EQ(a->exitStatus, 2);
        EXPECT_EQ(a->text, QString::fromLatin1(m.message) + "Try 'tendelo --help' for more information.\n");
    }

    const QString writable = answer({"--help"})->text;
    EXPECT_TRUE(writable.contains("  " + program + "/\n")) << writable.toStdString();
    EXPECT_FALSE(writable.contains("read-only"));

    closeProgramFolder();
    const QString closed = answer({"--help"})->text;
    EXPECT_TRUE(closed.contains("  " + perUser + "\n")) << closed.toStdString();
    EXPECT_TRUE(closed.contains(program + "/ is read-only")) << closed.toStdString();

    // Under /usr/ the folder is the package's, also for root who may write there.
    setProgramDirForTesting(QStringLiteral("/usr/lib/tendelo"));
    const QString packaged = answer({"--help"})->text;
    EXPECT_TRUE(packaged.contains("/usr/lib/tendelo/ belongs to the package")) << packaged.toStdString();
    EXPECT_FALSE(packaged.contains("read-only")) << packaged.toStdString();
}

// Settings an administrator provides for everybody sit in the XDG configuration folders; each
// user reads them until their own first save, whichever way the program is installed.
TEST_F(ProgramFiles, AdministratorsSettingsComeFromTheXdgConfigurationFolders)
{
    // The first folder is never created and the middle entry of the list is relative. The search
    // has to pass over both and still find the file in the last one.
    const QString first = tmp.filePath("etc-first"), second = tmp.filePath("etc/xdg");
    ASSERT_TRUE(QDir().mkpath(second + "/tendelo"));
    put(second + "/tendelo/tdset.ini", "[Tester]\nprogi=From the administrator\nLogfile=yes\n");
    const QByteArray saved = qgetenv("XDG_CONFIG_DIRS");
    qputenv("XDG_CONFIG_DIRS", (first + ":relative/ignored:" + second).toLocal8Bit());

    // The writable pass has to come first, because closing the folder isn't undone until TearDown.
    for (const bool readOnly : {false, true}) {
        SCOPED_TRACE(readOnly ? "read-only program folder" : "writable program folder");
        if (readOnly)
            closeProgramFolder();
        // Where the user's own save belongs in this pass: beside the program at first, then in the
        // per-user folder. The file isn't there yet, so the administrator's is the one in force.
        const QString own = programFilesDir() + "tdset.ini";
        EXPECT_EQ(settings::filePath(), second + "/tendelo/tdset.ini");
        EXPECT_EQ(settings::readCycle().title, "From the administrator");

        settings::DialogValues v = settings::readDialog();
        v.method = QStringLiteral("normalplus");
        settings::saveDialog(v);
        EXPECT_EQ(settings::filePath(), own);
        EXPECT_EQ(settings::readCycle().title, "From the administrator") << "the save started from it";
        EXPECT_EQ(settings::readCycle().method, "normalplus");
        // A copy left beside the program would be found as a shipped settings file in the
        // read-only pass and compete with the administrator's.
        QFile::remove(own);
    }
    // TearDown restores only HOME and XDG_DATA_HOME, so this variable is put back here.
    qputenv("XDG_CONFIG_DIRS", saved);
}

// A program folder under /usr/ belongs to the package: nothing is written there even by a user
// who could (root), and the records there (root's, of an older version) are nobody's to read.
TEST_F(ProgramFiles, AFolderUnderUsrIsNeverWrittenAndItsRecordsAreNotRead)
{
    // Nothing here creates this folder. Unlike the missing folder in the test above, a path that
    // starts with /usr/ leads to the per-user folder whether it exists or not.
    setProgramDirForTesting(QStringLiteral("/usr/lib/tendelo"));
    EXPECT_EQ(programFilesDir(), perUser);
    EXPECT_EQ(records::eventLogPath(), perUser + "Tendelo.log");

    // The temporary folder has usr/lib/tendelo inside its path, not at the start, so the rule for
    // /usr/ doesn't catch it and records can be planted. Closing it afterwards gives the read-only
    // case.
    setProgramDirForTesting(program);
    put(program + "/Td.log", "[Restart]\nApplication=Last Programm restart: root's\n");
    put(program + "/Tendelo.log", "[Logfile]\nroot's entry=Running as root\n");
    closeProgramFolder();
    // The planted restart record is readable, yet the answer is the text for no restart: records
    // are looked up only where this user's own would be written.
    EXPECT_EQ(records::readRestartRecord(), QLatin1String(records::NoRestart));
    EXPECT_EQ(records::eventLogPath(), perUser + "Tendelo.log");
    records::writeEvent(QStringLiteral("Running"));
    EXPECT_FALSE(contents(perUser + "Tendelo.log").contains("Running as root")) << "root's log was taken over";
}

} // namespace
