// The stack capture of a hung program, timed whole (stop every thread, read every stack with its
// symbols and, where local debug information exists, its lines, let go), on a private Xvfb:
//
//   Client/1     our xcb test client, one thread, its GUI thread stalled in a known function
//   Client/100   the same with 100 threads
//   Zenity       zenity --info (GTK 3: some 60 libraries mapped), stopped with SIGSTOP
//   Pid          any running process named by TENDELO_BENCH_HANG_PID (a browser, say)
//
// Each reports median_ms, p90_ms and max_ms of its single captures, frames (of all threads) and
// threads; every capture starts afresh, as the check's one capture per hang does.
#include "CallTimes.h"
#include "XServer.h"
#include "platform/process/HangCapture.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <csignal>
#include <cstdlib>
#include <thread>

using tendelo::test::XServer;
using tendelo::bench::Clock;
using tendelo::bench::msSince;

namespace {

XServer& server()
{
    static XServer x;
    return x;
}

void measure(benchmark::State& state, pid_t pid)
{
    std::vector<double> ms;
    std::size_t frames = 0, threads = 0;
    bool complete = true;
    for (auto _ : state) {
        const Clock::time_point start = Clock::now();
        const tendelo::HangCapture c = tendelo::captureStacksNow(pid);
        const double took = msSince(start);
        state.SetIterationTime(took / 1000.0);
        ms.push_back(took);
        threads = c.threads.size();
        frames = 0;
        for (const auto& t : c.threads)
            frames += t.frames.size();
        complete = complete && c.complete;
    }
    tendelo::bench::reportCallTimes(state, ms);
    state.counters["threads"] = double(threads);
    state.counters["frames"] = double(frames);
    if (!complete)
        state.SetLabel("incomplete");
}

void Client(benchmark::State& state)
{
    QTemporaryDir dir;
    const QString ready = dir.filePath("ready");
    const pid_t pid = tendelo::test::spawnOn(server().display(),
        {TENDELO_TESTCLIENT, "--net-name", "Bench", "--threads", QString::number(state.range(0)), "--ready", ready});
    if (!tendelo::test::waitUntil([&] { return QFile::exists(ready); }, 20000)) {
        state.SkipWithError("the client did not come up");
        return;
    }
    measure(state, pid);
    tendelo::test::stopProcess(pid);
}
BENCHMARK(Client)->Arg(1)->Arg(100)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

void Zenity(benchmark::State& state)
{
    const pid_t pid = tendelo::test::spawnOn(server().display(), {"zenity", "--info", "--text", "bench"});
    // Its libraries are mapped once its thread pool is up.
    tendelo::test::waitUntil([&] { return QDir(QStringLiteral("/proc/%1/task").arg(pid)).count() > 4; }, 20000);
    kill(pid, SIGSTOP);
    measure(state, pid);
    tendelo::test::stopProcess(pid);
}
BENCHMARK(Zenity)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

void Pid(benchmark::State& state)
{
    const pid_t pid = std::atoi(qgetenv("TENDELO_BENCH_HANG_PID").constData());
    if (pid <= 0) {
        state.SkipWithError("TENDELO_BENCH_HANG_PID names no process");
        return;
    }
    measure(state, pid);
}
BENCHMARK(Pid)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
