// Profile-file costs that matter to the program: one new event-log entry (once a minute, into a
// log that is never trimmed) and one settings read (several every minute).
//
// Besides Google Benchmark's mean, each write benchmark reports
//   median_ms        the median of the single writes,
//   file_bytes/entry how much the file grew per entry,
//   wchar/entry      bytes handed to write() per entry (/proc/self/io), which shows whether the
//                    entry was appended or the whole file written again,
//   line_bytes       the length of one entry's line, for comparison.

#include "platform/system/Clock.h"
#include "platform/profile/ProfileFile.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kYearOfMinutes = 525600;

class Scratch {
public:
    Scratch()
    {
        char tmpl[] = "/tmp/tendelo-bench-XXXXXX";
        if (!::mkdtemp(tmpl))
            std::abort();
        dir_ = tmpl;
    }
    ~Scratch() { (void)!std::system(("rm -rf '" + dir_ + "'").c_str()); }
    std::string file(const char* name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

// The key the program would use for the n-th minute of 2026.
QString minuteKey(int n)
{
    static const QDateTime start(QDate(2026, 1, 1), QTime(0, 0, 0));
    return tendelo::timestampText(start.addSecs(qint64(n) * 60));
}

const char* eventText(int n) { return n % 97 == 0 ? "Restarted" : "Running"; }

long long wcharOfThisProcess()
{
    std::ifstream io("/proc/self/io");
    std::string word;
    long long value = -1;
    while (io >> word)
        if (word == "wchar:" && io >> value)
            break;
    return value;
}

long long sizeOf(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

void writeLog(const std::string& path, int entries)
{
    std::string text = "[Logfile]\n";
    text.reserve(std::size_t(entries) * 28 + 16);
    for (int i = 0; i < entries; ++i)
        text.append(minuteKey(i).toStdString()).append("=").append(eventText(i)).append("\n");
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void reportWrites(benchmark::State& state, std::vector<double>& ms, long long bytesGrown, long long wchar,
                  long long lineBytes)
{
    std::sort(ms.begin(), ms.end());
    const double n = double(ms.size());
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p90_ms"] = ms[std::size_t(n * 0.9)];
    state.counters["file_bytes/entry"] = double(bytesGrown) / n;
    state.counters["wchar/entry"] = double(wchar) / n;
    state.counters["line_bytes"] = double(lineBytes);
}

// One new entry at the end of a log that already holds state.range(0) entries.
void BM_NewLogEntry(benchmark::State& state)
{
    std::setlocale(LC_ALL, "C");
    const int existing = int(state.range(0));
    Scratch scratch;
    const std::string path = scratch.file("Tendelo.log");
    if (existing > 0)
        writeLog(path, existing);
    tendelo::ProfileFile log(QString::fromStdString(path));
    if (existing == 0)
        log.write("Logfile", minuteKey(kYearOfMinutes * 2), "Running"); // the section exists, as after the first entry

    std::vector<double> ms;
    int n = existing + 1;
    const long long size0 = sizeOf(path);
    const long long wchar0 = wcharOfThisProcess();
    for (auto _ : state) {
        const QString key = minuteKey(n); // taken before the clock starts, like the caller does
        const auto t0 = std::chrono::steady_clock::now();
        log.write("Logfile", key, eventText(n));
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        ++n;
    }
    const long long wchar = wcharOfThisProcess() - wchar0;
    const long long lineBytes = (minuteKey(n - 1) + "=" + eventText(n - 1) + "\n").toUtf8().size();
    reportWrites(state, ms, sizeOf(path) - size0, wchar, lineBytes);
}
BENCHMARK(BM_NewLogEntry)->Arg(0)->Arg(kYearOfMinutes)->Iterations(300)->Unit(benchmark::kMillisecond);

// The rare case: a second event in the same second replaces an entry of the year-long log, which
// means writing the whole file again.
void BM_ReplaceLogEntry(benchmark::State& state)
{
    std::setlocale(LC_ALL, "C");
    Scratch scratch;
    const std::string path = scratch.file("Tendelo.log");
    writeLog(path, kYearOfMinutes);
    tendelo::ProfileFile log(QString::fromStdString(path));
    std::vector<double> ms;
    const long long size0 = sizeOf(path);
    const long long wchar0 = wcharOfThisProcess();
    int n = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        log.write("Logfile", minuteKey(kYearOfMinutes - 1), n++ % 2 ? " *** Shuting down Tendelo ***" : "Runnin'");
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    reportWrites(state, ms, sizeOf(path) - size0, wcharOfThisProcess() - wchar0, 0);
}
BENCHMARK(BM_ReplaceLogEntry)->Iterations(20)->Unit(benchmark::kMillisecond);

// One key of the settings file, as the check cycle reads four of them every minute.
void BM_ReadSettingsKey(benchmark::State& state)
{
    Scratch scratch;
    const std::string path = scratch.file("tdset.ini");
    std::ofstream(path, std::ios::binary)
        << "[Tester]\r\nprogi=Untitled - Editor\r\npfad=/opt/editor/bin/editor\r\nLogfile=yes\r\nAlpha=155\r\n"
           "method=normalplus\r\ntiming=160000\r\n[Teser]\r\napplication=editor\r\n";
    const tendelo::ProfileFile settings(QString::fromStdString(path));
    const QString section = QStringLiteral("Tester"), key = QStringLiteral("method"), none;
    for (auto _ : state) {
        QString v = settings.read(section, key, none);
        benchmark::DoNotOptimize(v);
    }
    if (settings.read(section, key, none) != QLatin1String("normalplus"))
        state.SkipWithError("read the wrong value");
}
BENCHMARK(BM_ReadSettingsKey)->Unit(benchmark::kMicrosecond)->MinTime(0.5);

} // namespace

BENCHMARK_MAIN();
