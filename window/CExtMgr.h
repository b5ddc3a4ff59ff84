// The modal dialog "File Index Manager": the indexed file extensions with
// their type name, indexing state and file count, and "&Add", which adds an
// extension from a sample file that the service can get text from (through
// the extraction entry for office and PDF types, as plain text otherwise). The additions are
// stored by "&OK" only; the caller then reloads its type chooser and the
// service (see CBRGUI::OnActIndexMgr).
#pragma once

#include <QDialog>
#include <QMap>
#include <QMargins>
#include <QString>
#include <QStringList>

class IPrompts;
class QPushButton;
class QTreeWidget;

class CExtMgr : public QDialog {
    Q_OBJECT
public:
    // changed is set to false now and to true by OK when extensions were
    // stored. prompts answers the dialog's questions (the user's by default)
    // and must outlive the dialog.
    // serviceIdle: the service runs with every queue empty, so no file of
    // any type waits; a type still stored as pending then has none (the
    // enumeration writes no state for a type it found no file of) and is
    // shown as finished.
    CExtMgr(QWidget* parent, bool* changed, IPrompts* prompts = nullptr, bool serviceIdle = false);

    // Reads the stored extensions into knownExtensions and the list.
    void populate();

    QTreeWidget* list() const { return extensionList; }
    QPushButton* addButton() const { return addButton_; }
    QPushButton* okButton() const { return okButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    const QStringList& known() const { return knownExtensions; }
    const QStringList& pending() const { return pendingExtensions; }

private Q_SLOTS:
    void OnAdd();
    void OnOK();
    void OnCancel();

private:
    // Widens the dialog when its columns need more than its width.
    void fitWidthToColumns(const QMargins& margins);

    bool* changedFlag;
    QStringList knownExtensions;
    QStringList pendingExtensions;
    QTreeWidget* extensionList;
    QMap<int, QString> statusNames;

    IPrompts* prompts_;
    bool serviceIdle_;
    QPushButton* addButton_;
    QPushButton* okButton_;
    QPushButton* cancelButton_;
};
