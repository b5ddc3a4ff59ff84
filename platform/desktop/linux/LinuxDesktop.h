// The desktop over xdg-open and the session bus. xdg-open runs as a child
// whose exit code tells whether a program was found; it is not waited for
// (the GUI thread goes on, with a busy cursor for its first moments) but
// followed to its exit, for up to 30 s, and a failure is reported once it
// has exited.
#pragma once

#include "platform/desktop/IDesktop.h"

#include <functional>

namespace brplatform {

class LinuxDesktop final : public IDesktop {
public:
    void setFailureReporter(FailureReporter reporter) override { reporter_ = std::move(reporter); }
    bool openUrl(const QUrl& url) override;
    bool showInFileManager(const QStringList& paths) override;
    bool moveToTrash(const QString& path, QString* reason) override;

    // The text of a failed open of url: xdg-open's exit code, or -1 when
    // xdg-open could not be run at all.
    static QString openFailureText(const QUrl& url, int exitCode);
    // The same for showing paths in the file manager.
    static QString showFailureText(const QStringList& paths, int exitCode);

    // The xdg-open runs still followed for their answer, and those that
    // have not exited (a program they started may still run).
    int undecidedCalls() const { return undecided_; }
    int runningCalls() const { return running_; }

private:
    // Runs xdg-open on url; failureText(exit code, or -1 when it could not
    // be started) is reported when it does not succeed. False when it could
    // not be started.
    bool xdgOpen(const QUrl& url, const QString& title, std::function<QString(int)> failureText);
    void report(const QString& title, const QString& text) const;

    FailureReporter reporter_;
    int undecided_ = 0;
    int running_ = 0;
};

}  // namespace brplatform
