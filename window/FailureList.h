// What the window says about the items an action could not handle: each
// file named with its reason, so that the user knows which ones to look at.
#pragma once

#include <QList>
#include <QPair>
#include <QString>

// A path and why the action failed on it.
using Failure = QPair<QString, QString>;

// "<what> "a.txt": <reason>." for one failure; for several, what followed by
// one line per file. Past kShownFailures lines the rest are counted.
QString failureListText(const QString& what, const QList<Failure>& failures);

constexpr int kShownFailures = 20;
