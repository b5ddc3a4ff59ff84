// Copying and moving a set of files or folders into one folder: the stand-in
// for the Windows shell's file operation that the window's copy-to and
// move-to actions use.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>

namespace brplatform {

// Operation codes, as the shell numbers them.
enum FileOperation { FO_MOVE = 1, FO_COPY = 2 };

// A top-level item that failed, and why (one line, such as "Permission
// denied").
using FileFailures = QList<QPair<QString, QString>>;

// Called before each top-level item with its index, the item count and the
// item's path; returning false cancels the rest (what is done stays done).
using FileProgress = std::function<bool(int index, int count, const QString& path)>;

// Implementations may be called from any thread, one call at a time per
// destination.
class IFileOperations {
public:
    virtual ~IFileOperations() = default;

    // Copies or moves each existing path of sources into destFolder (made
    // when missing); paths that do not exist are skipped. An item whose name
    // is taken gets a free name ("a (2).txt"); folders are copied whole;
    // symbolic links are copied as links, never followed. A move removes a
    // source only once its copy is complete, so a failed move leaves the
    // source intact. Returns false for an operation other than FO_MOVE or
    // FO_COPY, for a destination inside a source folder (nothing is done
    // then), and when any item failed; a cancelled run returns true. Each
    // item that failed is added to failures, when given, with its reason.
    virtual bool copyOrMove(const QStringList& sources, const QString& destFolder, int operation,
                            const FileProgress& progress = FileProgress(), FileFailures* failures = nullptr) = 0;
};

}  // namespace brplatform
