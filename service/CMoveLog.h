// The renames of files and folders on a drive, kept while a change reported
// before them is still on its way through the queues, so that the change
// follows its file to where it is now (the file renamed, or a folder above
// it, once or several times).
//
// A change holds the log from the moment it is queued (hold) until it is
// written or dropped (release); the moves that every held change has
// already seen are forgotten. At most kMaxFollowedMoves are kept. A change
// is read where its file is now, and written where the index keeps its rows
// at that moment: a rename still queued ahead of the write carries the
// written rows along itself.
//
// Thread-safe: the producers record and hold, the workers follow and release.
#pragma once

#include "service/PathKind.h"

#include <QString>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

class CMoveLog {
public:
    // A move that happened now; its number, for applied.
    uint64_t record(const QString& from, const QString& to, PathKind kind);
    // The index has re-keyed the rows of the move numbered seq (and of
    // every move before it).
    void applied(uint64_t seq);
    // A change queued now: the mark of the moves it has seen, to release and
    // follow with.
    uint64_t hold();
    void release(uint64_t mark);
    // The path after the moves later than mark: all of them (where the file
    // is now), or only those the index has applied (where its rows are).
    QString follow(const QString& path, uint64_t mark, bool appliedOnly) const;
    // Forgets every move and every hold (the queues were emptied).
    void clear();
    // Moves kept (tests).
    size_t size() const;

private:
    struct Move {
        uint64_t seq;
        QString from, to;
        PathKind kind;
    };
    void prune();

    mutable std::mutex lock_;
    std::deque<Move> moves_;        // by seq, ascending
    uint64_t last_ = 0;             // the seq of the last move
    uint64_t applied_ = 0;          // the seq of the last move the index applied
    std::map<uint64_t, int> holds_; // changes held, by the mark they hold
};
