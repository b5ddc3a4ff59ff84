// Copy and move with POSIX calls. A move within one file system is a rename
// that never replaces an existing name; across file systems it is a complete
// copy followed by removal of the source.
#pragma once

#include "platform/files/IFileOperations.h"

#include <QByteArray>

namespace brplatform {

class LinuxFileOperations : public IFileOperations {
public:
    bool copyOrMove(const QStringList& sources, const QString& destFolder, int operation,
                    const FileProgress& progress = FileProgress(), FileFailures* failures = nullptr) override;

    // The name tried for the n-th candidate (n from 1) of an item called
    // name: "a.txt", "a (2).txt", "a (3).txt"; folders and names without a
    // suffix get " (n)" at the end.
    static QString candidateName(const QString& name, bool isFolder, int n);

protected:
    // The system calls a test may make fail. renameNoReplace returns 0 or an
    // errno value; copyFileData copies everything from in to out.
    virtual int renameNoReplace(const QByteArray& from, const QByteArray& to);
    virtual bool copyFileData(int in, int out);

private:
    enum class CopyResult { Ok, Exists, Failed };
    bool transferOne(const QString& source, const QString& destFolder, bool move);
    CopyResult copyItem(const QByteArray& from, const QByteArray& to);
    // Notes why the item failed, the first cause only: errno's text, or why
    // when given. Returns false, and Failed for copyItem.
    bool fail(const char* why = nullptr);
    CopyResult failed(const char* why = nullptr);

    // Why the current top-level item failed.
    QString reason_;
};

}  // namespace brplatform
