#include "window/CBRGUI.h"

#include "platform/ApplicationFolder.h"
#include "platform/Environment.h"
#include "platform/desktop/IDesktop.h"
#include "platform/files/IFileOperations.h"
#include "store/CConfigDB.h"
#include "store/DriveRoots.h"
#include "store/Utilities.h"
#include "support/CWaitingSpinnerWidget.h"
#include "support/sqlite/CppSQLite3Exception.h"
#include "window/CExtMgr.h"
#include "window/ColumnWidths.h"
#include "window/CFileIconHelper.h"
#include "window/CMsgLoop.h"
#include "window/CrashDumpInfo.h"
#include "window/CSearchMgr.h"
#include "window/CTreeWidget.h"
#include "window/FailureList.h"
#include "window/IPrompts.h"
#include "window/ProductInfo.h"
#include "window/QueryRefusal.h"
#include "window/SearchQuery.h"
#include "window/StatusLines.h"
#include "window/SystemServiceControl.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QBoxLayout>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFileIconProvider>
#include <QGuiApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QStatusBar>
#include <QStyledItemDelegate>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QToolTip>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <omp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* const kComboItemStyle = "QComboBox QAbstractItemView::item{height:20px;}";

constexpr int kWindowWidth = 901;
constexpr int kWindowHeight = 650;
// The choosers' widths in the Windows font.
constexpr int kTypeComboWidth = 100;
constexpr int kDriveComboWidth = 70;

bool startDetachedProcess(const QString& program, const QStringList& arguments, const QString& folder)
{
    return QProcess::startDetached(program, arguments, folder);
}

// The shell's copy or move with its progress window: a modal progress dialog
// that runs inside the call and can cancel before the next item.
bool copyOrMoveWithProgress(const QStringList& paths, const QString& folder, int operation,
                            brplatform::FileFailures* failures)
{
    QProgressDialog progress(QStringLiteral("In progress..."), QObject::tr("Cancel"), 0, paths.size());
    progress.setWindowTitle(QStringLiteral("In progress..."));
    progress.setWindowModality(Qt::ApplicationModal);
    auto step = [&progress](int index, int count, const QString& path) {
        progress.setMaximum(count);
        progress.setValue(index);
        progress.setLabelText(path);
        QCoreApplication::processEvents();
        return !progress.wasCanceled();
    };
    const bool ok = shellCopyOrMoveFiles(paths, folder, operation, step, failures);
    progress.setValue(progress.maximum());
    return ok;
}

}  // namespace

CBRGUI::CBRGUI(QWidget* parent, Qt::WindowFlags flags) : CBRGUI(WindowSeams(), parent, flags) {}

CBRGUI::CBRGUI(const WindowSeams& seams, QWidget* parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags), seams_(seams)
{
    if (!seams_.service) {
        ownService_ = std::make_unique<SystemServiceControl>(QStringLiteral("BRService"));
        seams_.service = ownService_.get();
    }
    if (!seams_.prompts)
        seams_.prompts = &widgetPrompts();
    if (!seams_.desktop)
        seams_.desktop = &brplatform::systemDesktop();
    if (!seams_.startDetached)
        seams_.startDetached = startDetachedProcess;
    if (!seams_.copyOrMove)
        seams_.copyOrMove = copyOrMoveWithProgress;
    // A desktop call whose failure shows only once it has ended (xdg-open's
    // exit code) says so through a box.
    IPrompts* prompts = seams_.prompts;
    seams_.desktop->setFailureReporter([prompts](const QString& title, const QString& text) {
        prompts->message(nullptr, QMessageBox::Warning, title, text);
    });
    spinner = nullptr;
    engineStarted_ = init();
    serviceTimer_ = new QTimer(this);
    connect(serviceTimer_, &QTimer::timeout, this, &CBRGUI::OnServiceTick);
    serviceTimer_->start(kServiceStatusIntervalMs);
    OnServiceTick();
}

CBRGUI::~CBRGUI()
{
    // The manager's threads emit through msgLoop, a child of this window:
    // they are stopped and joined before the children go. The loading
    // thread may still fill the drive map (the window can be closed while
    // it waits), so the manager ends it before it stops the searches.
    delete searchMgr;
    searchMgr = nullptr;
    seams_.desktop->setFailureReporter(nullptr);
}

