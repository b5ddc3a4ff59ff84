/*
 * Numbers renames in order so that a path noted earlier can be brought up to date. A change takes
 * a mark with hold, follow replays the renames numbered after it, and release gives the mark back,
 * dropping renames no remaining mark needs. One mutex guards all state.
 */
#include "service/CMoveLog.h"

#include "support/Limits.h"

#include <algorithm>

uint64_t CMoveLog::record(const QString& from, const QString& to, PathKind kind)
{
    std::lock_guard<std::mutex> g(lock_);
    // Counts even when nothing is stored, so later marks still order correctly against renames.
    ++last_;
    // Kept only while some change is on its way.
    if (!holds_.empty()) {
        moves_.push_back({last_, from, to, kind});
        while (moves_.size() > brisel::limits::kMaxFollowedMoves)
            moves_.pop_front();
    }
    return last_;
}

void CMoveLog::applied(uint64_t seq)
{
    std::lock_guard<std::mutex> g(lock_);
    applied_ = std::max(applied_, seq);
}

uint64_t CMoveLog::hold()
{
    std::lock_guard<std::mutex> g(lock_);
    ++holds_[last_];
    return last_;
}

void CMoveLog::release(uint64_t mark)
{
    std::lock_guard<std::mutex> g(lock_);
    auto it = holds_.find(mark);
    // clear may have removed the mark already; a late release then does nothing.
    if (it == holds_.end())
        return;
    if (--it->second == 0)
        holds_.erase(it);
    prune();
}

QString CMoveLog::follow(const QString& path, uint64_t mark, bool appliedOnly) const
{
    std::lock_guard<std::mutex> g(lock_);
    const uint64_t upTo = appliedOnly ? applied_ : last_;
    QString now = path;
    for (const Move& m : moves_) {
        if (m.seq <= mark)
            continue;
        if (m.seq > upTo)
            break;
        // With folder a/b moved to x, a/b/c.txt becomes x/c.txt; a/bc.txt stays, as no slash
        // follows the prefix.
        if (now == m.from)
            now = m.to;
        else if (m.kind == PathKind::kFolder && now.size() > m.from.size() && now.startsWith(m.from) &&
                 now.at(m.from.size()) == QLatin1Char('/'))
            now = m.to + now.mid(m.from.size());
    }
    return now;
}

void CMoveLog::clear()
{
    std::lock_guard<std::mutex> g(lock_);
    moves_.clear();
    holds_.clear();
}

size_t CMoveLog::size() const
{
    std::lock_guard<std::mutex> g(lock_);
    return moves_.size();
}

// The caller holds lock_.
void CMoveLog::prune()
{
    // Every change still held has seen the moves up to the oldest mark.
    const uint64_t seen = holds_.empty() ? last_ : holds_.begin()->first;
    while (!moves_.empty() && moves_.front().seq <= seen)
        moves_.pop_front();
}
