#include "window/CExtMgr.h"

#include "store/CConfigDB.h"

#include "tests/support/DocumentSamples.h"
#include "tests/window/WindowTestSupport.h"
#include "tests/window/gui/CellText.h"
#include "tests/window/gui/GuiFakes.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QHeaderView>
#include <algorithm>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

using brtest::FakePrompts;

namespace {

// Types listed by a first run.
constexpr int kDefaultTypes = 26;

class ExtMgrTest : public ::testing::Test {
protected:
    // Picks path in the dialog's file chooser through "&Add".
    void add(CExtMgr& mgr, const QString& path)
    {
        prompts.files << path;
        QTest::mouseClick(mgr.addButton(), Qt::LeftButton);
        QCoreApplication::processEvents();
    }

    QString sample(const QString& name, const QByteArray& bytes)
    {
        const QString path = inst.root + "/samples/" + name;
        brtest::writeFile(path, bytes);
        return path;
    }

    // A file of size bytes, all zeros, without writing them.
    QString sparse(const QString& name, qint64 size)
    {
        const QString path = sample(name, QByteArray());
        QFile f(path);
        EXPECT_TRUE(f.resize(size));
        return path;
    }

    QStringList row(const CExtMgr& mgr, int i) const
    {
        QStringList out;
        const QTreeWidgetItem* item = mgr.list()->topLevelItem(i);
        for (int c = 0; c < 4 && item; ++c)
            out << item->text(c);
        return out;
    }

    // The widest text of column, as the style draws it.
    static int cellWidthOf(const CExtMgr& mgr, int column)
    {
        int widest = 0;
        for (int i = 0; i < mgr.list()->topLevelItemCount(); ++i)
            widest = std::max(widest, brtest::cellTextRoom(mgr.list(), mgr.list()->topLevelItem(i), column).needed);
        return widest;
    }