bool CBRGUI::init()
{
    const int processors = omp_get_num_procs();
    if (processors > 2) {
        omp_set_num_threads(processors);
        omp_set_dynamic(1);
    }
    CFileIconHelper::useFallbackIconTheme();
    initUi();
    return initEngine();
}

void CBRGUI::initUi()
{
    resize(kWindowWidth, kWindowHeight);
    setWindowTitle(tr("%1 %2 %3").arg(brwindow::kProductName, brwindow::kShortVersion, brwindow::kEdition));
    createMenus();

    queryCombo = new QComboBox;
    queryCombo->setFixedHeight(22);
    queryCombo->setEditable(true);
    queryCombo->setMaxCount(kMaxHistory);
    queryCombo->setDuplicatesEnabled(true);
    // History entries come only from OnSearch.
    queryCombo->setInsertPolicy(QComboBox::NoInsert);
    queryCombo->lineEdit()->setPlaceholderText(tr("Input any text you like, then press enter."));

    // Their widths follow their entries (fillDrives, OnReloadExts).
    typeCombo = new QComboBox;
    typeCombo->setFixedHeight(22);
    typeCombo->setFixedWidth(kTypeComboWidth);
    driveCombo = new QComboBox;
    driveCombo->setFixedHeight(22);
    driveCombo->setFixedWidth(kDriveComboWidth);
    for (QComboBox* box : {queryCombo, driveCombo, typeCombo}) {
        box->setItemDelegate(new QStyledItemDelegate(box));
        box->setStyleSheet(QString::fromLatin1(kComboItemStyle));
    }

    goButton = new QPushButton(QIcon(QStringLiteral(":/ICO/Resources/find_48.png")), tr("&Go"));
    goButton->setFixedHeight(22);
    goButton->setFixedWidth(100);

    auto* top = new QHBoxLayout;
    top->setSpacing(5);
    top->setContentsMargins(2, 2, 2, 2);
    top->addWidget(queryCombo, 1);
    top->addWidget(driveCombo);
    top->addWidget(typeCombo);
    top->addSpacing(10);
    top->addWidget(goButton);

    resultList = new CTreeWidget;
    resultList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    resultList->setHeaderLabels({tr("Name"), tr("Path"), tr("Type"), tr("Modified"), tr("Size")});
    resultList->headerItem()->setTextAlignment(4, Qt::AlignRight | Qt::AlignVCenter);
    // Typical cells: a 30-character name of wide letters with its icon, a
    // long type name, a full time and a size.
    brwindow::fitColumns(resultList, {{120, QStringLiteral("Holiday Photos Album March.pdf"), true},
                                      {280, QString(), false},
                                      {140, QStringLiteral("PowerPoint 2007 presentation"), false},
                                      {140, QStringLiteral("2019/12/28  23:58:58"), false},
                                      {100, QStringLiteral("1023.99 KB"), false}});

    auto* layout = new QVBoxLayout;
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(top);
    layout->addWidget(resultList);
    statusLines_ = new StatusLines;
    layout->addWidget(statusLines_);
    auto* central = new QWidget;
    central->setLayout(layout);
    setCentralWidget(central);
    // The columns follow the font, and so does the window's first width: it
    // shows every column, as far as the screen has room.
    const int columns = resultList->header()->length() + 2 * resultList->frameWidth() +
                        resultList->verticalScrollBar()->sizeHint().width();
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int room = screen ? screen->availableGeometry().width() : 0;
    resize(std::max(kWindowWidth, std::min(columns, room)), kWindowHeight);

    statusBar()->showMessage(tr("Loading index data."));
    // A status longer than the bar is cut at its end: the whole text is
    // there when the mouse rests on it.
    connect(statusBar(), &QStatusBar::messageChanged, statusBar(), &QWidget::setToolTip);

    msgLoop = new CMsgLoop(this);
    searchMgr = seams_.kernelObjects ? new CSearchMgr(msgLoop, *seams_.kernelObjects) : new CSearchMgr(msgLoop);
    resultList->setSearchMgr(searchMgr);
    resultList->setDesktop(seams_.desktop);

    CTreeWidget* list = resultList;
    connect(msgLoop, &CMsgLoop::msgInsertItems, list, &CTreeWidget::OnAddHits);
    connect(msgLoop, &CMsgLoop::msgSetStatus, this, &CBRGUI::OnSetStatus);
    connect(msgLoop, &CMsgLoop::msgSetStatusbar, this, &CBRGUI::OnSetStatusbar);
    // The window only reads the index: a damaged one is the service's to
    // check and build again (command 2).
    connect(msgLoop, &CMsgLoop::msgIndexDamaged, this, [this](QChar, qint32) {
        if (seams_.service->isRunning())
            seams_.service->sendCommand(2);
    }, Qt::QueuedConnection);
    connect(queryCombo->lineEdit(), &QLineEdit::textChanged, this, &CBRGUI::OnTextEdited);
    // The chooser's text is taken when it changes: by the time the queued
    // call runs, a refill may have changed the chooser again.
    for (QComboBox* box : {typeCombo, driveCombo}) {
        connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this, box](int index) {
            const QString text = box->itemText(index);
            QMetaObject::invokeMethod(this, "OnComBoxChange", Qt::QueuedConnection, Q_ARG(QString, text));
        });
    }
    connect(goButton, &QPushButton::clicked, this, &CBRGUI::OnSearch, Qt::QueuedConnection);
    connect(resultList, &QTreeWidget::currentItemChanged, this, &CBRGUI::OnItemActive);
    connect(resultList, &CTreeWidget::msgListingChanged, this, &CBRGUI::OnListingChanged);
    for (int key : {int(Qt::Key_Enter), int(Qt::Key_Return)}) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        shortcut->setAutoRepeat(false);
        connect(shortcut, &QShortcut::activated, this, &CBRGUI::OnSearch, Qt::QueuedConnection);
    }
}

