// The main window as a user drives it, against the fakes of GuiFakes.h and
// index databases built by the store in a temporary installation: drives C
// and D, a.txt, b.pdf and e.txt on C, c.txt on D, the status block idle.
#pragma once

#include "platform/desktop/fake/FakeDesktop.h"
#include "platform/kobj/fake/FakeKernelObjects.h"
#include "store/CMemeryShare.h"
#include "support/CWaitingSpinnerWidget.h"
#include "window/CBRGUI.h"
#include "window/CSearchMgr.h"
#include "window/CTreeWidget.h"

#include "tests/window/WindowTestSupport.h"
#include "tests/window/gui/GuiFakes.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QStatusBar>
#include <QTest>
#include <memory>

namespace brtest {

class MainWindowTest : public ::testing::Test {
protected:
    MainWindowTest()
    {
        index = inst.root + "/index";
        inst.setIndexPath(index);
        a = inst.c + "/a.txt";
        b = inst.c + "/b.pdf";
        e = inst.c + "/e.txt";
        c = inst.d + "/c.txt";
        writeFile(a, "the annual report\n");
        writeFile(b, "%PDF-1.4 report");
        writeFile(e, "markup");
        writeFile(c, "reporting on things\n");
        writeIndexDb(index + "/C.db", {{a, "the annual report"},
                                               {b, "report 2019"},
                                               {e, "a report with <b>markup</b>"}});
        writeIndexDb(index + "/D.db", {{c, "reporting on things"}});
        setStatus(3);
    }
    ~MainWindowTest() override { window.reset(); }

    void setStatus(int8_t state)
    {
        CMemeryShare block(kobj);
        block.setState(state);
    }

    void makeWindow(bool realCopy = false, int startLimitMs = 0)
    {
        WindowSeams seams;
        seams.service = &service;
        seams.prompts = &prompts;
        seams.desktop = realDesktop ? nullptr : &desktop;
        seams.kernelObjects = &kobj;
        seams.startDetached = [this](const QString& program, const QStringList& args, const QString& folder) {
            started << (QStringList{program, folder} + args);
            return true;
        };
        if (!realCopy) {
            seams.copyOrMove = [this](const QStringList& paths, const QString& folder, int operation,
                                      QList<QPair<QString, QString>>* failures) {
                if (failures)
                    *failures = copyFailures;
                copies << (QStringList{QString::number(operation), folder} + paths);
                return true;
            };
        }
        seams.startLimitMs = startLimitMs;
        window = std::make_unique<CBRGUI>(seams);
        window->show();
        QCoreApplication::processEvents();
    }

    // The loading thread counts as finished while it is still emitting its
    // finished signal, so the spinner's stop (and the window's enabling)
    // can come a moment after; a disabled window takes no Enter.
    bool waitLoaded()
    {
        return QTest::qWaitFor(
            [&] {
                CWaitingSpinnerWidget* spinner = window->waitingSpinner();
                return window->searchManager()->isFinished() && (!spinner || !spinner->isSpinning());
            },
            60000);
    }

    void startLoaded(bool realCopy = false)
    {
        makeWindow(realCopy);
        ASSERT_TRUE(waitLoaded());
        QCoreApplication::processEvents();
    }

    // Types the query and presses Enter, as a user would; waits for the end
    // of the search when one starts.
    void search(const QString& query, bool expectSearch = true)
    {
        // The Enter and Return shortcuts act in the active window only.
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        QLineEdit* edit = window->queryBox()->lineEdit();
        edit->setFocus();
        edit->setText(query);
        QCoreApplication::processEvents();
        QTest::keyClick(edit, Qt::Key_Return);
        if (expectSearch) {
            // The status line tells a search that never started (no "Searching...")
            // from one that never finished.
            ASSERT_TRUE(QTest::qWaitFor([&] { return window->results()->isSortingEnabled(); }, 60000))
                << "status: " << window->statusBar()->currentMessage().toStdString()
                << "; history: " << window->queryBox()->count()
                << "; rows: " << window->results()->topLevelItemCount();
        }
        QCoreApplication::processEvents();
    }

    void choose(QComboBox* box, const QString& text)
    {
        const int i = box->findText(text);
        ASSERT_GE(i, 0) << text.toStdString();
        box->setCurrentIndex(i);
        QCoreApplication::processEvents();
    }

    QStringList shownNames() const
    {
        QStringList names;
        for (int i = 0; i < window->results()->topLevelItemCount(); ++i)
            names << window->results()->topLevelItem(i)->text(0);
        names.sort();
        return names;
    }

    QStringList items(QComboBox* box) const
    {
        QStringList out;
        for (int i = 0; i < box->count(); ++i)
            out << box->itemText(i);
        return out;
    }

    Installation inst;
    brplatform::FakeKernelObjects kobj;
    FakeServiceControl service;
    FakePrompts prompts;
    brplatform::FakeDesktop desktop;
    QList<QStringList> started;
    QList<QStringList> copies;
    // What the fake copy or move reports as failed.
    QList<QPair<QString, QString>> copyFailures;
    std::unique_ptr<CBRGUI> window;
    // The machine's desktop (xdg-open, the session bus) instead of the fake.
    bool realDesktop = false;
    QString index, a, b, c, e;
};

}  // namespace brtest
