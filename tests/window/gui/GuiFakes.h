// Fakes for the main window's outside world: a service control that records
// what it was asked and changes state as the real one would, and prompts that
// record every box and answer from queues.
#pragma once

#include "window/IPrompts.h"
#include "window/IServiceControl.h"

#include <QDialog>
#include <QList>
#include <QStringList>
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <string>

namespace brtest {

// The test name of a case row: its name with every character that is not a
// letter or digit as "_".
struct CaseName {
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<Row>& info) const
    {
        std::string n = info.param.name;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return n;
    }
};

class FakeServiceControl final : public IServiceControl {
public:
    // Read by the search manager's thread too.
    std::atomic<bool> installed{true};
    std::atomic<bool> running{true};
    // What running the service program with "-i" achieves.
    bool installWorks = true;
    // The manager's report: a stopped service reports stopped with this
    // exit code; a nonzero reportedState is reported whatever running says.
    std::atomic<quint32> reportedState{0};
    std::atomic<quint32> exitCode{0};
    std::atomic<int> statusCalls{0};

    QStringList calls;  // "install <path>", "start", "command <n>"

    bool isInstalled() override { return installed; }
    bool isRunning() override { return running; }
    // The installer's last line when it fails.
    QString installLine = QStringLiteral("[SC] CreateService FAILED 5: Access is denied.");
    // The service's own line after a stop with an error; a crash's signal
    // and dump after exit code 1067.
    QString serviceLine;
    int crashSignal = 0;
    QString crashDump;
    bool install(const QString& programPath, QString* why) override
    {
        calls << QStringLiteral("install ") + programPath;
        installed = installWorks;
        if (!installWorks)
            *why = installLine;
        return installWorks;
    }
    bool start() override
    {
        calls << QStringLiteral("start");
        running = installed.load();
        return installed;
    }
    bool sendCommand(int command) override
    {
        calls << QStringLiteral("command %1").arg(command);
        return running;
    }
    ServiceState status() override
    {
        ++statusCalls;
        ServiceState s;
        s.state = reportedState ? reportedState.load()
                                : (running ? ServiceState::kRunning : ServiceState::kStopped);
        s.exitCode = s.state == ServiceState::kStopped ? exitCode.load() : 0;
        if (s.exitCode != 0)
            s.serviceLine = serviceLine;
        if (s.exitCode == 1067) {
            s.crashSignal = crashSignal;
            s.crashDump = crashDump;
        }
        if (s.exitCode == 1053)
            s.exitText = QStringLiteral("The service did not respond to the start or control request in a timely "
                                        "fashion.");
        return s;
    }
};

struct Box {
    QMessageBox::Icon icon;
    QString title;
    QString text;
    Qt::TextFormat format;
    bool hasParent;
};

class FakePrompts final : public IPrompts {
public:
    QList<Box> boxes;
    QList<QMessageBox::StandardButton> answers;  // next answers; else the default button
    QStringList files;    // next file chooser answers; else cancelled
    QStringList folders;  // next folder chooser answers; else cancelled
    int fileChooserRuns = 0;
    int folderChooserRuns = 0;
    // Runs a modal dialog: the test drives it; the result is its result code.
    std::function<void(QDialog&)> onDialog;
    int dialogRuns = 0;

    QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                        const QString& text, Qt::TextFormat format,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton,
                                        QMessageBox::StandardButton) override
    {
        boxes << Box{icon, title, text, format, parent != nullptr};
        if (!answers.isEmpty())
            return answers.takeFirst();
        if (defaultButton != QMessageBox::NoButton)
            return defaultButton;
        return (buttons & QMessageBox::Ok) ? QMessageBox::Ok : QMessageBox::NoButton;
    }
    QString openFileName(QWidget*, const QString&, const QString&, const QString&) override
    {
        ++fileChooserRuns;
        return files.isEmpty() ? QString() : files.takeFirst();
    }
    QString existingDirectory(QWidget*, const QString&, const QString&, QFileDialog::Options) override
    {
        ++folderChooserRuns;
        return folders.isEmpty() ? QString() : folders.takeFirst();
    }
    int runDialog(QDialog& dialog) override
    {
        ++dialogRuns;
        dialog.show();
        if (onDialog)
            onDialog(dialog);
        dialog.hide();
        return dialog.result();
    }

    QStringList titles() const
    {
        QStringList out;
        for (const Box& b : boxes)
            out << b.title;
        return out;
    }
};

}  // namespace brtest
