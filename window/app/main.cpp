// The search window program. It takes no command line; the window's
// construction runs the whole start-up.
#include "store/SqliteSetup.h"
#include "window/CBRGUI.h"

#include <QApplication>
#include <cstdio>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    // Every index database connection needs the keyed layer and the
    // tokenizers before its first open.
    if (brstore::initSqlite() != 0)
        std::fprintf(stderr, "The database layer could not be set up.\n");
    CBRGUI window;
    window.show();
    QApplication::processEvents();
    return app.exec();
}
