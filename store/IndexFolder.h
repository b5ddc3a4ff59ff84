// Where the index databases live: the folder the Setting `IndexPath` names,
// unless someone other than the installation's user (and root) could put
// files into it or put another folder at its path. There a name planted
// before the service made it (a journal or log that is a link, a database
// of someone else's) would drop the index's writes or show the window
// another index; so such a folder is not used and the index databases stay
// in the application folder, which the service keeps private. The service
// and the window decide alike, so both use the same databases.
#pragma once

#include <QString>

namespace brstore {

struct IndexFolder {
    QString path;      // absolute, cleaned
    QString refusal;   // one line on why IndexPath was not used; empty when it was
};

// The folder for the value of IndexPath (empty: the application folder).
// Safe from any thread; reads the folders on the way.
IndexFolder indexFolderFor(const QString& indexPath);

// The same for the IndexPath of the settings store (initConfigStore has run).
IndexFolder indexFolder();

}  // namespace brstore
