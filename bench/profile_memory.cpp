// Resident memory of one new event-log entry against the size of the log. The program keeps a log
// that is never trimmed, so what an entry costs in memory must not follow the log's size.
//
// For each size a child process makes the log (line by line, so that making it costs nothing),
// notes its resident memory, writes ten entries through ProfileFile as the check cycle does, and
// reports
//   rss_growth    resident memory after the entries minus before (what stays),
//   peak_growth   the peak during the entries minus resident memory before (what a write needs).
// Usage: profile_memory [entries ...]   (default: 0, 110000 (about 2.85 MB), 525600 (a year))
// Arguments that are not numbers are ignored, so `make bench` may pass benchmark flags.

#include "platform/system/Clock.h"
#include "platform/profile/ProfileFile.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

long statusKiB(const char* field)
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return -1;
    char line[256];
    long value = -1;
    const std::size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0 && line[n] == ':')
            value = std::strtol(line + n + 1, nullptr, 10);
    std::fclose(f);
    return value;
}

// Resets the peak to the present resident size (Linux 4.0 and later), so that each stage's peak
// is its own.
void resetPeak()
{
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

QString minuteKey(int n)
{
    static const QDateTime start(QDate(2026, 1, 1), QTime(0, 0, 0));
    return tendelo::timestampText(start.addSecs(qint64(n) * 60));
}

int measure(int entries)
{
    char dir[] = "/tmp/tendelo-memory-XXXXXX";
    if (!::mkdtemp(dir))
        return 1;
    const std::string path = std::string(dir) + "/Tendelo.log";
    {
        FILE* f = std::fopen(path.c_str(), "w");
        std::fputs("[Logfile]\n", f);
        for (int i = 0; i < entries; ++i)
            std::fprintf(f, "%s=%s\n", minuteKey(i).toUtf8().constData(), i % 97 ? "Running" : "Restarted");
        std::fclose(f);
    }
    struct stat st {};
    ::stat(path.c_str(), &st);

    tendelo::ProfileFile log(QString::fromStdString(path));
    // The first entry of a process warms up what every process has (Qt's locale data for the
    // timestamp, the code pages): that is not the log's doing.
    const QString warmKey = minuteKey(entries + 1);
    log.write("Logfile", warmKey, "Running");

    resetPeak();
    const long rss0 = statusKiB("VmRSS");
    for (int i = 0; i < 10; ++i)
        log.write("Logfile", minuteKey(entries + 2 + i), "Running");
    // A second event in the same second: the entry is replaced where it stands (a rewrite).
    log.write("Logfile", warmKey, " *** Shuting down Tendelo ***");
    const long rss1 = statusKiB("VmRSS");
    const long hwm = statusKiB("VmHWM");

    std::printf("%8d entries %9.2f MB log: resident before %6ld KiB, after %6ld KiB, rss_growth %6ld KiB, "
                "peak_growth %6ld KiB\n",
                entries, double(st.st_size) / 1e6, rss0, rss1, rss1 - rss0, hwm - rss0);
    std::fflush(stdout);
    (void)!std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "C");
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        char* end = nullptr;
        const long v = std::strtol(argv[i], &end, 10);
        if (end != argv[i] && *end == '\0' && v >= 0)
            sizes.push_back(int(v));
    }
    if (sizes.empty())
        sizes = {0, 110000, 525600};
    int failed = 0;
    for (int entries : sizes) {
        std::fflush(stdout);
        const pid_t pid = ::fork();
        if (pid == 0)
            ::_exit(measure(entries));
        int status = 0;
        ::waitpid(pid, &status, 0);
        failed += !(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    return failed ? 1 : 0;
}
