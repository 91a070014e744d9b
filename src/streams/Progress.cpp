/*
 * Keeps one process-wide display callback and one process-wide wait target, and turns stream
 * positions into progress figures for that callback. A CProgress holds a caption and done and
 * expected counts; every change goes through Update, which builds the text and percent and hands
 * them to the sink when one is set. Streams call OnTransfer after each transfer, and the observer
 * reads the stream's position to get the new done count, either as it is or multiplied by a scale
 * fixed at AttachScaled. CProgressStreamHelper does the same for a CProgress it points to. Wait
 * ticks reach the newest CProgress through a static hook.
 */
#include "streams/Progress.h"

#include "foundation/Cancellation.h"
#include "foundation/Exception.h"
#include "foundation/Translator.h"

#include <atomic>
#include <cmath>

namespace slib {

namespace {

// Function-local statics are created on their first call, so the slots exist whenever they are
// first used; atomics let threads set and read them without a lock.
std::atomic<ProgressSink>& SinkSlot() {
    static std::atomic<ProgressSink> sink{nullptr};
    return sink;
}

// The progress object that shows the wait ticks: the newest one constructed.
std::atomic<CProgress*>& WaitTargetSlot() {
    static std::atomic<CProgress*> target{nullptr};
    return target;
}

// Both observer classes use these texts, so they refuse a second attachment and an unsized stream
// with the same words.
const char* const AttachedTwiceText = "CProgress can be attached only to one stream at once.";
const char* const UnknownSizeText = "Can`t attach CProgress to pipe stream.";

// A scaled figure as a byte count; out-of-range values end at the range's ends.
uint32_t ScaledCount(double value) {
    // Flooring first makes 2.9 count as 2; the negated comparison also sends NaN to 0, since every
    // comparison with NaN is false.
    value = std::floor(value);
    if (!(value > 0))
        return 0;
    // 4294967295 is the largest uint32_t, and converting a larger double to it would be undefined.
    if (value >= 4294967295.0)
        return 4294967295u;
    return static_cast<uint32_t>(value);
}

// Bytes left in a stream of known size; a stream at or past its end scales by nothing.
double Remaining(CStream& stream) {
    return static_cast<double>(stream.size()) - static_cast<double>(stream.position());
}

} // namespace

void SetProgressSink(ProgressSink sink) {
    SinkSlot().store(sink);
}

ProgressSink CurrentProgressSink() {
    return SinkSlot().load();
}

// Each new object takes over the wait target, and the installed hook forwards to whatever object
// the slot holds when a tick arrives, not necessarily this one.
CProgress::CProgress() {
    WaitTargetSlot().store(this);
    SetWaitHook(&CProgress::OnWaitTick);
}

// The hook goes whichever progress object installed it last.
CProgress::~CProgress() {
    SetWaitHook(nullptr);
    WaitTargetSlot().store(nullptr);
    // An object destroyed while attached takes itself off the stream's observer list, and any
    // exception is swallowed because a destructor must not throw.
    if (stream != nullptr) {
        try {
            Detach(stream);
        } catch (...) {
        }
    }
}

// Static so that it can be passed to SetWaitHook as a plain function pointer; it reads the target
// slot anew at each tick.
void CProgress::OnWaitTick(int& counter) {
    CProgress* target = WaitTargetSlot().load();
    if (target != nullptr)
        target->TakeWaitTick(counter);
}

// One wait at a time is shown: ticks of another wait are ignored until the shown one ends.
void CProgress::TakeWaitTick(const int& counter) {
    if (waitOwner != nullptr && waitOwner != &counter)
        return;
    // A counter that falls to 0 ends its wait and frees the slot for another wait; a non-zero
    // value makes this counter the owner. For example, a tick of 3 from counter A makes A the
    // owner, and A's later tick of 0 releases it.
    waitOwner = counter != 0 ? &counter : nullptr;
    // Only a changed count is pushed, so repeated ticks of the same value cause no display call.
    if (counter != waitCount) {
        waitCount = counter;
        Update();
    }
}

void CProgress::SetCaption(const string& text) {
    // An unchanged caption returns before the wait count is cleared, so the number of a running
    // wait stays shown.
    if (text.Equals(caption))
        return;
    caption = text;
    // A new caption starts without wait ticks, so Text shows no stale count.
    waitCount = 0;
    Update();
}

void CProgress::Reset() {
    // Only done and caption are cleared; expected and the wait count keep their values.
    done = 0;
    caption = string();
    Update();
}

string CProgress::Text() const {
    string text = caption;
    // With caption "Copying" and waitCount 3 the text is "Copying (3)".
    if (waitCount != 0)
        text += string::Format(" (%d)", waitCount);
    return text;
}

// Nothing expected (a stream of unknown size) gives no meaningful share: 0 is shown.
int CProgress::Percent() const {
    if (done == 0 || expected == 0)
        return 0;
    // Computed in double so that done * 100 cannot overflow 32 bits: done 50 against expected 200
    // gives 25. A done above expected gives more than 100.
    return static_cast<int>(static_cast<double>(done) * 100.0 / static_cast<double>(expected));
}

void CProgress::Update() {
    // Read once, so the sink that is called is the one that was checked for null even if another
    // thread changes the slot.
    ProgressSink sink = CurrentProgressSink();
    if (sink == nullptr)
        return;
    sink(Text(), this, Percent());
}

void CProgress::Attach(CStream* target) {
    // A second Attach throws before any state changes.
    if (stream != nullptr)
        throw exception(AttachedTwiceText);
    stream = target;
    AttachObserver(*target, this);
    int32_t size = target->size();
    // A size of -1 marks a stream of unknown size, so expected becomes 0 and Percent stays 0.
    // Otherwise expected is what lies between position and end: size 1000 at position 200 gives
    // 800.
    expected = size == -1 ? 0 : static_cast<uint32_t>(size - target->position());
    done = 0;
    Update();
    scaled = false;
}

// The size is checked before attaching, so a refused stream is not left attached.
void CProgress::AttachScaled(CStream* target, uint32_t amount) {
    if (stream != nullptr)
        throw exception(AttachedTwiceText);
    if (target->size() == -1)
        throw exception(UnknownSizeText);
    double remaining = Remaining(*target);
    stream = target;
    AttachObserver(*target, this);
    // The factor maps stream positions onto done counts: amount 500, done 100 and 1200 bytes left
    // give a scale of 0.5. A stream with nothing left gets 0 instead of a division by zero.
    scale = remaining > 0 ? (static_cast<double>(amount) + done) / remaining : 0;
    scaled = true;
}

void CProgress::Unhook(CStream* attached) {
    // A plain attachment clears done and caption when it ends; a scaled one keeps done, so later
    // work carries on from it.
    if (!scaled)
        Reset();
    DetachObserver(*attached, this);
    stream = nullptr;
}

void CProgress::Detach(CStream* target) {
    // A stream this object is not tracking is still taken off that stream's list, and nothing else
    // changes.
    if (target != stream) {
        DetachObserver(*target, this);
        return;
    }
    Unhook(target);
}

void CProgress::OnTransfer(CStream* target, int32_t count) {
    // Notices from any stream other than the tracked one are ignored.
    if (target != stream)
        return;
    // done follows the absolute position; when scaled, it is that position times scale, floored.
    // With scale 0.5, position 801 gives done 400.
    uint32_t position = static_cast<uint32_t>(target->position());
    uint32_t now = scaled ? ScaledCount(scale * position) : position;
    // Only a change reaches the sink, so transfers too small to move done send no update.
    if (now != done) {
        done = now;
        Update();
    }
}

// The helper keeps a pointer to progress, which has to outlive it because transfers and the
// destructor's detach reach through that pointer.
CProgressStreamHelper::CProgressStreamHelper(CProgress& progress) : progress(&progress) {}

CProgressStreamHelper::~CProgressStreamHelper() {
    if (stream != nullptr) {
        try {
            Detach(stream);
        } catch (...) {
        }
    }
}

void CProgressStreamHelper::Attach(CStream* attached) {
    if (stream != nullptr)
        throw exception(AttachedTwiceText);
    // Unlike CProgress::Attach, an unsized stream is refused here before anything is attached.
    int32_t size = attached->size();
    if (size == -1)
        throw exception(UnknownSizeText);
    stream = attached;
    scaled = false;
    AttachObserver(*attached, this);
    // The fed progress's expected and done counts are overwritten.
    progress->expected = static_cast<uint32_t>(size - attached->position());
    progress->done = 0;
    progress->Update();
}

// The progress runs from where it stands now to target while the stream goes to its end.
void CProgressStreamHelper::AttachScaled(CStream* attached, uint32_t total) {
    if (stream != nullptr)
        throw exception(AttachedTwiceText);
    if (attached->size() == -1)
        throw exception(UnknownSizeText);
    double remaining = Remaining(*attached);
    start = progress->done;
    target = total;
    // With done at 300, total 1000 and a stream running from 0 to 1400, scale is 0.5, so the end
    // position gives 0.5 * 1400 + 300 = 1000.
    scale = remaining > 0 ? (static_cast<double>(total) - start) / remaining : 0;
    scaled = true;
    stream = attached;
    AttachObserver(*attached, this);
}

void CProgressStreamHelper::Unhook(CStream* attached) {
    // Only a plain attachment resets the fed progress when it ends.
    if (!scaled)
        progress->Reset();
    DetachObserver(*attached, this);
    stream = nullptr;
}

void CProgressStreamHelper::Detach(CStream* attached) {
    if (attached != stream) {
        DetachObserver(*attached, this);
        return;
    }
    Unhook(attached);
}

void CProgressStreamHelper::OnTransfer(CStream* attached, int32_t count) {
    if (attached != stream)
        return;
    uint32_t position = static_cast<uint32_t>(attached->position());
    uint32_t now = scaled ? ScaledCount(scale * position + start) : position;
    if (now != progress->done) {
        progress->done = now;
        progress->Update();
    }
}

string SizeUnit(int unit) {
    switch (unit) {
    case 0:
        return Tr("B");
    case 1:
        return Tr("KB");
    case 2:
        return Tr("MB");
    case 3:
        return Tr("GB");
    case 4:
        return Tr("TB");
    default:
        return string();
    }
}

string FormatTransfer(const TransferFigures& figures) {
    if (figures.active == 0)
        return string();
    // The done figure carries no unit when it shares the total's, so 1.5 of 3.0MB names the unit
    // once.
    string doneUnit = figures.doneUnit == figures.totalUnit ? string() : SizeUnit(figures.doneUnit);
    string text = string::Format(Tr("%3.1f%s of %3.1f%s").CStr(), figures.done, doneUnit.CStr(),
                                 figures.total, SizeUnit(figures.totalUnit).CStr());
    // The speed is added only when positive, for example " 2.0MB/s".
    if (figures.speed > 0)
        text += string::Format(Tr(" %3.1f%s/%s").CStr(), figures.speed,
                               SizeUnit(figures.speedUnit).CStr(), Tr("s").CStr());
    return text;
}

string FormatSize(int32_t bytes) {
    // The cast to uint32_t reads a negative count as its unsigned value, so the figure is not
    // negative.
    double value = static_cast<uint32_t>(bytes);
    int unit = 0;
    // Dividing by 1024 while the value exceeds 999 keeps at most three digits: 120000 bytes
    // becomes about 117.2, shown as 117KB.
    while (value > 999) {
        value /= 1024;
        ++unit;
    }
    return string::Format("%u", static_cast<unsigned>(value)) + SizeUnit(unit);
}

} // namespace slib
