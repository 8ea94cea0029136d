/*
 * Turns the reason for a restart into words for people and a fixed key for machines.
 */
#include "records/CheckReport.h"

namespace tendelo {

QString RestartReason::text() const
{
    switch (kind) {
    case NoWindow:
        return QStringLiteral("no window with the title");
    case NotAnswering:
        return QStringLiteral("did not answer within %1 ms").arg(WindowProbe::DefaultTimeoutMs);
    case Stopped:
        return QStringLiteral("stopped");
    case Gone:
        return QStringLiteral("gone");
    case OtherTitle: {
        QStringList q;
        for (const QString& t : titles)
            q << QLatin1Char('"') + t + QLatin1Char('"');
        return QStringLiteral("showed another title: ") + q.join(QStringLiteral(", "));
    }
    }
    return {};
}

const char* RestartReason::key() const
{
    // The kind's number is the index, so a new kind needs its key at the same position: Gone is 3
    // and gives "gone".
    return RestartReasonKeys[kind];
}

} // namespace tendelo