void CBRGUI::createMenus()
{
    struct Entry {
        QMenu* menu;
        QString text;
        QKeySequence shortcut;
        QString tip;
        void (CBRGUI::*slot)();
    };
    QMenu* file = new QMenu(tr("File(&F)"), this);
    QMenu* edit = new QMenu(tr("Edit(&E)"), this);
    QMenu* tool = new QMenu(tr("Tool(&T)"), this);
    QMenu* help = new QMenu(tr("Help(&H)"), this);
    const Entry entries[] = {
        {file, tr("New Search"), QKeySequence::New, tr("Open a new search window."), &CBRGUI::OnActNewSearch},
        {file, QString(), QKeySequence(), QString(), nullptr},
        {file, tr("Exit"), QKeySequence::Quit, tr("Exit the application"), &CBRGUI::OnActExit},
        {edit, tr("Locate"), QKeySequence(tr("Ctrl+E")), tr("Locate current file in the file manager."),
         &CBRGUI::OnActExplorer},
        {edit, tr("Copy To"), QKeySequence::Copy,
         tr("Copy the current selected file(s) to a folder. Current list will not change until you do a new "
            "search."),
         &CBRGUI::OnActCopyToFolder},
        {edit, tr("Move To"), QKeySequence(tr("Ctrl+M")),
         tr("Move the current selected file(s) to a folder. Current list will not change until you do a new "
            "search."),
         &CBRGUI::OnActMoveToFolder},
        {tool, tr("Index Manager"), QKeySequence(tr("Ctrl+I")), tr("Create new index by file extension."),
         &CBRGUI::OnActIndexMgr},
        {help, tr("Support"), QKeySequence::HelpContents, tr("Show support."), &CBRGUI::OnActHelp},
        {help, tr("About"), QKeySequence(), tr("Show about."), &CBRGUI::OnActAbout},
    };
    for (const Entry& e : entries) {
        if (!e.slot) {
            e.menu->addSeparator();
            continue;
        }
        auto* action = new QAction(e.text, this);
        if (!e.shortcut.isEmpty())
            action->setShortcut(e.shortcut);
        action->setStatusTip(e.tip);
        connect(action, &QAction::triggered, this, e.slot);
        e.menu->addAction(action);
    }
    for (QMenu* menu : {file, edit, tool, help})
        menuBar()->addMenu(menu);
}

