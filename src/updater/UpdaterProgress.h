#pragma once

#include "foundation/String.h"
#include "streams/Progress.h"
#include "streams/StreamObserver.h"

#include <cstdint>

// Figures of one transfer: how far it is, how fast it goes and how long it still takes.
struct TransferStats {
    int64_t startMs = 0;
    uint32_t current = 0;
    uint32_t total = 0;
    int64_t sampleMs = 0;
    uint32_t sampleBytes = 0;
    int percent = 0;
    int elapsed = 0;        // seconds
    uint32_t speed = 0;     // bytes per second
    uint32_t remaining = 0; // seconds
    slib::string speedText;
    slib::string currentText;

    // The monotonic clock the figures are taken on, in milliseconds.
    static int64_t NowMs();

    // Starts the clock and the speed sample now.
    void Restart() { Restart(NowMs()); }
    void Restart(int64_t nowMs);
    // Recomputes the figures for `current` and `total` as they stand now.
    void Update() { Update(NowMs()); }
    void Update(int64_t nowMs);
};

// The updater's progress: a CProgress that also keeps the transfer statistics.
class CUpdaterProgress : public slib::CProgress {
public:
    TransferStats stats;
};

// Keeps transfer statistics current from a stream's position while it is attached; the
// amount already counted when it is attached stays as the base.
class StreamSpeedometer : public slib::IStreamObserver {
public:
    StreamSpeedometer(slib::CStream& stream, TransferStats& stats);
    ~StreamSpeedometer() override;
    StreamSpeedometer(const StreamSpeedometer&) = delete;
    StreamSpeedometer& operator=(const StreamSpeedometer&) = delete;

    void Attach(slib::CStream* stream) override;
    void Detach(slib::CStream* stream) override;
    void OnTransfer(slib::CStream* stream, int32_t count) override;

private:
    slib::CStream* stream = nullptr;
    TransferStats& stats;
    uint32_t base = 0;
};
