// The search window's main window. Its construction is the program's whole
// start-up: widgets, menus and connections, the settings store, the drive and
// file-type choosers, the indexing service (installed or started when
// needed) and the search manager, which loads the index databases behind a
// busy spinner. Afterwards it turns the query, drive and type into searches,
// clears shown results when they change, shows the current result's path in
// the status bar and its matching passage as a tooltip, and runs the menu
// actions. GUI thread only.
#pragma once

#include "window/IServiceControl.h"
#include "window/WindowSeams.h"

#include <QMainWindow>
#include <QString>
#include <memory>

class CMsgLoop;
class CSearchMgr;
class CTreeWidget;
class CWaitingSpinnerWidget;
class IPrompts;
class IServiceControl;
class QAction;
class QComboBox;
class QLabel;
class QTimer;
class StatusLines;
class QPushButton;
class QTreeWidgetItem;

class CBRGUI : public QMainWindow {
    Q_OBJECT
public:
    explicit CBRGUI(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    CBRGUI(const WindowSeams& seams, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~CBRGUI() override;

    // The history cap of the query box.
    static constexpr int kMaxHistory = 10;

    // Read access for tests and the actions.
    CWaitingSpinnerWidget* waitingSpinner() const { return spinner; }
    CSearchMgr* searchManager() const { return searchMgr; }
    CMsgLoop* relay() const { return msgLoop; }
    QComboBox* queryBox() const { return queryCombo; }
    QComboBox* driveBox() const { return driveCombo; }
    QComboBox* typeBox() const { return typeCombo; }
    QPushButton* searchButton() const { return goButton; }
    CTreeWidget* results() const { return resultList; }
    // The result of the start-up: the service is installed and the search
    // manager was started.
    bool engineStarted() const { return engineStarted_; }

    // The full path of every selected row, in selection order.
    QStringList selectedPaths() const;
    // The line of the indexing service's state, and the line of why drives
    // were not loaded (what the last box at the loading's end said, as far
    // as it still holds), below the list.
    QLabel* serviceStatus() const;
    QLabel* indexReasons() const;
    // What that field says for the service manager's report and the status
    // block's state, queued files and inserted rows.
    static QString serviceStatusText(const ServiceState& service, int8_t blockState, int32_t queued,
                                     int32_t inserted);
    // The command that starts the service from a shell.
    static QString serviceStartCommand();
    // Why this user's window cannot use the installation (it is another
    // user's, or cannot be reached); empty when it can.
    static QString installationRefusal();
    // How often the field is refreshed.
    static constexpr int kServiceStatusIntervalMs = 2000;

protected:
    bool event(QEvent* e) override;

private Q_SLOTS:
    void OnSearch();
    void OnReloadExts();
    void OnComBoxChange(QString text);
    void OnSetStatus(quint32 value, quint64 generation);
    void OnSetStatusbar(QString text, quint64 generation);
    void OnTextEdited(QString qstrPattern);
    void OnItemActive(QTreeWidgetItem* current, QTreeWidgetItem* previous);
    // The loading has ended: says so when the service did not start or an
    // index did not load.
    void OnLoadingFinished();
    // Rows were loaded or ordered after the finish: the count of the listed
    // ones while some wait.
    void OnListingChanged();
    // Every 2 s: the service's state; drives whose index can load now.
    void OnServiceTick();

    void OnActNewSearch();
    void OnActExit();
    void OnActExplorer();
    void OnActCopyToFolder();
    void OnActMoveToFolder();
    void OnActIndexMgr();
    void OnActHelp();
    void OnActAbout();

private:
    bool init();
    void initUi();
    bool initEngine();
    void createMenus();
    void fillDrives();
    // The window goes on without the service: reason for the searches, text
    // for the box and the reasons line.
    void refuseInstallation(const QString& reason, const QString& text);
    void copyOrMoveSelection(int operation);
    // Stops the searches, waits, empties the list.
    void clearShownResults(unsigned long pauseMs);
    // What the loading's end has to say: a failed start of the service
    // (while it does not run) and the drives not loaded, with why.
    QString loadReasons() const;
    // Before the first search: the loading's text brought up to date.
    void refreshLoadSummary();

    CMsgLoop* msgLoop = nullptr;
    CSearchMgr* searchMgr = nullptr;
    CWaitingSpinnerWidget* spinner = nullptr;
    QComboBox* typeCombo = nullptr;
    QComboBox* driveCombo = nullptr;
    QComboBox* queryCombo = nullptr;
    QPushButton* goButton = nullptr;
    CTreeWidget* resultList = nullptr;
    QString lastType, lastDrive, lastQuery;

    StatusLines* statusLines_ = nullptr;
    // What the last look at the service found.
    quint32 serviceState_ = ServiceState::kUnknown;
    QTimer* serviceTimer_ = nullptr;
    // The current search has finished and its rows are listed.
    bool finished_ = false;
    // The finish text names the listed rows, since some hits wait.
    bool listedShown_ = false;

    WindowSeams seams_;
    std::unique_ptr<IServiceControl> ownService_;
    bool engineStarted_ = false;
};
