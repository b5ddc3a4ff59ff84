/*
 * Keeps running totals for the reading of one document and turns them into yes-or-no answers for
 * the readers' loops. A charge adds to a total, may pass the growth gate, and ends with the same
 * question a loop would ask. Questions test the flags already set first, and look at the stop flag
 * and the clocks only now and then. The static forms forward to the budget that the innermost
 * Scope put in a thread-local pointer, and answer as unlimited when there is none.
 */
#include "extraction/DocumentBudget.h"

#include <algorithm>
#include <cstdint>
#include <pthread.h>

#include "support/Limits.h"

namespace brisel {

namespace {

thread_local DocumentBudget* installed = nullptr;

// Reading the clock costs far more than one node of XML or one piece of an
// entry; every this many questions is often enough for a limit of seconds.
constexpr unsigned kCallsPerClockLook = 64;

}  // namespace

DocumentBudget::Caps DocumentBudget::defaults()
{
    // The wall time is not listed, so it takes the default given in Caps; the values must stay in
    // the order of its fields.
    return Caps{std::chrono::seconds(limits::kDocumentTimeSeconds), limits::kMaxDocumentInflatedBytes,
                limits::kMaxDocumentInflateRatio, limits::kDocumentInflateGraceBytes,
                limits::kMaxDocumentTextBytes};
}

DocumentBudget::DocumentBudget(const Caps& caps, const std::atomic<bool>* stop)
    : caps_(caps),
      // The clock of this thread, readable from any: the budget's questions
      // all come from the thread that reads, but need not.
      hasCpuClock_(pthread_getcpuclockid(pthread_self(), &cpuClock_) == 0),
      wallDeadline_(std::chrono::steady_clock::now() + caps.wallTime),
      stop_(stop)
{
    // cpuTime() reads both cpuClock_ and hasCpuClock_, so this waits until they are set.
    cpuStart_ = cpuTime();
}

std::chrono::nanoseconds DocumentBudget::cpuTime() const
{
    timespec ts{};
    // Without a readable clock the start and every later reading are zero, no CPU time seems to
    // pass, and the wall deadline alone bounds the time.
    if (!hasCpuClock_ || clock_gettime(cpuClock_, &ts) != 0)
        return std::chrono::nanoseconds(0);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

void DocumentBudget::setGrowthGate(uint64_t grownBytes, GrowthGate gate)
{
    gateBytes_ = grownBytes;
    gate_ = std::move(gate);
    // The totals may already be past the threshold, in which case the gate is asked within this
    // call.
    grown();
}

void DocumentBudget::grown()
{
    if (!gate_ || inflated_ + text_ <= gateBytes_)
        return;
    // Taken out before it is called, so that a charge made while the gate runs does not ask it
    // again. A moved-from function has no promised state, hence the explicit null.
    const GrowthGate gate = std::move(gate_);
    gate_ = nullptr;
    const auto before = std::chrono::steady_clock::now();
    const bool pass = gate();
    // Waiting for its turn is not reading.
    wallDeadline_ += std::chrono::steady_clock::now() - before;
    if (!pass) {
        timeUp_ = true;
        met_ = Limit::kStopped;
    }
}

// Scopes must end in reverse order on the thread that made them, since each puts back the pointer
// it found; the budget must outlive its scope.
DocumentBudget::Scope::Scope(DocumentBudget& budget) : outer_(installed) { installed = &budget; }

DocumentBudget::Scope::~Scope() { installed = outer_; }

DocumentBudget* DocumentBudget::current() { return installed; }

bool DocumentBudget::currentMayInflate() { return !installed || installed->mayInflate(); }

bool DocumentBudget::currentMayWalk() { return !installed || installed->mayWalk(); }

bool DocumentBudget::currentChargeText(uint64_t bytes) { return !installed || installed->chargeText(bytes); }

bool DocumentBudget::currentChargeDecoded(uint64_t bytes, uint64_t fileBytes)
{
    return !installed || installed->chargeInflated(bytes, fileBytes);
}

uint64_t DocumentBudget::currentDecodeLeft(uint64_t fileBytes)
{
    if (!installed)
        return UINT64_MAX;
    // mayInflate() comes first so that a met time or text limit also leaves nothing, whatever room
    // the inflate limit still has.
    return installed->mayInflate() ? installed->inflateLeft(fileBytes) : 0;
}

bool DocumentBudget::currentStopped()
{
    if (!installed)
        return false;
    // Asked only so that the stop flag gets its periodic look; the answer can lag behind the flag
    // by up to kCallsPerClockLook questions.
    installed->mayWalk();
    return installed->limitMet() == Limit::kStopped;
}

void DocumentBudget::meet(Limit limit)
{
    if (met_ == Limit::kNone)
        met_ = limit;
}

bool DocumentBudget::timeLeft()
{
    if (timeUp_)
        return false;
    // The counter starts at 0, so the first question looks; the unsigned wrap is overwritten at
    // once. The next 64 questions then pass without a look and the one after them looks again.
    if (untilClock_-- > 0)
        return true;
    untilClock_ = kCallsPerClockLook;
    if (stop_ && stop_->load(std::memory_order_relaxed)) {
        timeUp_ = true;
        // A stop counts whatever was met before it: the text is not kept.
        met_ = Limit::kStopped;
    } else if (cpuTime() - cpuStart_ >= caps_.time) {
        timeUp_ = true;
        meet(Limit::kTime);
    } else if (std::chrono::steady_clock::now() >= wallDeadline_) {
        timeUp_ = true;
        meet(Limit::kWallTime);
    }
    return !timeUp_;
}

bool DocumentBudget::mayInflate() { return !inflatedOver_ && !textOver_ && timeLeft(); }

bool DocumentBudget::mayWalk() { return !textOver_ && (timeLeft() || lastLook()); }

bool DocumentBudget::lastLook()
{
    if (met_ == Limit::kStopped)
        return false;
    // The first step marks the text total, so the allowance covers only text added after the time
    // ran out.
    if (lastLookSteps_ == 0)
        lastLookFrom_ = text_;
    ++lastLookSteps_;
    return lastLookSteps_ <= limits::kDocumentLastLookSteps &&
           text_ - lastLookFrom_ < limits::kDocumentLastLookTextBytes;
}

uint64_t DocumentBudget::inflateLeft(uint64_t containerBytes) const
{
    // The product cannot wrap: a container is below 4 GiB and the ratio a
    // small number.
    const uint64_t container = std::max(container_, containerBytes);
    // With a ratio of 100, a grace of 1000 and a large total cap, a container of 50 bytes allows
    // 5000, while one of 5 bytes still gets the grace of 1000.
    const uint64_t allowed =
        std::min(caps_.inflatedBytes, std::max(caps_.inflateGraceBytes, caps_.inflateRatio * container));
    return allowed > inflated_ ? allowed - inflated_ : 0;
}

bool DocumentBudget::chargeInflated(uint64_t bytes, uint64_t containerBytes)
{
    // Must be read before inflated_ grows, or the new bytes would count twice. With 1000 left, a
    // charge of 1000 passes and 1001 meets the limit.
    const uint64_t left = inflateLeft(containerBytes);
    container_ = std::max(container_, containerBytes);
    inflated_ += bytes;
    if (bytes > left && !inflatedOver_) {
        inflatedOver_ = true;
        meet(Limit::kInflated);
    }
    grown();
    return mayInflate();
}

bool DocumentBudget::chargeText(uint64_t bytes)
{
    text_ += bytes;
    if (text_ > caps_.textBytes && !textOver_) {
        textOver_ = true;
        meet(Limit::kText);
    }
    grown();
    return mayWalk();
}

}  // namespace brisel
