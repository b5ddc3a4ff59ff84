// BRService: the indexing service program. Run by the service manager it
// indexes; from a console it takes the wrapper's switches ("-h" lists them).
#include "service/CIndexService.h"
#include "service/RecoverIndexes.h"
#include "service/ServiceOutput.h"
#include "store/CConfigDB.h"
#include "store/Utilities.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstring>
#include <memory>

int main(int argc, char** argv)
{
    // A debug run writes every line to its console; otherwise the per-file
    // lines wait for the setting, which can be read once the service object
    // has opened the settings store.
    const bool debugRun = argc > 1 && std::strcmp(argv[1], "-exec_debug") == 0;
    serviceoutput::install(debugRun);
    // A console application object: the service runs with no display.
    auto app = std::make_unique<QCoreApplication>(argc, argv);
    // While an instance runs, every further start ends here, whatever its
    // arguments. A check that cannot be made (a folder or object of another
    // user's where ours belong) ends the run too, with one line: read as "no
    // other instance", it would let a second service index beside the first.
    QString refusal;
    if (checkSingleInstance(&refusal)) {
        if (refusal.isEmpty())
            return 0;
        std::fprintf(stderr, "BRService: cannot make sure that no other instance runs: %s\n",
                     refusal.toLocal8Bit().constData());
        return -4;
    }
    // Run by the supervisor when it leaves the service stopped (no instance
    // runs, as checked above).
    if (argc > 1 && std::strcmp(argv[1], "-recover") == 0)
        return brservice::recoverIndexes();
    auto service = std::make_unique<CIndexService>(app.get(), argc, argv);
    QString logPaths;
    if (!debugRun && settingValue(QStringLiteral("LogPaths"), logPaths))
        serviceoutput::install(logPaths.trimmed() == QLatin1String("1"));
    const int result = service->exec();
    service.reset();
    app.reset();
    return result;
}
