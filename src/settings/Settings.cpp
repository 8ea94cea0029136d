/*
 * Reads and writes the settings in a profile file and gives their texts a meaning. Each reader
 * opens the file at filePath() anew and keeps nothing between calls, while saveDialog() writes to
 * filePathToWrite(). Most values come back as raw text, which small functions such as loggingOn()
 * or startLimitMs() then interpret. What a missing or unknown text means differs from key to key,
 * so that choice belongs in those functions.
 */
#include "settings/Settings.h"

#include "platform/profile/ProfileFile.h"
#include "platform/system/ProgramDir.h"

#include <QDir>
#include <QFileInfo>

#include <limits>

namespace tendelo::settings {

namespace {
// Two different sections with nearly the same name: teser is used for ApplicationKey alone, tester
// for the other keys. Mixing them up would miss the stored value.
const QString tester = QString::fromLatin1(Tester);
const QString teser = QString::fromLatin1(Teser);

template <std::size_t N>
int indexOf(const char* const (&values)[N], const QString& value)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (value == QLatin1String(values[i]))
            return static_cast<int>(i);
    }
    // An unknown text gives the same result as a match with the first entry, so callers cannot
    // tell the two apart.
    return 0;
}
} // namespace

QString filePath()
{
    return settingsFileToRead(QLatin1String(FileName));
}

QString filePathToWrite()
{
    return settingsFileToWrite(QLatin1String(FileName));
}

bool loggingOn(const QString& logfile)
{
    // Exact and case-sensitive: "Yes", an empty text or a missing key all leave logging off.
    return logfile == QLatin1String("yes");
}

bool isNormalPlus(const QString& method)
{
    return method == QLatin1String("normalplus");
}

std::optional<int> opacityFor(const QString& alpha)
{
    // Only the listed texts count. A number between two levels gives no value; it is not rounded
    // to the nearest.
    for (const char* level : AlphaValues) {
        if (alpha == QLatin1String(level))
            return alpha.toInt();
    }
    return std::nullopt;
}

std::optional<int> parseTiming(const QString& text)
{
    // Optional sign and decimal digits only: no blanks, no hex, no exponent.
    if (text.isEmpty())
        return std::nullopt;
    qsizetype i = (text[0] == u'+' || text[0] == u'-') ? 1 : 0;
    // A sign with nothing after it is no number.
    if (i == text.size())
        return std::nullopt;
    // Checked by hand because toLongLong() would also accept blanks around the number.
    for (qsizetype j = i; j < text.size(); ++j) {
        if (text[j] < u'0' || text[j] > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok);
    // Parsed wider than int so that the range can be tested: 2147483648 fits a qlonglong but is
    // refused here, and a longer number that overflows even that clears ok. Negative values such
    // as -5 pass.
    if (!ok || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(v);
}

StartupValues readStartup()
{
    const ProfileFile ini(filePath());
    StartupValues v;
    v.alphaSetting = ini.read(tester, QLatin1String(AlphaKey), QString());
    v.logfile = ini.read(tester, QLatin1String(LogfileKey), QString());
    // A missing key yields DefaultTiming, whereas a key with unusable text yields no value; the
    // caller can tell the two apart.
    v.timing = parseTiming(ini.read(tester, QLatin1String(TimingKey), QString::number(DefaultTiming)));
    // An unusable timing also overrides whatever alpha setting was read above.
    if (!v.timing)
        v.alphaSetting = QString::fromLatin1(NoAlpha);
    return v;
}

CycleValues readCycle()
{
    const ProfileFile ini(filePath());
    CycleValues v;
    v.title = ini.read(tester, QLatin1String(TitleKey), QString());
    v.path = ini.read(tester, QLatin1String(PathKey), QString());
    v.logfile = ini.read(tester, QLatin1String(LogfileKey), QString());
    v.method = ini.read(tester, QLatin1String(MethodKey), QString());
    v.titleMatch = ini.read(tester, QLatin1String(TitleMatchKey), QString());
    v.endFrozen = ini.read(tester, QLatin1String(EndFrozenKey), QString());
    v.startLimit = ini.read(tester, QLatin1String(StartLimitKey), QString());
    return v;
}

bool isTitlePattern(const QString& titleMatch)
{
    return titleMatch == QLatin1String("pattern");
}

bool endsFrozenCopies(const QString& endFrozen)
{
    // On unless switched off: a missing key or any text other than exactly "no" counts as yes, the
    // reverse of loggingOn().
    return endFrozen != QLatin1String("no");
}

int startLimitMs(const QString& startLimit)
{
    bool ok = false;
    // Out-of-range values fall back to the default and are not clamped: "90" gives 90000 and "0"
    // gives 0, but "-1", "86401" and "abc" give the default. ok has to be tested, since a failed
    // toInt() returns 0, which is a valid limit.
    const int seconds = startLimit.trimmed().toInt(&ok);
    // At most a day: the limit is a time to wait, and stays far from overflowing.
    return ok && seconds >= 0 && seconds <= 86400 ? seconds * 1000 : DefaultStartLimitSeconds * 1000;
}

QString readShutdownLogfile()
{
    return ProfileFile(filePath()).read(tester, QLatin1String(LogfileKey), QString());
}

namespace {

// A relative folder is taken from where the settings are, not from wherever we were started.
QString readFolder(const char* key)
{
    const QString folder = ProfileFile(filePath()).read(tester, QLatin1String(key), QString());
    // An empty text is returned as it is, because joining it would give the settings' own
    // directory and lose the meaning "no folder". With the settings in /etc/app, "metrics" becomes
    // /etc/app/metrics; an absolute path stays unchanged.
    return folder.isEmpty() ? folder : QFileInfo(filePath()).dir().filePath(folder);
}

} // namespace

QString readMetricsFolder()
{
    return readFolder(MetricsKey);
}

bool hangReportsOn()
{
    return ProfileFile(filePath()).read(tester, QLatin1String(HangReportKey), QString()) != QLatin1String("no");
}

QString readHangReportFolder()
{
    return readFolder(HangReportsKey);
}

DialogValues readDialog()
{
    const ProfileFile ini(filePath());
    DialogValues v;
    v.title = ini.read(tester, QLatin1String(TitleKey), QString());
    v.path = ini.read(tester, QLatin1String(PathKey), QString());
    v.logfile = ini.read(tester, QLatin1String(LogfileKey), QString());
    v.alpha = ini.read(tester, QLatin1String(AlphaKey), QString());
    v.method = ini.read(tester, QLatin1String(MethodKey), QString());
    v.application = ini.read(teser, QLatin1String(ApplicationKey), QString());
    return v;
}

void saveDialog(const DialogValues& v)
{
    // Writes the same fields that readDialog() reads, each to the same section and key; a field
    // added to one needs its counterpart in the other. Keys outside the dialog, such as TimingKey,
    // are not written.
    ProfileFile ini(filePathToWrite());
    ini.write(tester, QLatin1String(TitleKey), v.title);
    ini.write(tester, QLatin1String(PathKey), v.path);
    ini.write(tester, QLatin1String(LogfileKey), v.logfile);
    ini.write(tester, QLatin1String(AlphaKey), v.alpha);
    ini.write(tester, QLatin1String(MethodKey), v.method);
    ini.write(teser, QLatin1String(ApplicationKey), v.application);
}

int alphaIndex(const QString& alpha)
{
    // A text that is not listed selects entry 0 here, while opacityFor() returns no value for it.
    return indexOf(AlphaValues, alpha);
}

int methodIndex(const QString& method)
{
    return indexOf(MethodValues, method);
}

} // namespace tendelo::settings
