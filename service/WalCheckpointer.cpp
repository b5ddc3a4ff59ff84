#include "service/WalCheckpointer.h"

#include "service/WaitTrace.h"
#include "store/DatabaseKey.h"
#include "support/Limits.h"
#include "support/sqlite/CppSQLite3DB.h"

#include <QDebug>
#include <algorithm>
#include <memory>
#include <thread>

#include <sqlite3.h>

namespace brservice {

namespace lim = brisel::limits;

namespace {

// A checkpoint meets the writer's locks for a moment only (the log's index
// header), and a restart a reader between two of its reads; it waits no
// longer than this for them, and tries a restart again after kRestartRetry.
constexpr int kCheckpointBusyMs = 100;
constexpr std::chrono::milliseconds kRestartRetry(20);

}  // namespace

struct WalCheckpointer::Connection {
    CppSQLite3DB db;
};

WalCheckpointer::WalCheckpointer() = default;

WalCheckpointer::~WalCheckpointer()
{
    {
        std::lock_guard<std::mutex> g(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
    conn_.reset();
}

void WalCheckpointer::attach(sqlite3* writer, const QString& path)
{
    std::lock_guard<std::mutex> g(mutex_);
    path_ = path;
    logFrames_ = 0;
    copiedUpTo_ = 0;
    retryRestartAt_ = 0;
    writer_ = writer;
    // Replaces SQLite's automatic checkpoint (a hook of its own).
    sqlite3_wal_hook(writer, &WalCheckpointer::onCommit, this);
    if (!thread_.joinable())
        thread_ = std::thread(&WalCheckpointer::run, this);
}

void WalCheckpointer::close()
{
    std::unique_lock<std::mutex> g(mutex_);
    if (writer_)
        sqlite3_wal_hook(writer_, nullptr, nullptr);
    writer_ = nullptr;
    path_.clear();
    // Requests not started yet are dropped with the file they were for.
    finished_ = requested_;
    done_.wait(g, [this] { return !running_; });
    // The thread's connection is closed here, not on the thread: the
    // caller is about to delete or replace the file.
    conn_.reset();
    logFrames_ = 0;
    copiedUpTo_ = 0;
    done_.notify_all();
}

int WalCheckpointer::onCommit(void* self, sqlite3*, const char*, int frames)
{
    static_cast<WalCheckpointer*>(self)->committed(frames);
    return SQLITE_OK;
}

void WalCheckpointer::committed(int frames)
{
    std::lock_guard<std::mutex> g(mutex_);
    // A log that started again holds fewer frames than were copied.
    if (frames < copiedUpTo_) {
        copiedUpTo_ = 0;
        retryRestartAt_ = 0;
    }
    logFrames_ = frames;
    if (frames - copiedUpTo_ >= lim::kWalCheckpointFrames && requested_ <= finished_ && !running_) {
        ++requested_;
        wake_.notify_one();
    }
}

int WalCheckpointer::logFrames() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return logFrames_;
}

int64_t WalCheckpointer::checkpoints() const
{
    std::lock_guard<std::mutex> g(mutex_);
    return checkpoints_;
}

bool WalCheckpointer::restartLog(int minFrames, std::chrono::milliseconds limit)
{
    std::unique_lock<std::mutex> g(mutex_);
    // After a restart that a reader kept from happening, the writer waits
    // again only once the log has grown by another checkpoint's worth.
    if (logFrames_ < std::max(minFrames, retryRestartAt_) || path_.isEmpty())
        return false;
    // One that is under way may have begun before the last commit.
    const int64_t target = std::max(requested_, finished_ + (running_ ? 1 : 0)) + 1;
    requested_ = target;
    // The thread gives up in time for the writer, which waits no longer.
    restartUntil_ = std::chrono::steady_clock::now() + limit - 2 * std::chrono::milliseconds(kCheckpointBusyMs);
    wake_.notify_one();
    restartWaiting_ = true;
    const bool copied = done_.wait_for(g, limit, [&] { return finished_ >= target || stop_; }) && wholeCopied_;
    restartWaiting_ = false;
    retryRestartAt_ = copied ? 0 : logFrames_ + lim::kWalCheckpointFrames;
    return copied;
}

void WalCheckpointer::run()
{
    std::unique_lock<std::mutex> g(mutex_);
    for (;;) {
        wake_.wait(g, [this] { return stop_ || requested_ > finished_; });
        if (stop_)
            return;
        const int64_t startedFor = requested_;
        const QString path = path_;
        const auto restartUntil = restartUntil_;
        restartUntil_ = {};
        running_ = true;
        g.unlock();
        int log = -1, copied = -1;
        bool whole = false;
        if (restartUntil > std::chrono::steady_clock::now())
            whole = restartOnce(path, restartUntil, &log, &copied);
        else
            whole = checkpointOnce(path, SQLITE_CHECKPOINT_PASSIVE, &log, &copied) && copied == log;
        g.lock();
        running_ = false;
        finished_ = std::max(finished_, startedFor);
        // Busy ones copy what they can too.
        if (log >= 0 && copied >= 0) {
            ++checkpoints_;
            copiedUpTo_ = copied;
        }
        wholeCopied_ = whole;
        done_.notify_all();
    }
}

bool WalCheckpointer::restartOnce(const QString& path, std::chrono::steady_clock::time_point until, int* log,
                                  int* copied)
{
    // A page check holds the checkpoint slot for a moment now and then:
    // tried again until the writer stops waiting.
    const auto since = std::chrono::steady_clock::now();
    int slotBusy = 0, readersBusy = 0;
    for (;;) {
        if (checkpointOnce(path, SQLITE_CHECKPOINT_RESTART, log, copied)) {
            traceWait("restart-copy", since,
                      [&] { return QString("done slot %1 readers %2").arg(slotBusy).arg(readersBusy); });
            return true;
        }
        ++(*log < 0 ? slotBusy : readersBusy);
        if (!conn_ || std::chrono::steady_clock::now() + kRestartRetry >= until) {
            traceWait("restart-copy", since, [&] {
                return QString("failed slot %1 readers %2 log %3 copied %4")
                    .arg(slotBusy)
                    .arg(readersBusy)
                    .arg(*log)
                    .arg(*copied);
            });
            return false;
        }
        std::this_thread::sleep_for(kRestartRetry);
    }
}

bool WalCheckpointer::checkpointOnce(const QString& path, int mode, int* log, int* copied)
{
    if (path.isEmpty())
        return false;
    if (!conn_) {
        const std::optional<std::string> key = brstore::databaseKey();
        if (!key)
            return false;
        auto conn = std::make_unique<Connection>();
        try {
            conn->db.openWithKey(path.toUtf8().constData(), false, key->c_str());
            conn->db.setBusyTimeout(kCheckpointBusyMs);
            // A connection sees the log only once it has read the file.
            conn->db.execQuery("PRAGMA journal_mode;").finalize();
        } catch (const CppSQLite3Exception& e) {
            qDebug() << "Index database" << path << "log not copied back:" << e.errorMessage();
            return false;
        }
        std::lock_guard<std::mutex> g(mutex_);
        // close ran meanwhile: the file may be gone.
        if (path_ != path)
            return false;
        conn_ = std::move(conn);
    }
    *log = *copied = -1;
    const int rc = sqlite3_wal_checkpoint_v2(conn_->db.handle(), "main", mode, log, copied);
    // Busy: a page check, or another checkpoint, holds the log for now, or
    // (a restart) a reader still reads frames of it; the next commit asks
    // again.
    if (rc != SQLITE_OK && (rc & 0xFF) != SQLITE_BUSY && !failedOnce_) {
        failedOnce_ = true;
        qDebug() << "Index database" << path << "log not copied back:" << sqlite3_errmsg(conn_->db.handle());
    }
    return rc == SQLITE_OK && *log >= 0;
}

}  // namespace brservice
