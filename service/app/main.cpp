// BRService: the indexing service program. Run by the service manager it
// indexes; from a console it takes the wrapper's switches ("-h" lists them).
#include "service/CIndexService.h"
#include "store/Utilities.h"

#include <QCoreApplication>
#include <memory>

int main(int argc, char** argv)
{
    // A console application object: the service runs with no display.
    auto app = std::make_unique<QCoreApplication>(argc, argv);
    // While an instance runs, every further start ends here, whatever its
    // arguments.
    if (checkSingleInstance())
        return 0;
    auto service = std::make_unique<CIndexService>(app.get(), argc, argv);
    const int result = service->exec();
    service.reset();
    app.reset();
    return result;
}
