#include "service/CIndexService.h"

#include "service/ServiceController.h"
#include "store/CMemeryShare.h"

#include <QtDebug>

namespace {

// Command 1 (control code 129): reload the indexed extensions.
constexpr int kReloadConfigCommand = 1;
// Command 2 (control code 130): a search met a damaged index; the service,
// which alone writes the index, checks it and rebuilds what is damaged.
constexpr int kCheckIndexCommand = 2;

}  // namespace

CIndexService::CIndexService(QCoreApplication* app, int argc, char** argv)
    : Service<QCoreApplication>(argc, argv, QStringLiteral("BRService"))
{
    Q_UNUSED(app);
    setStartupType(ServiceController::AutoStartup);
    setServiceFlags(NeedsStopOnShutdown);
    setDisplayName(QStringLiteral("Brisel Searcher Indexing Service"));
    setServiceDescription(QStringLiteral(
        "Brisel Searcher Full-Text Indexing Engine, which enumerates and monitors the contents "
        "of supporting files and indexes them for quick searching."));
}

CIndexService::~CIndexService() = default;

bool CIndexService::start()
{
    // A window reads this block to learn how indexing goes: a block of
    // another user's under our name would show it someone else's numbers
    // for ever. The writer replaces one that is not ours; when it cannot,
    // the service ends here rather than index unseen.
    statusBlock_.reset(new CMemeryShare(CMemeryShare::Writer));
    if (!statusBlock_->data()) {
        qWarning("BRService: cannot publish the indexing status: %s",
                 qPrintable(statusBlock_->failure()));
        QCoreApplication::exit(-4);
        return false;
    }
    indexMgr.startIndexing();
    return true;
}

void CIndexService::stop() { indexMgr.stopIndexing(); }

void CIndexService::processCommand(int code)
{
    if (code == kReloadConfigCommand) {
        qDebug("Get cmd BR_SERVICE_RELOAD_CONFIG");
        indexMgr.reloadConfig();
    } else if (code == kCheckIndexCommand) {
        indexMgr.checkIndexes();
    }
}

void CIndexService::createApplication(int& argc, char** argv)
{
    Q_UNUSED(argc);
    Q_UNUSED(argv);
}

int CIndexService::executeApplication() { return QCoreApplication::exec(); }
