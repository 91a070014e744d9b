#pragma once

#include "foundation/String.h"
#include "streams/StreamObserver.h"

#include <cstdint>

namespace slib {

class CProgress;

// The one process-wide display of progress: told the text to show, the progress object and
// the percentage. Null when nothing displays progress.
using ProgressSink = void (*)(const string& text, CProgress* progress, int percent);

void SetProgressSink(ProgressSink sink);
ProgressSink CurrentProgressSink();

// A caption and a count of bytes done against bytes expected, pushed to the display sink
// whenever they change. Attached to a stream, it follows the stream's position. The newest
// progress object also shows the ticks of a waiting thread after its caption.
class CProgress : public IStreamObserver {
public:
    CProgress();
    ~CProgress() override;
    CProgress(const CProgress&) = delete;
    CProgress& operator=(const CProgress&) = delete;

    void Attach(CStream* stream) override;
    void Detach(CStream* stream) override;
    void OnTransfer(CStream* stream, int32_t count) override;
    virtual void AttachScaled(CStream* stream, uint32_t amount);

    void SetCaption(const string& text);
    void Reset();
    void Update();

    // The text the display is given: the caption, with the wait ticks when there are any.
    string Text() const;
    // done against expected in whole percent; 0 when nothing is done or nothing expected.
    int Percent() const;

    uint32_t expected = 0;
    string caption;
    int32_t waitCount = 0;
    uint32_t done = 0;
    CStream* stream = nullptr;
    bool scaled = false;
    double scale = 0;
    const int* waitOwner = nullptr;

private:
    static void OnWaitTick(int& counter);
    void TakeWaitTick(const int& counter);
    void Unhook(CStream* attached);
};

// Feeds another progress object from a stream, either plainly or as a share of its range:
// a scaled attachment makes the progress run from where it stands to a given total.
class CProgressStreamHelper : public IStreamObserver {
public:
    explicit CProgressStreamHelper(CProgress& progress);
    ~CProgressStreamHelper() override;
    CProgressStreamHelper(const CProgressStreamHelper&) = delete;
    CProgressStreamHelper& operator=(const CProgressStreamHelper&) = delete;

    void Attach(CStream* stream) override;
    void Detach(CStream* stream) override;
    void OnTransfer(CStream* stream, int32_t count) override;
    virtual void AttachScaled(CStream* stream, uint32_t target);

private:
    void Unhook(CStream* attached);

    CProgress* progress;
    CStream* stream = nullptr;
    bool scaled = false;
    double scale = 0;
    uint32_t start = 0;
    uint32_t target = 0;
};

// Unit numbers of the transfer figures: 0 B, 1 KB, 2 MB, 3 GB, 4 TB.
struct TransferFigures {
    int active = 0;
    double total = 0;
    int totalUnit = 0;
    double done = 0;
    int doneUnit = 0;
    double speed = 0;
    int speedUnit = 0;
};

// The translated name of a unit number; empty for numbers outside 0-4.
string SizeUnit(int unit);
// "done of total" with the speed when there is one; empty when not active.
string FormatTransfer(const TransferFigures& figures);
// A byte count as short text, such as "117KB".
string FormatSize(int32_t bytes);

} // namespace slib
