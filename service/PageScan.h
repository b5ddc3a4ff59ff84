// The background check of an index database's pages: every page is read
// through the page codec once, which fails any page whose bytes changed on
// disk (its authentication tag). It runs on a read-only connection of its
// own (so that no cached copy hides the file) a run of pages at a time,
// each run inside a short read transaction that keeps checkpoints from
// copying pages into the file meanwhile: the service's commits never wait
// for it, its checkpoints only for the next commit after a run, and a
// restart of the log only for the run under way.
#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <string>

namespace brservice {

struct PageScanResult {
    int code = 0;  // SQLite's result: 0 (SQLITE_OK) when every page read
    std::string message;
    bool stopped = false;  // stop was set before the end
};

// Reads every page of the keyed database at path. Stops between runs when
// stop is set; while giveWay says so (a restart of the log waits for the
// readers to leave it), holds no read and begins no run.
PageScanResult scanPages(const QString& path, const std::string& key, const std::atomic<bool>& stop,
                         const std::function<bool()>& giveWay = {});

}  // namespace brservice
