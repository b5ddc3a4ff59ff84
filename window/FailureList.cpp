/*
 * Builds the message for failed items and sorts out paths that are gone, whose entries have the
 * form the message takes.
 */
#include "window/FailureList.h"

#include <QFile>
#include <QObject>
#include <QStringList>

#include <sys/stat.h>

QString failureListText(const QString& what, const QList<Failure>& failures)
{
    // One arg call fills all the places in a single pass, so a "%2" inside a file name stays as it
    // is.
    if (failures.size() == 1)
        return QObject::tr("\"%1\" %2: %3.").arg(failures.front().first, what, failures.front().second);
    QStringList lines{QObject::tr("These %1 files %2:").arg(failures.size()).arg(what)};
    for (int i = 0; i < failures.size() && i < kShownFailures; ++i)
        lines << QObject::tr("\"%1\": %2").arg(failures[i].first, failures[i].second);
    // 23 failures give the heading, 20 lines and "and 3 more."
    if (failures.size() > kShownFailures)
        lines << QObject::tr("and %1 more.").arg(failures.size() - kShownFailures);
    return lines.join(QLatin1Char('\n'));
}

QString goneReason() { return QObject::tr("it no longer exists"); }

// gone may be null, which drops missing paths silently.
QStringList presentPaths(const QStringList& paths, QList<Failure>* gone)
{
    QStringList present;
    for (const QString& p : paths) {
        struct stat st;
        if (::lstat(QFile::encodeName(p).constData(), &st) == 0)
            present << p;
        else if (gone)
            gone->append({p, goneReason()});
    }
    return present;
}
