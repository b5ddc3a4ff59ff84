// What the window says about the items an action could not handle: each
// file named with its reason, so that the user knows which ones to look at.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// A path and why the action failed on it.
using Failure = QPair<QString, QString>;

// "<what> "a.txt": <reason>." for one failure; for several, what followed by
// one line per file. Past kShownFailures lines the rest are counted.
QString failureListText(const QString& what, const QList<Failure>& failures);

constexpr int kShownFailures = 20;

// The paths that still exist (a link does, whatever it points to), in
// order; each other one is added to gone with the reason that it no longer
// exists. A row stays listed after its file was moved or deleted, so every
// action on rows asks first.
QStringList presentPaths(const QStringList& paths, QList<Failure>* gone);

// What gone gets for a path that no longer exists.
QString goneReason();
