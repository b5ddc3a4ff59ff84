// Fakes for the main window's outside world: a service control that records
// what it was asked and changes state as the real one would, and prompts that
// record every box and answer from queues.
#pragma once

#include "window/IPrompts.h"
#include "window/IServiceControl.h"

#include <QDialog>
#include <QList>
#include <QStringList>
#include <functional>

namespace brtest {

class FakeServiceControl final : public IServiceControl {
public:
    bool installed = true;
    bool running = true;
    // What running the service program with "-i" achieves.
    bool installWorks = true;

    QStringList calls;  // "install <path>", "start", "command <n>"

    bool isInstalled() override { return installed; }
    bool isRunning() override { return running; }
    bool install(const QString& programPath) override
    {
        calls << QStringLiteral("install ") + programPath;
        installed = installWorks;
        return installWorks;
    }
    bool start() override
    {
        calls << QStringLiteral("start");
        running = installed;
        return installed;
    }
    bool sendCommand(int command) override
    {
        calls << QStringLiteral("command %1").arg(command);
        return running;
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
