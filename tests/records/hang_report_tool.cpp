// Prints the hang report of a running process, as the check would keep it:
//   hang_report_tool PID [HUNG_TID [BOUND_MS]]
// The tests run it as another user to see a refused capture; the README's example came from it.
#include "records/HangReport.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PID [HUNG_TID [BOUND_MS]]\n", argv[0]);
        return 2;
    }
    const pid_t pid = std::atoi(argv[1]);
    const pid_t hung = argc > 2 ? std::atoi(argv[2]) : 0;
    const int bound = argc > 3 ? std::atoi(argv[3]) : tendelo::DefaultCaptureBoundMs;
    const tendelo::HangCapture c = tendelo::captureStacksNow(pid, hung, bound);
    tendelo::records::HangContext ctx;
    ctx.time = QDateTime::currentDateTime();
    ctx.title = QString::fromLocal8Bit(qgetenv("TENDELO_TITLE"));
    ctx.executable = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    ctx.reason = QStringLiteral("no_answer");
    ctx.reasonText = QStringLiteral("did not answer within 5000 ms");
    std::fputs(tendelo::records::formatHangReport(c, ctx).toLocal8Bit().constData(), stdout);
    return c.threads.empty() || c.threads.front().frames.empty() ? 1 : 0;
}
