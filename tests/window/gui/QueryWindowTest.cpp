// The query as a user types it into the real window: names with dots, "@",
// "-" and "," find the files that hold them, queries FTS would misread or
// that are too long are refused with the reason, a new search interrupts the
// one still running, and the rows shown first are those of the sort order.
#include "tests/window/gui/MainWindowFixture.h"

#include "window/CSearch.h"

#include <QStatusBar>
#include <QTreeWidget>
#include <condition_variable>
#include <mutex>
#include <sqlite3.h>

using brtest::MainWindowTest;

namespace {

QStringList rowPaths(QTreeWidget* list)
{
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i)
        out << CTreeWidget::rowFullPath(list->topLevelItem(i));
    return out;
}

// Holds the first statement step of the first search connection made after
// it is installed, until released; records a step of that connection after
// the release, which an interrupted statement never makes.
class StatementHold {
public:
    // More virtual-machine steps than one row of a count takes, so that a
    // call is the first of its row: SQLite looks for an interrupt between
    // rows, not between the calls that one row's steps make due.
    static constexpr int kStepsPerCall = 1000;

    StatementHold()
    {
        CSearch::searchConnectionHook() = [this](sqlite3* db) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (hooked_)
                return;
            hooked_ = true;
            sqlite3_progress_handler(db, kStepsPerCall, &StatementHold::step, this);
        };
    }
    ~StatementHold()
    {
        release();
        CSearch::searchConnectionHook() = nullptr;
    }

    bool entered()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return entered_;
    }
    bool steppedAfterRelease()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return steppedAfterRelease_;
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        wake_.notify_all();
    }

private:
    static int step(void* self)
    {
        auto* h = static_cast<StatementHold*>(self);
        std::unique_lock<std::mutex> lock(h->mutex_);
        if (h->released_) {
            h->steppedAfterRelease_ = true;
            return 0;
        }
        h->entered_ = true;
        h->wake_.wait(lock, [h] { return h->released_; });
        return 0;
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    bool hooked_ = false, entered_ = false, released_ = false, steppedAfterRelease_ = false;
};

}  // namespace

// The files of a drive that hold a name, and one that holds its parts apart
// or in another order: only the first are listed.
TEST_F(MainWindowTest, ATypedNameFindsTheFilesThatHoldIt)
{
    const QString site = inst.c + "/site.txt", parts = inst.c + "/parts.txt", dates = inst.c + "/dates.txt";
    for (const QString& f : {site, parts, dates})
        brtest::writeFile(f);
    brtest::writeIndexDb(index + "/C.db",
                         {{site, "see example.com or write to user@example.org"},
                          {parts, "an example of com, user and example and org, 14 3, 01 2022 01"},
                          {dates, "from 2022-01-01 on, pi is 3.14 and the tag v2.0.1"}});
    startLoaded();
    const struct {
        const char* query;
        QStringList names;
    } rows[] = {
        {"example.com", {"site.txt"}},
        {"user@example.org", {"site.txt"}},
        {"3.14", {"dates.txt"}},
        {"2022-01-01", {"dates.txt"}},
        {"v2.0.1", {"dates.txt"}},
        {"example com", {"parts.txt", "site.txt"}},
    };
    for (const auto& r : rows) {
        window->queryBox()->lineEdit()->setText(QString());
        search(r.query);
        EXPECT_EQ(shownNames(), r.names) << r.query;
        EXPECT_TRUE(window->statusBar()->currentMessage().startsWith(
            QStringLiteral("Get %1 file(s) in ").arg(r.names.size())))
            << r.query << ": " << window->statusBar()->currentMessage().toStdString();
    }
}

