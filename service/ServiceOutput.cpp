#include "service/ServiceOutput.h"

#include "extraction/DocumentInHand.h"

#include <atomic>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>

namespace serviceoutput {

namespace {

// The lines that the indexer, the watchers and the scanners write for one
// file, by how they begin.
const char* const kFileLinePrefixes[] = {
    "Index: ",  "Modify: ", "Remove: ",   "Rename: ",
    "File: ",   "Index write of ",        "Skipped a file name that is not UTF-8:",
    "Watch: the inotify watch limit is reached", "Watch: drive ", "Watch: learnt the folder",
};

std::atomic<bool> g_fileLines{false};
std::atomic<QtMessageHandler> g_next{nullptr};

void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (!g_fileLines.load(std::memory_order_relaxed) && namesAFile(type, message))
        return;
    if (QtMessageHandler next = g_next.load())
        next(type, context, message);
}

// What the readers write to std::cerr, line by line: a line that names the
// document its thread reads is held back like the per-file lines, and each
// line goes out whole, so two readers' lines never interleave.
class ReaderLines final : public std::streambuf {
public:
    explicit ReaderLines(std::streambuf* next) : next_(next) {}

protected:
    int overflow(int c) override
    {
        if (c != traits_type::eof())
            put(char(c));
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        for (std::streamsize i = 0; i < n; ++i)
            put(s[i]);
        return n;
    }

private:
    // A reader that never ends its line must not grow it without bound.
    static constexpr std::size_t kLongestLine = 64 * 1024;

    static std::string& pending()
    {
        thread_local std::string line;
        return line;
    }
    void put(char c)
    {
        std::string& line = pending();
        line += c;
        if (c == '\n' || line.size() >= kLongestLine)
            writeOut(line);
    }
    void writeOut(std::string& line)
    {
        const std::string* document = brisel::documentInHand();
        const bool shown = g_fileLines.load(std::memory_order_relaxed) || !document || document->empty() ||
                           line.find(*document) == std::string::npos;
        if (shown) {
            std::lock_guard<std::mutex> g(lock_);
            next_->sputn(line.data(), std::streamsize(line.size()));
            next_->pubsync();
        }
        line.clear();
    }

    std::streambuf* const next_;
    std::mutex lock_;
};

}  // namespace

bool namesAFile(QtMsgType type, const QString& message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        return false;
    for (const char* prefix : kFileLinePrefixes) {
        if (message.startsWith(QLatin1String(prefix)))
            return true;
    }
    return false;
}

void install(bool fileLines)
{
    g_fileLines = fileLines;
    static std::atomic<bool> installed{false};
    if (installed.exchange(true))
        return;
    // Qt returns its own default handler when none was installed before.
    g_next = qInstallMessageHandler(handle);
    // Never destroyed: a reader's line may still come during the exit.
    static ReaderLines* const readerLines = new ReaderLines(std::cerr.rdbuf());
    std::cerr.rdbuf(readerLines);
}

}  // namespace serviceoutput
