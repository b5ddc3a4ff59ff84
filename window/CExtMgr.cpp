#include "window/CExtMgr.h"

#include "store/CConfigDB.h"
#include "store/CDocFile.h"
#include "store/Utilities.h"
#include "support/Limits.h"
#include "support/sqlite/CppSQLite3Exception.h"
#include "window/CFileIconHelper.h"
#include "window/ColumnWidths.h"
#include "window/IPrompts.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEventLoop>
#include <QFileInfo>
#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QScrollBar>
#include <QPushButton>
#include <QThread>
#include <QTreeWidget>
#include <algorithm>

namespace {

// IndexStat states.
constexpr int kStatPending = 1;
constexpr int kStatFinish = 3;

// Whether the service would get text from the sample: office and PDF files
// through the extraction entry, others through the plain-text probe.
bool sampleGivesText(CDocFile& sample)
{
    return sample.isDocType() ? sample.parse() : sample.isPlainTextFile();
}

// Runs the probe on a thread of its own, so that a large office sample does
// not freeze the window; the dialog takes no input meanwhile and shows the
// busy cursor.
bool probeSample(QWidget* dialog, CDocFile& sample)
{
    bool gotText = false;
    QThread* worker = QThread::create([&sample, &gotText] { gotText = sampleGivesText(sample); });
    QEventLoop loop;
    QObject::connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
    dialog->setEnabled(false);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    worker->start();
    if (!worker->isFinished())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    worker->wait();
    QApplication::restoreOverrideCursor();
    dialog->setEnabled(true);
    delete worker;
    return gotText;
}

}  // namespace

CExtMgr::CExtMgr(QWidget* parent, bool* changed, IPrompts* prompts, bool serviceIdle)
    : QDialog(parent), changedFlag(changed), prompts_(prompts ? prompts : &widgetPrompts()), serviceIdle_(serviceIdle)
{
    *changedFlag = false;
    statusNames.insert(0, QStringLiteral("Unknown"));
    statusNames.insert(1, QStringLiteral("Pending"));
    statusNames.insert(2, QStringLiteral("Current"));
    statusNames.insert(3, QStringLiteral("Finish"));

    setWindowTitle(tr("File Index Manager"));
    setFixedSize(500, 380);

    auto* top = new QHBoxLayout;
    addButton_ = new QPushButton(tr("&Add"));
    top->addStretch();
    top->addWidget(addButton_);

    extensionList = new QTreeWidget;
    extensionList->setHeaderLabels({QStringLiteral("Extension"), QStringLiteral("Type"),
                                    QStringLiteral("Status"), QStringLiteral("Count")});
    extensionList->setIndentation(3);
    extensionList->setUniformRowHeights(true);
    populate();
    // Wide enough for the listed rows and for typical added ones in the
    // platform's font.
    brwindow::fitColumns(extensionList, {{0, QStringLiteral(".docx"), true},
                                         {0, QStringLiteral("PowerPoint 2007 presentation"), false},
                                         {0, QStringLiteral("Unknown"), false},
                                         {0, QStringLiteral("1000000"), false}});

    okButton_ = new QPushButton(tr("&OK"));
    cancelButton_ = new QPushButton(tr("&Cancel"));
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    bottom->addWidget(okButton_);
    bottom->addWidget(cancelButton_);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(extensionList);
    layout->addSpacing(10);
    layout->addWidget(line);
    layout->addSpacing(5);
    layout->addLayout(bottom);
    fitWidthToColumns(layout->contentsMargins());

    connect(okButton_, &QPushButton::clicked, this, &CExtMgr::OnOK, Qt::QueuedConnection);
    connect(addButton_, &QPushButton::clicked, this, &CExtMgr::OnAdd, Qt::QueuedConnection);
    connect(cancelButton_, &QPushButton::clicked, this, &CExtMgr::OnCancel, Qt::QueuedConnection);
}

