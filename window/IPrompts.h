// Every modal question the window puts to the user: message boxes, the file
// and folder choosers and the modal run of a dialog. All of them go through
// this interface so that tests can answer them without a user and nothing
// blocks a run without one.
//
// Texts are shown in the given format; outside text (file names, suffixes)
// that goes into a rich-text box must be escaped by the caller first.
#pragma once

#include <QFileDialog>
#include <QMessageBox>
#include <QString>

class QDialog;
class QWidget;

class IPrompts {
public:
    virtual ~IPrompts() = default;

    // A message box; the button the user pressed (escapeButton when it was
    // closed otherwise). A null title leaves the application's name.
    virtual QMessageBox::StandardButton message(
        QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text,
        Qt::TextFormat format = Qt::PlainText, QMessageBox::StandardButtons buttons = QMessageBox::Ok,
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton,
        QMessageBox::StandardButton escapeButton = QMessageBox::NoButton) = 0;

    // The path of one existing file; empty when cancelled.
    virtual QString openFileName(QWidget* parent, const QString& caption, const QString& folder,
                                 const QString& filter) = 0;
    // An existing folder; empty when cancelled.
    virtual QString existingDirectory(QWidget* parent, const QString& caption, const QString& folder,
                                      QFileDialog::Options options) = 0;

    // Runs dialog modally and returns its result code.
    virtual int runDialog(QDialog& dialog) = 0;
};

// The prompts of a user at the screen: Qt's boxes and dialogs.
IPrompts& widgetPrompts();
