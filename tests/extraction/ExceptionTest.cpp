/*
 * Checks an exception that gathers messages: the constructor's comes first, appendError() adds
 * more, and getBacktrace() ends each with a line feed.
 */
#include "extraction/Exception.h"

#include <gtest/gtest.h>

TEST(Exception, BacktraceJoinsMessagesInOrder)
{
    brisel::Exception e("A");
    e.appendError("B");
    e.appendError("C");
    EXPECT_EQ("A\nB\nC\n", e.getBacktrace());
    EXPECT_EQ("", brisel::Exception().getBacktrace());
}

TEST(Exception, CopyKeepsItsOwnList)
{
    brisel::Exception first("A");
    brisel::Exception copy(first);
    copy.appendError("B");
    EXPECT_EQ("A\n", first.getBacktrace());
    EXPECT_EQ("A\nB\n", copy.getBacktrace());
}

TEST(Exception, SurvivesRethrowWithAddedLines)
{
    try {
        try {
            throw brisel::Exception("inner");
        } catch (brisel::Exception& e) {
            // Catching by reference matters: the bare throw passes on this same object, so the
            // added line reaches the outer handler.
            e.appendError("outer");
            throw;
        }
    } catch (const brisel::Exception& e) {
        EXPECT_EQ("inner\nouter\n", e.getBacktrace());
    }
}