// Operators without a word on each side, a "-" before a word and queries
// past the limits are refused with their reason; nothing is searched.
TEST_F(MainWindowTest, QueriesWithoutAWordForEachOperatorOrTooLongAreRefused)
{
    startLoaded();
    QStringList many;
    for (int i = 0; i < 257; ++i)
        many << QStringLiteral("w%1").arg(i);
    const struct {
        QString query;
        QString notice;
    } rows[] = {
        {"report OR", "A query cannot end with OR: OR needs a word on each side, as in \"report OR draft\"."},
        {"x OR OR y",
         "\"OR OR\" cannot be searched: each operator needs a word on each side, as in \"report OR draft\"."},
        {"-alpha", "A word cannot begin with \"-\": to leave out the files that hold a word, write NOT before it, "
                   "as in \"report NOT draft\"."},
        {many.join(' '), "The query is too long: it holds 257 words and operators, and a search takes at most 256."},
        {QString(4097, QLatin1Char('r')),
         "The query is too long: it holds 4,097 characters, and a search takes at most 4,096."},
    };
    for (const auto& r : rows) {
        search("report");
        ASSERT_GT(window->results()->topLevelItemCount(), 0);
        prompts.boxes.clear();
        const int history = window->queryBox()->count();
        search(r.query, false);
        ASSERT_EQ(prompts.boxes.size(), 1) << r.query.left(40).toStdString();
        EXPECT_EQ(prompts.boxes[0].text, r.notice);
        EXPECT_EQ(window->statusBar()->currentMessage(), r.notice);
        EXPECT_EQ(window->results()->topLevelItemCount(), 0);
        EXPECT_EQ(window->queryBox()->count(), history);
    }
}

// A search whose statement is still running when the user starts another:
// the new one lists its files while the old one is held, and the old
// statement is interrupted rather than run to its end.
TEST_F(MainWindowTest, ANewSearchInterruptsTheStatementStillRunning)
{
    QFile::remove(index + "/C.db");
    std::vector<brtest::IndexedFile> files = {{a, "the annual report"}};
    for (int i = 0; i < 2000; ++i)
        files.push_back({QStringLiteral("%1/many/n%2.txt").arg(inst.c).arg(i), QStringLiteral("shared words")});
    brtest::writeIndexDb(index + "/C.db", files);
    startLoaded();
    StatementHold hold;
    search("shared", false);
    ASSERT_TRUE(QTest::qWaitFor([&] { return hold.entered(); }, 60000));

    search("annual");
    EXPECT_EQ(shownNames(), QStringList{"a.txt"});
    hold.release();
    CSearch* c = window->searchManager()->drives().value(QLatin1Char('C'));
    ASSERT_TRUE(c);
    ASSERT_TRUE(QTest::qWaitFor([&] { return c->abandonedCount() == 0; }, 60000));
    EXPECT_FALSE(hold.steppedAfterRelease());
    EXPECT_EQ(shownNames(), QStringList{"a.txt"});
}

// More hits than a batch, arriving in the reverse of the name order: every
// state of the list a user could see is the start of the final order.
TEST_F(MainWindowTest, TheRowsShownFirstAreTheFirstOfTheSortOrder)
{
    std::vector<brtest::IndexedFile> files;
    for (int i = 399; i >= 0; --i) {
        const QString path = QStringLiteral("%1/many/n%2.txt").arg(inst.c).arg(i, 3, 10, QLatin1Char('0'));
        brtest::writeFile(path);
        files.push_back({path, QStringLiteral("shared words")});
    }
    brtest::writeIndexDb(index + "/C.db", files);
    startLoaded();
    CTreeWidget* list = window->results();
    QList<QStringList> seen;
    const auto record = [&] { seen << rowPaths(list); };
    QObject::connect(list->model(), &QAbstractItemModel::rowsInserted, list, record);
    QObject::connect(list->model(), &QAbstractItemModel::layoutChanged, list, record);
    search("shared");
    const QStringList final = rowPaths(list);
    ASSERT_EQ(final.size(), 400);
    EXPECT_TRUE(final.front().endsWith("/n000.txt")) << final.front().toStdString();
    for (const QStringList& state : seen)
        EXPECT_EQ(state, final.mid(0, state.size()));
}