bool CBRGUI::initEngine()
{
    initConfigStore();
    fillDrives();
    OnReloadExts();

    IServiceControl& service = *seams_.service;
    const QString refusal = installationRefusal();
    if (!refusal.isEmpty()) {
        QString bare = refusal;
        bare.chop(1);  // its period: it stands inside the search texts' sentence
        refuseInstallation(bare.left(1).toLower() + bare.mid(1), refusal);
        return false;
    }
    QString why;
    if (!service.isInstalled())
        service.install(brplatform::applicationFolder() + QStringLiteral("/BRService"), &why);
    if (!service.isInstalled()) {
        if (why.isEmpty())
            why = tr("the service manager does not list it after the installation");
        // The reason goes inside the search texts' own sentence.
        QString bare = why;
        while (bare.endsWith(QLatin1Char('.')))
            bare.chop(1);
        refuseInstallation(tr("the indexing service is not installed: %1").arg(bare),
                           tr("The indexing service could not be installed: %1").arg(why));
        return false;
    }
    if (!service.isRunning())
        service.start();

    // The spinner covers the search controls only: a modal spinner would
    // also keep the window's close button and the Exit action (Ctrl+Q) from
    // working for as long as the service takes to start.
    QWidget* controls = centralWidget();
    // The controls get their size now, so that the spinner can centre on them.
    layout()->activate();
    spinner = new CWaitingSpinnerWidget(Qt::NonModal, controls, true, true);
    spinner->setRoundness(70.0);
    spinner->setMinimumTrailOpacity(15.0);
    spinner->setTrailFadePercentage(70.0);
    spinner->setNumberOfLines(12);
    spinner->setLineLength(10);
    spinner->setLineWidth(5);
    spinner->setInnerRadius(10);
    spinner->setRevolutionsPerSecond(1);
    spinner->setColor(QColor(81, 4, 71));
    connect(searchMgr, &QThread::finished, spinner, &CWaitingSpinnerWidget::stop, Qt::UniqueConnection);
    connect(searchMgr, &QThread::finished, this, &CBRGUI::OnLoadingFinished, Qt::UniqueConnection);
    spinner->start();
    searchMgr->setServiceProbe([&service] { return service.status(); });
    if (seams_.startLimitMs > 0)
        searchMgr->setStartLimit(seams_.startLimitMs);
    searchMgr->startLoading();
    return true;
}

QString CBRGUI::installationRefusal()
{
    // One installation serves one user: its folder, settings and indexes
    // are that user's alone (or shared with a group for reading), and a
    // window of anyone else can only fail on them; reinstalling would not
    // help.
    const QString folder = brplatform::applicationFolder();
    struct stat st;
    if (::stat(QFile::encodeName(folder).constData(), &st) != 0)
        return tr("The installation folder %1 cannot be reached (%2).")
            .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    if (st.st_uid == ::geteuid() || ::access(QFile::encodeName(folder).constData(), R_OK | X_OK) == 0)
        return QString();
    const struct passwd* owner = ::getpwuid(st.st_uid);
    const QString name = owner ? QString::fromLocal8Bit(owner->pw_name) : QString::number(st.st_uid);
    return tr("The installation in %1 belongs to user %2; only that user can search it.").arg(folder, name);
}

void CBRGUI::refuseInstallation(const QString& reason, const QString& text)
{
    searchMgr->setNotLoadedReason(reason);
    // Nothing loads from here on: "Loading index data." would stand for ever.
    statusBar()->showMessage(searchMgr->loadSummary());
    statusLines_->setReasons(text);
    seams_.prompts->message(nullptr, QMessageBox::Warning, QStringLiteral("Error"), text);
}

void CBRGUI::fillDrives()
{
    QFileIconProvider icons;
    driveCombo->addItem(icons.icon(QFileIconProvider::Computer), QStringLiteral(" *"));
    const QIcon driveIcon = icons.icon(QFileIconProvider::Drive);
    const brplatform::DriveList drives = loadDriveList(false);
    for (const brplatform::DriveInfo& drive : drives.drives()) {
        // Removable drives are not listed, as on a machine whose removable
        // media come and go.
        if (!drive.readable || !drive.fixed)
            continue;
        // The letter first: a search takes its drive from the first
        // character of this text.
        driveCombo->addItem(driveIcon, QStringLiteral(" %1: %2").arg(drive.letter).arg(drive.root));
    }
    brwindow::fitComboWidth(driveCombo, kDriveComboWidth);
    QAbstractItemView* list = driveCombo->view();
    list->setMinimumWidth(list->sizeHintForColumn(0) + list->verticalScrollBar()->sizeHint().width());
}

void CBRGUI::OnReloadExts()
{
    typeCombo->clear();
    typeCombo->addItem(fileIcons->iconOfExt(QStringLiteral("*")), QStringLiteral(" *.*"));
    QStringList exts;
    try {
        indexStatExtensions(exts);
    } catch (const CppSQLite3Exception& e) {
        // What was read is listed; searching all types still works.
        qWarning("The file types could not be read: %s", e.errorMessage());
    }
    for (const QString& ext : qAsConst(exts))
        typeCombo->addItem(fileIcons->iconOfExt(ext), QStringLiteral(" *%1").arg(ext));
    typeCombo->addItem(tr("  Add New"));
    brwindow::fitComboWidth(typeCombo, kTypeComboWidth);
}

