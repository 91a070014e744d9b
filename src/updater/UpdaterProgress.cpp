/*
 * Derives transfer figures from byte counts on a monotonic clock: percent, elapsed seconds,
 * sampled speed, remaining seconds and size texts. StreamSpeedometer attaches to a stream when it
 * is constructed and restarts the clock. Each transfer then sets current to base plus the stream's
 * position and recomputes the figures.
 */
#include "updater/UpdaterProgress.h"

#include <chrono>

using slib::CStream;

int64_t TransferStats::NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void TransferStats::Restart(int64_t nowMs) {
    startMs = nowMs;
    sampleMs = nowMs;
    sampleBytes = current;
    speed = 0;
    remaining = 0;
    Update(nowMs);
}

// The speed is sampled over at least a second, so that single blocks do not make it jump.
void TransferStats::Update(int64_t nowMs) {
    // Widened to 64 bits so current*100 cannot overflow; 300 of 1200 bytes gives 25.
    percent = total == 0 ? 0 : static_cast<int>(static_cast<uint64_t>(current) * 100 / total);
    elapsed = static_cast<int>((nowMs - startMs) / 1000);
    int64_t sinceSample = nowMs - sampleMs;
    if (sinceSample > 1000) {
        int64_t moved = static_cast<int64_t>(current) - sampleBytes;
        // Bytes moved since the sample, scaled to per second: 3000 bytes over 1500 ms gives 2000;
        // a drop in current gives 0.
        speed = moved > 0 ? static_cast<uint32_t>(moved * 1000 / sinceSample) : 0;
        sampleMs = nowMs;
        sampleBytes = current;
    }
    // Zero speed or a finished transfer leaves remaining at 0, which also avoids dividing by zero.
    remaining = speed == 0 || current >= total ? 0 : (total - current) / speed;
    speedText = slib::FormatSize(static_cast<int32_t>(speed));
    currentText = slib::FormatSize(static_cast<int32_t>(current));
}

StreamSpeedometer::StreamSpeedometer(CStream& target, TransferStats& stats) : stats(stats) {
    Attach(&target);
}

StreamSpeedometer::~StreamSpeedometer() {
    if (stream != nullptr)
        Detach(stream);
}

void StreamSpeedometer::Attach(CStream* target) {
    stream = target;
    slib::AttachObserver(*target, this);
    // Bytes counted before this stream stay as the base, so its positions add to them.
    base = stats.current;
    stats.Restart();
}

// Detached, the statistics show no transfer any more.
void StreamSpeedometer::Detach(CStream* target) {
    slib::DetachObserver(*target, this);
    // Detaching a stream other than the attached one only removes the observer; the statistics
    // stay.
    if (target != stream)
        return;
    stream = nullptr;
    stats.current = 0;
    stats.Update();
}

void StreamSpeedometer::OnTransfer(CStream* target, int32_t) {
    if (target != stream)
        return;
    stats.current = base + static_cast<uint32_t>(target->position());
    stats.Update();
}
