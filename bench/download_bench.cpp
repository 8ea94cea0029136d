// Time of one update download of 10 MB from a plain HTTP server on 127.0.0.1 (Python's, started
// here, serving the body from memory), stored through the same code the update window uses.
#include "CallTimes.h"

#include "addons/Downloader.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <benchmark/benchmark.h>

namespace {

constexpr qint64 Size = 10 * 1000 * 1000;

// Port 0 lets the system pick a free port, so the script prints the one it got, flushed at once
// because its output is a pipe. A daemon thread blocks reading stdin and ends the process at end
// of input, since serve_forever() does not return by itself.
const char ServerScript[] = R"(
import http.server, os, sys, threading
BODY = bytes(i % 251 for i in range(int(sys.argv[1])))
class H(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    def log_message(self, *a): pass
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Length", str(len(BODY)))
        self.end_headers()
        self.wfile.write(BODY)
s = http.server.ThreadingHTTPServer(("127.0.0.1", 0), H)
print("PORT %d" % s.server_address[1], flush=True)
threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
s.serve_forever()
)";

// One server process serves every iteration; its start lies outside the timed part. Each iteration
// makes a new Transfer to the same target path.
void BM_Download10MB(benchmark::State& state)
{
    QProcess server;
    server.start(QStringLiteral("python3"), {QStringLiteral("-c"), QLatin1String(ServerScript), QString::number(Size)});
    if (!server.waitForReadyRead(60000)) {
        state.SkipWithError("the server did not start");
        return;
    }
    // The line reads like "PORT 40123"; mid(5) drops "PORT " and leaves 40123.
    const int port = server.readLine().trimmed().mid(5).toInt();
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/Tendelo.rar").arg(port));
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("Tendelo.rar"));
    tendelo::DownloadLimits limits;
    limits.maxBytes = Size;
    limits.totalMs = 60000;

    std::vector<double> times;
    for (auto _ : state) {
        const auto start = tendelo::bench::Clock::now();
        // Driven by the program's loop, as the update window drives it.
        tendelo::Transfer transfer(url, target, limits);
        QEventLoop loop;
        QObject::connect(&transfer, &tendelo::Transfer::done, &loop, &QEventLoop::quit);
        transfer.start();
        loop.exec();
        const tendelo::DownloadResult& r = transfer.result();
        // Taken before the file's size is checked, so that check is not timed.
        const double ms = tendelo::bench::msSince(start);
        if (!r.ok() || QFile(target).size() != Size) {
            state.SkipWithError("the download failed");
            break;
        }
        // Google Benchmark wants seconds here: 25 ms is passed as 0.025.
        state.SetIterationTime(ms / 1000.0);
        times.push_back(ms);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * Size);
    tendelo::bench::reportCallTimes(state, times);
    // End of input on the script's stdin makes it exit; without this the wait below would last its
    // full 5 s.
    server.closeWriteChannel();
    server.waitForFinished(5000);
}
BENCHMARK(BM_Download10MB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

int main(int argc, char** argv)
{
    // QProcess and the event loop need an application object, hence a main() of its own instead of
    // BENCHMARK_MAIN().
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
