// What reading one document may cost: the time of its extraction, the bytes
// inflated from its containers and the text it gives. A few hundred kilobytes
// of archive can inflate to gigabytes of XML and text (a ZIP bomb), and one
// such file would hold the extraction worker, the writer and the process's
// memory for minutes. Once a limit is met, the loops it bounds end as if the
// document ended there (the inflate limit ends inflating only, so what was
// inflated is still walked for its text): the text read so far is kept, and
// the caller learns which limit was met first.
//
// A reader stops the same way when the caller's stop flag is set (the
// service stops): the limit met is then kStopped, and what was read is no
// document's whole text nor a limit's share of it, so it is not kept.
//
// Time is the reading thread's CPU time, so that a machine busy with other
// work slows a document down without cutting it; a reader that blocks (a
// file on a hung mount) is still ended by a far longer wall-clock guard. No
// reader hands its work to helper threads, whose time would not count.
//
// A budget belongs to the thread that reads the document: the caller
// installs one with a Scope for the time of one extraction, and the readers
// ask DocumentBudget::current(). Without one installed, nothing is limited
// (the readers' own limits still hold).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>

#include "support/Limits.h"

namespace brisel {

class DocumentBudget {
public:
    enum class Limit { kNone, kTime, kInflated, kText, kStopped, kWallTime };

    struct Caps {
        // CPU time of the reading thread.
        std::chrono::milliseconds time;
        // Inflated bytes of all entries together: at most inflatedBytes,
        // and, past inflateGraceBytes, at most inflateRatio times the size
        // of the largest container the document was read from.
        uint64_t inflatedBytes;
        uint64_t inflateRatio;
        uint64_t inflateGraceBytes;
        uint64_t textBytes;
        // Time on the wall clock, waits at the growth gate not counted.
        std::chrono::milliseconds wallTime = std::chrono::seconds(limits::kDocumentWallSeconds);
    };
    // The service's caps (support/Limits.h).
    static Caps defaults();

    // The clock starts here. A set stop flag (may be null; it must outlive
    // the budget) ends the reading as a limit would.
    explicit DocumentBudget(const Caps& caps = defaults(), const std::atomic<bool>* stop = nullptr);

    // Installs the budget for the calling thread until the scope ends;
    // scopes nest, the inner one counts.
    class Scope {
    public:
        explicit Scope(DocumentBudget& budget);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        DocumentBudget* outer_;
    };
    // The calling thread's budget, null when none is installed.
    static DocumentBudget* current();

    // Whether inflating may go on: neither the inflate nor the text limit
    // met, and time left. Looks at the clock only every few calls, so the
    // loops can ask for every node or piece.
    bool mayInflate();
    // Whether walking a part's XML (text already inflated) may go on: no
    // text limit met and time left, or a last look at what was inflated
    // once the time is up.
    bool mayWalk();
    // Counts bytes inflated from a container of containerBytes bytes; false
    // once inflating must stop.
    bool chargeInflated(uint64_t bytes, uint64_t containerBytes);
    // How many more bytes may be inflated from a container of
    // containerBytes bytes.
    uint64_t inflateLeft(uint64_t containerBytes) const;
    // Counts bytes of text given; false once walking must stop.
    bool chargeText(uint64_t bytes);
    // Asked once, on the reading thread, the first time the bytes charged
    // (inflated and text together) pass grownBytes: a document that grows
    // large waits there for its turn among the large ones, as its caller
    // decides. False ends the reading as a stop does.
    using GrowthGate = std::function<bool()>;
    void setGrowthGate(uint64_t grownBytes, GrowthGate gate);

    // The first limit met, kNone while there is none.
    Limit limitMet() const { return met_; }
    const Caps& caps() const { return caps_; }

    // The same for the calling thread's budget (true when none is
    // installed).
    static bool currentMayInflate();
    static bool currentMayWalk();

    // The growth points of every reader, on the calling thread's budget
    // (nothing is limited when none is installed). Text appended to the
    // document's text: false once the reader must end (text limit, time,
    // stop), keeping what it has.
    static bool currentChargeText(uint64_t bytes);
    // Bytes decoded or loaded from a file of fileBytes bytes (a stream
    // inflated or decoded, a part decoded from base64, a stream read into
    // memory): the inflate limit of the containers counts them. False once
    // decoding must end; what was decoded is still read for its text.
    static bool currentChargeDecoded(uint64_t bytes, uint64_t fileBytes);
    // How many more bytes may be decoded from a file of fileBytes bytes:
    // none once decoding must end (no bound when no budget is installed).
    static uint64_t currentDecodeLeft(uint64_t fileBytes);
    // Whether the reading was stopped (the caller's stop flag): what was
    // read is kept by nobody, so a reader may end at once.
    static bool currentStopped();

private:
    void meet(Limit limit);
    bool timeLeft();
    // After the time is up: whether the walk of what was inflated may take
    // one more step (support/Limits.h).
    bool lastLook();
    // After a charge: passes the growth gate when the bytes charged first
    // pass its threshold.
    void grown();
    std::chrono::nanoseconds cpuTime() const;

    Caps caps_;
    clockid_t cpuClock_;
    bool hasCpuClock_;
    std::chrono::nanoseconds cpuStart_{0};
    std::chrono::steady_clock::time_point wallDeadline_;
    GrowthGate gate_;
    uint64_t gateBytes_ = 0;
    const std::atomic<bool>* stop_;
    uint64_t inflated_ = 0;
    uint64_t container_ = 0;
    uint64_t text_ = 0;
    unsigned untilClock_ = 0;
    unsigned lastLookSteps_ = 0;
    uint64_t lastLookFrom_ = 0;
    Limit met_ = Limit::kNone;
    bool timeUp_ = false, inflatedOver_ = false, textOver_ = false;
};

}  // namespace brisel
