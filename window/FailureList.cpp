#include "window/FailureList.h"

#include <QObject>
#include <QStringList>

QString failureListText(const QString& what, const QList<Failure>& failures)
{
    if (failures.size() == 1)
        return QObject::tr("\"%1\" %2: %3.").arg(failures.front().first, what, failures.front().second);
    QStringList lines{QObject::tr("These %1 files %2:").arg(failures.size()).arg(what)};
    for (int i = 0; i < failures.size() && i < kShownFailures; ++i)
        lines << QObject::tr("\"%1\": %2").arg(failures[i].first, failures[i].second);
    if (failures.size() > kShownFailures)
        lines << QObject::tr("and %1 more.").arg(failures.size() - kShownFailures);
    return lines.join(QLatin1Char('\n'));
}
