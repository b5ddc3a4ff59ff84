// Makes an installation private to its user when the service starts, before
// it opens any of its files: the files the service writes in the application
// folder and the index folder (config.db, log.db, the index databases with
// their journals and logs, dbkey, crash dumps) get the installation's mode,
// the application folder is closed to others, and the service's umask keeps
// every file it makes later so. An installation an older version left open
// is tightened here: a file others could open is replaced by a private copy
// (they may hold it open). The group an administrator shares the index with
// is the Setting `ShareGroup`.
#pragma once

#include <QString>
#include <QStringList>

namespace brstore {

// The Setting that names the share group.
inline QString shareGroupSetting() { return QStringLiteral("ShareGroup"); }

// Needs the SQLite layer (initSqlite) and must run before the settings
// store opens (initConfigStore), while no other program of the user's
// writes the files (the service's single instance is held). Returns one
// line for each thing it could not make private.
QStringList makeInstallationPrivate();

}  // namespace brstore
