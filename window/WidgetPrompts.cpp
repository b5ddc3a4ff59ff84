/*
 * Shows real, modal Qt dialogs behind the IPrompts interface and hands back the user's answer.
 * Callers reach the one stateless instance through widgetPrompts(), since the class itself is
 * hidden in an unnamed namespace.
 */
#include "window/IPrompts.h"

#include <QDialog>
#include <QPushButton>

namespace {

class WidgetPrompts : public IPrompts {
public:
    QMessageBox::StandardButton message(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                                        const QString& text, Qt::TextFormat format,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton defaultButton,
                                        QMessageBox::StandardButton escapeButton) override
    {
        QMessageBox box(icon, title, text, buttons, parent);
        box.setTextFormat(format);
        if (defaultButton != QMessageBox::NoButton)
            box.setDefaultButton(defaultButton);
        // With NoButton Qt infers the escape button itself, for example the sole button of a box
        // that has only one.
        if (escapeButton != QMessageBox::NoButton)
            box.setEscapeButton(escapeButton);
        // Runs a nested event loop, so timers and queued events can still reach the caller's
        // objects before this returns.
        const int answer = box.exec();
        return QMessageBox::StandardButton(answer);
    }

    QString openFileName(QWidget* parent, const QString& caption, const QString& folder,
                         const QString& filter) override
    {
        // A cancelled dialog gives a null string.
        return QFileDialog::getOpenFileName(parent, caption, folder, filter);
    }

    QString existingDirectory(QWidget* parent, const QString& caption, const QString& folder,
                              QFileDialog::Options options) override
    {
        return QFileDialog::getExistingDirectory(parent, caption, folder, options);
    }

    int runDialog(QDialog& dialog) override { return dialog.exec(); }
};

}  // namespace

IPrompts& widgetPrompts()
{
    // Built on the first call and kept until exit, so callers may hold the reference but must not
    // delete it.
    static WidgetPrompts prompts;
    return prompts;
}