void CBRGUI::clearShownResults(unsigned long pauseMs)
{
    searchMgr->stopAll();
    // The stopped threads reach their next row within this pause.
    QThread::msleep(pauseMs);
    resultList->clearResults();
    finished_ = false;
    listedShown_ = false;
}

void CBRGUI::OnSearch()
{
    // The Enter shortcuts belong to the window, which stays enabled while
    // the databases load; the drive map is not ready before the end.
    if (spinner && spinner->isSpinning())
        return;
    goButton->setFocus();
    const QString type = typeCombo->currentText().simplified();
    const QString drive = driveCombo->currentText().simplified();
    QString query = queryCombo->lineEdit()->text().simplified();
    const int rows = resultList->topLevelItemCount();

    if (query.length() < 2) {
        clearShownResults(500);
        seams_.prompts->message(nullptr, QMessageBox::Information, QStringLiteral("Notice"),
                                tr("Please input at least 2 letters."));
        return;
    }

    static const QRegularExpression special(QStringLiteral("[*()\"'/]{1,}"));
    static const QRegularExpression spaces(QStringLiteral("\\s{2,}"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    const bool hasSpecial = query.contains(special);
    QString cleaned = query;
    if (hasSpecial)
        cleaned.replace(special, QStringLiteral(" "));
    cleaned.replace(spaces, QStringLiteral(" "));
    cleaned = cleaned.simplified();
    // What FTS would read as syntax ("x:", "^x") searches the word itself.
    const QString words = brwindow::stripTermMarks(cleaned);

    const QString refusal = brwindow::queryRefusal(query, words);
    if (!refusal.isEmpty()) {
        clearShownResults(500);
        statusBar()->showMessage(refusal);
        seams_.prompts->message(nullptr, QMessageBox::Information, QStringLiteral("Notice"), refusal);
        return;
    }

    if (hasSpecial) {
        seams_.prompts->message(
            nullptr, QMessageBox::Information, QStringLiteral("Notice"),
            tr("Some special characters('*','(',')','\"',''','/') will be replaced with spaces(' ')."));
        queryCombo->lineEdit()->setText(cleaned);
    }
    query = words;

    if (rows == 0 || query != lastQuery || type != lastType || drive != lastDrive) {
        clearShownResults(100);
        // A drive whose folder, index or commit stood in the way at the last
        // look is searched as soon as it can be.
        if (searchMgr->isFinished() && engineStarted_ && !searchMgr->loadFailures().isEmpty() &&
            searchMgr->retryFailedDrives())
            statusLines_->setReasons(loadReasons());
        const QString ext = type.mid(type.lastIndexOf(QLatin1Char('.')) + 1);
        searchMgr->startSearch(query, drive, ext);
        lastType = type;
        lastDrive = drive;
        lastQuery = query;
        // A full history keeps its first ten entries.
        if (queryCombo->count() < kMaxHistory)
            queryCombo->addItem(query);
    }
}

void CBRGUI::OnComBoxChange(QString text)
{
    if (text == tr("  Add New")) {
        typeCombo->setCurrentIndex(0);
        OnActIndexMgr();
    } else if (resultList->topLevelItemCount() > 0) {
        clearShownResults(500);
        statusBar()->clearMessage();
    }
}

void CBRGUI::OnSetStatus(quint32 value, quint64 generation)
{
    // The finish of a search that ended just before a newer one began may
    // still have been queued: it would flush and sort the newer search's
    // list while that search is running.
    if (value != 0 || !msgLoop->isCurrent(generation))
        return;
    finished_ = true;
    resultList->finishListing();
}

void CBRGUI::OnListingChanged()
{
    if (!finished_)
        return;
    const int deferred = resultList->deferredCount();
    if (deferred == 0 && !listedShown_)
        return;  // the finish text stands as the search gave it
    listedShown_ = deferred > 0;
    statusBar()->showMessage(
        CSearchMgr::finishText(searchMgr->lastFinish(), deferred > 0 ? resultList->topLevelItemCount() : -1));
}

QString CBRGUI::serviceStartCommand()
{
    // The stand-in service manager's own tool, beside the window as the
    // installation puts it; its state folder when this one is not the
    // user's default.
    QString scmctl = brplatform::applicationFolder() + QStringLiteral("/scmctl");
    if (!QFileInfo(scmctl).isExecutable())
        scmctl = QStringLiteral("scmctl");
    const std::string root = brenv::scmRoot();
    const bool ownRoot = root != brenv::defaultScmRoot(::geteuid(), brenv::homeOf(::geteuid()));
    return (ownRoot ? QStringLiteral("BR_SCM_ROOT=%1 ").arg(QString::fromStdString(root)) : QString()) + scmctl +
           QStringLiteral(" start BRService");
}

QString CBRGUI::serviceStatusText(const ServiceState& service, int8_t blockState, int32_t queued, int32_t inserted)
{
    const QString notKept = tr("; the index is not kept up to date.");
    switch (service.state) {
    case ServiceState::kRunning:
        // The block keeps the last state a stopped service wrote, so it is
        // read only while the service runs.
        if (blockState == 4)
            return tr("Indexing: %1 files queued, %2 rows inserted.").arg(queued).arg(inserted);
        if (blockState == 3)
            return QString();
        return tr("The indexing service is starting.");
    case ServiceState::kStopped: {
        QString stopped;
        if (service.exitCode == 0)
            stopped = tr("The indexing service is stopped");
        else if (service.crashSignal != 0)
            stopped = tr("The indexing service crashed with %1; its crash dump is %2")
                          .arg(signalText(service.crashSignal), service.crashDump);
        else if (service.killSignal != 0)
            stopped = tr("The indexing service was killed by %1").arg(signalText(service.killSignal));
        else if (service.exitStatus >= 0)
            stopped = tr("The indexing service ended with exit status %1").arg(service.exitStatus);
        else
            stopped = tr("The indexing service stopped with %1").arg(service.endText());
        // The service's own words say what the code cannot.
        if (service.crashSignal == 0 && !service.serviceLine.isEmpty())
            stopped += QStringLiteral(": ") + service.serviceLine;
        return stopped + notKept + tr(" Start it with: %1").arg(serviceStartCommand());
    }
    case ServiceState::kStartPending:
        return tr("The indexing service is starting.");
    case ServiceState::kStopPending:
        return tr("The indexing service is stopping.");
    case ServiceState::kPaused:
        return tr("The indexing service is paused") + notKept;
    case ServiceState::kUnknown:
        return tr("The state of the indexing service is unknown.");
    default:
        return tr("The indexing service is %1.").arg(ServiceState::stateName(service.state));
    }
}

void CBRGUI::OnServiceTick()
{
    const ServiceState state = seams_.service->status();
    serviceState_ = state.state;
    searchMgr->setServiceRunning(state.state != ServiceState::kStopped);
    statusLines_->setService(serviceStatusText(state, searchMgr->serviceBlockState(), searchMgr->queuedFiles(),
                                               searchMgr->insertedRows()));
    if (!searchMgr->isFinished() || !engineStarted_)
        return;
    // A drive with no index yet, or one the service has yet to roll back,
    // is loaded once it can be.
    if (state.state == ServiceState::kRunning && !searchMgr->loadFailures().isEmpty() &&
        searchMgr->retryFailedDrives() && lastQuery.isEmpty())
        statusBar()->showMessage(searchMgr->loadSummary());
    statusLines_->setReasons(loadReasons());
    refreshLoadSummary();
}

void CBRGUI::refreshLoadSummary()
{
    if (!searchMgr->isFinished() || !lastQuery.isEmpty())
        return;
    // The loading's text says whether indexing still goes on; while it
    // stands, it follows the service both ways: it never warns of
    // incomplete results once indexing has ended, and warns again as soon
    // as indexing starts anew (an idle moment between two batches is no end).
    const QString busy = searchMgr->loadSummary(4);  // the state of a service that indexes
    const QString idle = searchMgr->loadSummary(3);
    const QString summary = searchMgr->loadSummary();
    const QString shown = statusBar()->currentMessage();
    if ((shown == busy || shown == idle) && summary != shown)
        statusBar()->showMessage(summary);
}

void CBRGUI::OnSetStatusbar(QString text, quint64 generation)
{
    if (!msgLoop->isCurrent(generation))
        return;
    statusBar()->showMessage(text);
}

void CBRGUI::OnTextEdited(QString)
{
    if (resultList->topLevelItemCount() > 0) {
        clearShownResults(500);
        statusBar()->clearMessage();
    }
}

QString CBRGUI::loadReasons() const
{
    QStringList parts;
    const CSearchMgr::StartFailure failure = searchMgr->startFailure();
    // Once the service runs, its failed start is history.
    if (failure != CSearchMgr::NoFailure && serviceState_ != ServiceState::kRunning) {
        const ServiceState state = searchMgr->failedState();
        QString exit = state.endText();
        if (state.killSignal == 0 && state.exitStatus < 0) {
            exit = QStringLiteral("exit code: %1").arg(state.exitCode);
            if (!state.exitText.isEmpty())
                exit += QStringLiteral(" (%1)").arg(state.exitText);
        }
        const QString why = failure == CSearchMgr::StartTimedOut
                                ? tr("The indexing service did not start within %1 seconds.")
                                      .arg((searchMgr->startLimit() + 999) / 1000)
                                : tr("The indexing service did not start.");
        QString said;
        if (!state.serviceLine.isEmpty())
            said = tr(" The service said: %1%2")
                       .arg(state.serviceLine, state.serviceLine.endsWith(QLatin1Char('.')) ? QString() : QStringLiteral("."));
        parts << tr("%1 Service state: %2, %3.%4 Searches cover the index databases "
                    "that already exist.")
                     .arg(why, ServiceState::stateName(state.state), exit, said);
    }
    if (!searchMgr->loadFailures().isEmpty())
        parts << searchMgr->loadSummary();
    return parts.join(QLatin1String("\n\n"));
}

void CBRGUI::OnLoadingFinished()
{
    const QString reasons = loadReasons();
    statusLines_->setReasons(reasons);
    if (reasons.isEmpty())
        return;
    // Once in a box too: a drive left out of every search is easy to miss
    // in the status bar.
    const QString title = searchMgr->startFailure() != CSearchMgr::NoFailure ? QStringLiteral("Error")
                                                                             : QStringLiteral("Index Not Loaded");
    seams_.prompts->message(nullptr, QMessageBox::Warning, title, reasons);
}

void CBRGUI::OnItemActive(QTreeWidgetItem* current, QTreeWidgetItem*)
{
    if (current)
        statusBar()->showMessage(CTreeWidget::rowFullPath(current));
}

bool CBRGUI::event(QEvent* e)
{
    if (e->type() == QEvent::ToolTip && resultList) {
        const auto* help = static_cast<QHelpEvent*>(e);
        QWidget* viewport = resultList->viewport();
        const QPoint at = viewport->mapFromGlobal(help->globalPos());
        QTreeWidgetItem* item = viewport->rect().contains(at) ? resultList->itemAt(at) : nullptr;
        if (item) {
            const qint64 crc = item->data(0, CTreeWidget::kCrcRole).toLongLong();
            QString snippet;
            searchMgr->snippetOf(crc, lastQuery, snippet);
            QTextDocument document;
            document.setHtml(snippet);
            QToolTip::showText(help->globalPos(), document.toHtml());
        }
    }
    return QMainWindow::event(e);
}

QLabel* CBRGUI::serviceStatus() const { return statusLines_->service(); }

QLabel* CBRGUI::indexReasons() const { return statusLines_->reasons(); }

QStringList CBRGUI::selectedPaths() const
{
    QStringList paths;
    for (const QTreeWidgetItem* item : resultList->selectedItems())
        paths.append(CTreeWidget::rowFullPath(item));
    return paths;
}

void CBRGUI::OnActNewSearch()
{
    // A second, independent window process in the same working folder.
    seams_.startDetached(QCoreApplication::applicationFilePath(), QStringList(), QDir::currentPath());
}

void CBRGUI::OnActExit()
{
    close();
}

void CBRGUI::OnActExplorer()
{
    const QStringList selected = selectedPaths();
    if (selected.isEmpty())
        return;
    QList<Failure> gone;
    const QStringList paths = presentPaths(selected, &gone);
    if (!gone.isEmpty())
        seams_.prompts->message(nullptr, QMessageBox::Warning, QStringLiteral("Locate File"),
                                failureListText(tr("could not be located"), gone));
    if (paths.isEmpty())
        return;
    // The file manager shows the files of one folder in one window, so the
    // question comes when more than 10 windows would open.
    const QList<QStringList> folders = brplatform::filesByFolder(paths);
    if (folders.size() > 10) {
        const QMessageBox::StandardButton answer = seams_.prompts->message(
            nullptr, QMessageBox::Warning, QStringLiteral("Locate File"),
            tr("You selected more than 10 files, will open more than 10 explorer windows. Are you sure to "
               "explorer them?"),
            Qt::PlainText, QMessageBox::Yes | QMessageBox::No, QMessageBox::No, QMessageBox::No);
        if (answer != QMessageBox::Yes)
            return;
    }
    for (const QStringList& files : folders)
        seams_.desktop->showInFileManager(files);
}

void CBRGUI::copyOrMoveSelection(int operation)
{
    const QStringList selected = selectedPaths();
    if (selected.isEmpty())
        return;
    // The rows of files moved or deleted since the search stay listed: the
    // copy would skip them without a word.
    QList<Failure> failures;
    const QStringList paths = presentPaths(selected, &failures);
    const bool copy = operation == brplatform::FO_COPY;
    QString folder;
    if (!paths.isEmpty()) {
        folder = seams_.prompts->existingDirectory(this, tr("Copy To Folder"), QStringLiteral("/"),
                                                   QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
        if (folder.isEmpty())
            return;
        QList<Failure> copyFailures;
        seams_.copyOrMove(paths, folder, operation, &copyFailures);
        failures += copyFailures;
    }
    if (failures.isEmpty())
        return;
    QString what;
    if (folder.isEmpty())
        what = copy ? tr("could not be copied") : tr("could not be moved");
    else
        what = (copy ? tr("could not be copied to %1") : tr("could not be moved to %1")).arg(folder);
    seams_.prompts->message(nullptr, QMessageBox::Warning, copy ? tr("Copy To") : tr("Move To"),
                            failureListText(what, failures));
}

void CBRGUI::OnActCopyToFolder()
{
    copyOrMoveSelection(brplatform::FO_COPY);
}

void CBRGUI::OnActMoveToFolder()
{
    copyOrMoveSelection(brplatform::FO_MOVE);
}

void CBRGUI::OnActIndexMgr()
{
    bool changed = false;
    {
        const bool idle = searchMgr->serviceBlockState() == 3 && seams_.service->isRunning();
        CExtMgr dialog(this, &changed, seams_.prompts, idle);
        seams_.prompts->runDialog(dialog);
    }
    if (!changed)
        return;
    OnReloadExts();
    IServiceControl& service = *seams_.service;
    if (service.isRunning())
        service.sendCommand(1);
    else
        service.start();
}

void CBRGUI::OnActHelp()
{
    seams_.desktop->openUrl(QUrl(brwindow::kSupportUrl));
}

void CBRGUI::OnActAbout()
{
    const QString text =
        QStringLiteral(
            "<h1>Brisel Searcher</h1>"
            "<p>Version %1 %2</p>"
            "<p>Copyright &copy; the Brisel Searcher developers. This program comes with no warranty.</p>"
            "<p>Website: <a href=\"%3\">%3</a></p>"
            "<p>Support: <a href=\"%4\">%4</a></p>"
            "<hr/>"
            "<p>&nbsp;&nbsp;Brisel Searcher is a powerful Full-Text Search Engine. It has a powerful file "
            "parsing engine built in, it extract the text of commonly used documents without installing any "
            "other software, combine the built-in high-speed indexing system to store the metadata of the "
            "text. You can quickly find any text that exists on your computer by Brisel Searcher.<br/>"
            "Brisel Searcher supports the following document formats:</p>"
            "<ul style=\"list-style-type:disc\">"
            "<li>Plain text formats (txt, cpp, py, java, html, etc.)</li>"
            "<li>Microsoft Outlook (eml)</li>"
            "<li>Microsoft Word (doc, docx)</li>"
            "<li>Microsoft Excel (xls, xlsx)</li>"
            "<li>Microsoft PowerPoint (ppt, pptx)</li>"
            "<li>Portable Document Format (pdf) (beta)</li>"
            "</ul>"
            "<p>To support more document formats, please let me know in the community.</p>"
            "<p><br/></p>")
            .arg(brwindow::kFullVersion)
            .arg(brwindow::kEdition)
            .arg(brwindow::kWebsiteUrl.toHtmlEscaped())
            .arg(brwindow::kCommunityUrl.toHtmlEscaped());
    seams_.prompts->message(nullptr, QMessageBox::NoIcon, QString(), text, Qt::RichText);
}