    brtest::Installation inst;
    FakePrompts prompts;
    bool changed = true;
};

TEST_F(ExtMgrTest, ListsTheStoredTypesWithStateAndCount)
{
    setIndexStatStat(".txt", 3);
    setIndexStatTotal(".txt", 12);
    setIndexStatStat(".doc", 7);  // no name for this state
    setIndexStatStat(".ppt", 2);
    CExtMgr mgr(nullptr, &changed, &prompts);
    EXPECT_FALSE(changed);
    // 500 wide, or wider where the columns need it.
    EXPECT_EQ(mgr.height(), 380);
    EXPECT_GE(mgr.width(), 500);
    ASSERT_EQ(mgr.list()->topLevelItemCount(), kDefaultTypes);
    EXPECT_EQ(row(mgr, 0), (QStringList{".txt", "plain text document", "Finish", "12"}));
    EXPECT_EQ(row(mgr, 1).value(2), "");
    EXPECT_EQ(row(mgr, 2).value(2), "Current");
    EXPECT_EQ(row(mgr, 8), (QStringList{".pdf", "PDF document", "Pending", "0"}));
    EXPECT_EQ(row(mgr, 10).value(0), ".odt");
    EXPECT_EQ(mgr.known().size(), kDefaultTypes);

    // With the service idle no file waits: a type still stored as pending
    // has none, and does not read "Pending".
    CExtMgr idle(nullptr, &changed, &prompts, true);
    EXPECT_EQ(row(idle, 0), (QStringList{".txt", "plain text document", "Finish", "12"}));
    EXPECT_EQ(row(idle, 8), (QStringList{".pdf", "PDF document", "Finish", "0"}));
    EXPECT_EQ(row(idle, 1).value(2), "");
}

// The first-run types with their type names, states and counts are shown
// whole in the platform's font.
TEST_F(ExtMgrTest, CellsShowTheirTextWhole)
{
    setIndexStatStat(".pptx", 2);
    setIndexStatTotal(".pptx", 123456);
    CExtMgr mgr(nullptr, &changed, &prompts);
    mgr.show();
    QCoreApplication::processEvents();
    ASSERT_GE(mgr.list()->topLevelItemCount(), 9);
    brtest::expectCellsShownWhole(mgr.list());
    // And in view: the last column, Count, ends inside the list, whatever
    // the longest type name.
    const QHeaderView* header = mgr.list()->header();
    const int last = header->count() - 1;
    EXPECT_LE(header->sectionViewportPosition(last) + cellWidthOf(mgr, last), mgr.list()->viewport()->width());
}

// Samples offered to "&Add": what the dialog answers.
struct SampleCase {
    const char* name;
    const char* file;
    QByteArray bytes;
    qint64 sparseSize;  // >= 0: a file of zeros of this size instead
    const char* title;  // the box shown, "" for an accepted sample
    const char* text;   // a part of the box text
    const char* ext;    // the row added
};

const SampleCase kSamples[] = {
    {"text sample", "notes.md", "# Notes\nwords\n", -1, "", "", ".md"},
    {"same extension other case", "OLD.TXT", "upper case\n", -1, "", "", ".TXT"},
    {"without extension", "README", "just text\n", -1, "", "", "."},
    {"listed extension", "more.txt", "text\n", -1, "Repeat File Type",
     "The type '.txt' has already in the extension list. Please change another type.", ""},
    {"binary sample", "pic.png", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10\0\0\0\x10\x08\x06\0\0\0", 29),
     -1, "Failed To Get Text",
     "The file \"pic.png\" (.png) is not a plain text file format or don't support by Brisel Searcher "
     "Indexing Engine. <br/>Please change another one.",
     ""},
    {"empty sample", "empty.log", "", -1, "Failed To Get Text", "empty.log", ""},
    {"one byte over the size limit", "big.log", "", 52428801, "Error",
     "The file \"big.log\" (.log) size is more than 50.00MB, which has exceeded size limit. <br/>Please "
     "change a smaller one.",
     ""},
    {"exactly the size limit passes", "edge.log", "", 52428800, "", "", ".log"},
    {"markup in the name is shown as text", "<img src=x>&.bin", QByteArray("\1\2\3\4\5\6", 6), -1,
     "Failed To Get Text", "The file \"&lt;img src=x&gt;&amp;.bin\" (.bin)", ""},
    // Office types are probed through the extraction entry, as the service
    // reads them (it hands the reader the lower-case extension).
    {"office sample read by the engine", "Report.ODT", QByteArray::fromStdString(brtest::odtBytes("quarterly figures")),
     -1, "", "", ".ODT"},
    {"office sample that gives no text", "broken.ODS", QByteArray::fromStdString(brtest::zipBytes({{"x", "y"}})), -1,
     "Failed To Get Text", "The file \"broken.ODS\" (.ODS) is not a plain text file format", ""},
};

class AddSample : public ExtMgrTest, public ::testing::WithParamInterface<SampleCase> {};

TEST_P(AddSample, AcceptsOnlyNewPlainTextTypes)
{
    const SampleCase& sc = GetParam();
    const QString path = sc.sparseSize >= 0 ? sparse(sc.file, sc.sparseSize) : sample(sc.file, sc.bytes);
    CExtMgr mgr(nullptr, &changed, &prompts);
    add(mgr, path);
    // The probe is over: the dialog takes input again, the cursor is back.
    EXPECT_TRUE(mgr.isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    if (QByteArray(sc.title).isEmpty()) {
        EXPECT_TRUE(prompts.boxes.isEmpty()) << prompts.titles().join(',').toStdString();
        ASSERT_EQ(mgr.list()->topLevelItemCount(), kDefaultTypes + 1);
        EXPECT_EQ(row(mgr, kDefaultTypes).value(0), sc.ext);
        EXPECT_EQ(row(mgr, kDefaultTypes).mid(2), (QStringList{"New", "..."}));
        EXPECT_EQ(mgr.pending(), QStringList{sc.ext});
    } else {
        ASSERT_EQ(prompts.boxes.size(), 1);
        EXPECT_EQ(prompts.boxes[0].title, sc.title);
        EXPECT_TRUE(prompts.boxes[0].text.contains(QString::fromUtf8(sc.text)))
            << prompts.boxes[0].text.toStdString();
        EXPECT_TRUE(prompts.boxes[0].hasParent);
        EXPECT_EQ(mgr.list()->topLevelItemCount(), kDefaultTypes);
        EXPECT_TRUE(mgr.pending().isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Samples, AddSample, ::testing::ValuesIn(kSamples),
                         brtest::CaseName());

TEST_F(ExtMgrTest, ASecondSampleOfAnAddedTypeIsARepeat)
{
    CExtMgr mgr(nullptr, &changed, &prompts);
    add(mgr, sample("one.md", "first\n"));
    add(mgr, sample("two.md", "second\n"));
    EXPECT_EQ(prompts.titles(), QStringList{"Repeat File Type"});
    EXPECT_EQ(mgr.pending(), QStringList{".md"});
}

TEST_F(ExtMgrTest, CancelledChooserChangesNothing)
{
    CExtMgr mgr(nullptr, &changed, &prompts);
    QTest::mouseClick(mgr.addButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(prompts.fileChooserRuns, 1);
    EXPECT_TRUE(prompts.boxes.isEmpty());
    EXPECT_EQ(mgr.list()->topLevelItemCount(), kDefaultTypes);
}

TEST_F(ExtMgrTest, OkStoresTheAdditionsInOrderAndCancelStoresNothing)
{
    {
        CExtMgr mgr(nullptr, &changed, &prompts);
        add(mgr, sample("a.md", "text\n"));
        add(mgr, sample("b.csv", "1,2\n"));
        QTest::mouseClick(mgr.cancelButton(), Qt::LeftButton);
        QCoreApplication::processEvents();
        EXPECT_FALSE(changed);
    }
    QStringList exts;
    indexStatExtensions(exts);
    EXPECT_EQ(exts.size(), kDefaultTypes);
    {
        CExtMgr mgr(nullptr, &changed, &prompts);
        add(mgr, sample("a.md", "text\n"));
        add(mgr, sample("b.csv", "1,2\n"));
        QTest::mouseClick(mgr.okButton(), Qt::LeftButton);
        QCoreApplication::processEvents();
        EXPECT_TRUE(changed);
        EXPECT_EQ(mgr.result(), QDialog::Accepted);
    }
    exts.clear();
    indexStatExtensions(exts);
    EXPECT_EQ(exts.mid(kDefaultTypes), (QStringList{".md", ".csv"}));
}

}  // namespace
