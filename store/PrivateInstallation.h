// Makes an installation private to its user when the service starts: the
// files the service writes in the application folder and the index folder
// (config.db, log.db, the index databases and their journals, dbkey, crash
// dumps) get the installation's mode, the application folder is closed to
// others, and the service's umask keeps every file it makes later so. An
// installation an older version left open is tightened here. The group an
// administrator shares the index with is the Setting `ShareGroup`.
#pragma once

#include <QString>
#include <QStringList>

namespace brstore {

// The Setting that names the share group.
inline QString shareGroupSetting() { return QStringLiteral("ShareGroup"); }

// Needs the settings store (initConfigStore). Returns one line for each
// thing it could not make private; nothing it changes is logged.
QStringList makeInstallationPrivate();

}  // namespace brstore