void CExtMgr::fitWidthToColumns(const QMargins& margins)
{
    // The Count column comes last: behind long type names it would stand
    // beyond the dialog's edge, its number cut off. The dialog is widened
    // for every column, as far as the screen has room.
    const QHeaderView* header = extensionList->header();
    int columns = 0;
    for (int i = 0; i < header->count(); ++i)
        columns += header->sectionSize(i);
    const int needed = columns + 2 * extensionList->frameWidth() +
                       extensionList->verticalScrollBar()->sizeHint().width() + margins.left() + margins.right();
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int room = screen ? screen->availableGeometry().width() : needed;
    if (needed > width())
        setFixedSize(std::min(needed, room), height());
}

void CExtMgr::populate()
{
    QStringList exts;
    try {
        reloadConfig();
        indexStatExtensions(exts);
    } catch (const CppSQLite3Exception& e) {
        // A store that cannot be read shows what was read; adding and the
        // buttons keep working.
        qWarning("File Index Manager: the extension list could not be read: %s", e.errorMessage());
    }
    knownExtensions.append(exts);

    QList<QTreeWidgetItem*> rows;
    for (const QString& ext : exts) {
        auto* row = new QTreeWidgetItem;
        row->setText(0, ext);
        row->setIcon(0, fileIcons->iconOfExt(ext));
        row->setText(1, fileIcons->typeNameOfExt(ext));
        int stat = indexStatStat(ext);
        if (stat == kStatPending && serviceIdle_)
            stat = kStatFinish;
        row->setText(2, statusNames.value(stat));
        row->setText(3, QString::number(indexStatTotal(ext)));
        rows.append(row);
    }
    extensionList->addTopLevelItems(rows);
}

void CExtMgr::OnAdd()
{
    const QString path = prompts_->openFileName(this, tr("Select a file type"), QStringLiteral("/"),
                                                tr("File (*.*)"));
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    const QString suffix = info.suffix();
    const QString ext = QStringLiteral(".%1").arg(suffix);

    // The boxes are rich text (the "<br/>"); the name and the suffix come
    // from the file system and are shown as text, never as markup.
    const QString name = info.fileName().toHtmlEscaped();
    const QString escapedSuffix = suffix.toHtmlEscaped();

    if (knownExtensions.contains(ext)) {
        prompts_->message(this, QMessageBox::Information, QStringLiteral("Repeat File Type"),
                          QStringLiteral("The type '.%1' has already in the extension list. "
                                         "Please change another type.")
                              .arg(suffix),
                          Qt::PlainText);
        return;
    }

    // The service hands the reader the extension in lower case; the probe
    // must read the sample as the service will read its type.
    CDocFile sample(path, suffix.toLower(), info.lastModified().toSecsSinceEpoch());

    const uint64_t limit = brisel::limits::kMaxSampleFileBytes;
    if (uint64_t(info.size()) > limit) {
        const QString limitText = formatFileSize(limit).section(QLatin1Char(' '), 0, 0);
        prompts_->message(this, QMessageBox::Warning, QStringLiteral("Error"),
                          QStringLiteral("The file \"%1\" (.%2) size is more than %3MB, which has "
                                         "exceeded size limit. <br/>Please change a smaller one.")
                              .arg(name, escapedSuffix, limitText),
                          Qt::RichText);
        return;
    }

    if (!probeSample(this, sample)) {
        prompts_->message(this, QMessageBox::Warning, QStringLiteral("Failed To Get Text"),
                          QStringLiteral("The file \"%1\" (.%2) is not a plain text file format or "
                                         "don't support by Brisel Searcher Indexing Engine. <br/>"
                                         "Please change another one.")
                              .arg(name, escapedSuffix),
                          Qt::RichText);
        return;
    }

    auto* row = new QTreeWidgetItem;
    row->setText(0, ext);
    row->setIcon(0, fileIcons->iconOfExt(ext));
    row->setText(1, fileIcons->typeNameOfExt(ext));
    row->setText(2, QStringLiteral("New"));
    row->setText(3, QStringLiteral("..."));
    extensionList->addTopLevelItem(row);
    knownExtensions.append(ext);
    pendingExtensions.append(ext);
}

void CExtMgr::OnOK()
{
    if (!pendingExtensions.isEmpty()) {
        for (const QString& ext : qAsConst(pendingExtensions))
            addIndexStatExtension(ext);
        *changedFlag = true;
    }
    accept();
}

void CExtMgr::OnCancel()
{
    *changedFlag = false;
    reject();
}
