#pragma once

#include <QString>

#include <optional>

// The settings file "tdset.ini" in the program directory: its sections, keys, each reader's
// defaults and how each reader treats a value. Every reader opens the file afresh; nothing is
// cached, so a hand edit or a save reaches the next reader.
namespace tendelo::settings {

inline constexpr char FileName[] = "tdset.ini";
inline constexpr char Tester[] = "Tester";
inline constexpr char Teser[] = "Teser"; // a second section, spelt so in every file out there
// The keys every reader and the dialog share, one name each.
inline constexpr char TitleKey[] = "progi";        // [Tester] the watched window's title
inline constexpr char PathKey[] = "pfad";          // [Tester] the executable to start
inline constexpr char LogfileKey[] = "Logfile";    // [Tester] "yes": the event log is on
inline constexpr char AlphaKey[] = "Alpha";        // [Tester] the strip's opacity at start
inline constexpr char MethodKey[] = "method";      // [Tester] "normalplus": one more start per check
inline constexpr char TimingKey[] = "timing";      // [Tester] the re-arm timer's interval
inline constexpr char ApplicationKey[] = "application"; // [Teser] the executable's name, for reference

// Where the settings are read from, and where a save writes them (the two differ only while a
// read-only program folder holds the only copy).
QString filePath();
QString filePathToWrite();

// Values compared exactly, letter case included.
bool loggingOn(const QString& logfile);        // exactly "yes"
bool isNormalPlus(const QString& method);      // exactly "normalplus"
std::optional<int> opacityFor(const QString& alpha); // "255", "155", "100", "50"
// Signed 32-bit decimal with an optional sign; anything else (the empty text too) fails.
std::optional<int> parseTiming(const QString& text);

inline constexpr int DefaultTiming = 160000;
inline constexpr char NoAlpha[] = "nix"; // the opacity text after a failed start-up read

struct StartupValues {
    QString alphaSetting;           // the Alpha text, or "nix" when the settings step failed
    QString logfile;
    std::optional<int> timing;      // empty when `timing` did not convert
};
// Alpha "", Logfile "", timing "160000", in this order.
StartupValues readStartup();

// Hand-edited keys of the check: `titlematch=pattern` makes progi a pattern of '*' and '?';
// `endfrozen=no` leaves a copy that does not answer alive when the program is started again.
inline constexpr char TitleMatchKey[] = "titlematch";
inline constexpr char EndFrozenKey[] = "endfrozen";
// How long a copy we started may take to show its first window before it is taken for one that
// never comes up (hand edit; read at each check).
inline constexpr char StartLimitKey[] = "startlimit";
inline constexpr int DefaultStartLimitSeconds = 300;

struct CycleValues {
    QString title;   // progi
    QString path;    // pfad
    QString logfile;
    QString method;
    QString titleMatch;
    QString endFrozen;
    QString startLimit;
};
// progi, pfad, Logfile, method, titlematch, endfrozen, startlimit, each with the empty default, in
// this order.
CycleValues readCycle();
bool isTitlePattern(const QString& titleMatch); // exactly "pattern"
bool endsFrozenCopies(const QString& endFrozen); // anything but exactly "no"
// A whole number of seconds, 0 or more; anything else (or missing): the default.
int startLimitMs(const QString& startLimit);

// Logfile at shutdown, with the empty default.
QString readShutdownLogfile();

// The folder that gets the metrics file at each check (for the node exporter's textfile
// collector); empty, the default: no metrics file.
inline constexpr char MetricsKey[] = "metrics";
QString readMetricsFolder();

// Hang reports: `hangreport=no` turns the stacks of a copy that did not answer off (anything
// else, or no key, leaves them on where they can be read); `hangreports` names a folder that
// gets a file per report, relative to the settings file's folder like `metrics`; empty, the
// default: the journal alone.
inline constexpr char HangReportKey[] = "hangreport";
inline constexpr char HangReportsKey[] = "hangreports";
bool hangReportsOn();
QString readHangReportFolder();

// What the settings dialog loads and saves.
struct DialogValues {
    QString title;        // progi
    QString path;         // pfad
    QString logfile;      // "yes" / "no" when saved
    QString alpha;        // "255", "155", "100", "50" when saved
    QString method;       // "normal" / "normalplus" when saved
    QString application;  // application in Teser
};
DialogValues readDialog();
// Writes progi, pfad, Logfile, Alpha, method (Tester) and application (Teser) in this order;
// a failing write throws and leaves the earlier ones written.
void saveDialog(const DialogValues& values);

// The radio items of the dialog and their stored texts.
inline constexpr const char* AlphaValues[] = {"255", "155", "100", "50"};
inline constexpr const char* AlphaItems[] = {"high", "middel", "low", "extra-low"};
inline constexpr const char* MethodValues[] = {"normal", "normalplus"};
inline constexpr const char* MethodItems[] = {"normal", "normal+Donkey-Proof"};
// The item index a stored value selects; anything unknown selects the first.
int alphaIndex(const QString& alpha);
int methodIndex(const QString& method);

} // namespace tendelo::settings
