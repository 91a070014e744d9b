#pragma once

#include <atomic>

// The one stop request of an update run, shared by the background updater that receives it,
// the engine and the protocol clients that honour it. Another thread may cancel at any time;
// the run looks at it between blocks, records and waits.
class CUpdateCancellation {
public:
    void Cancel() { cancelled.store(true); }
    // Only the owner of a run clears a request, just before the run starts.
    void Reset() { cancelled.store(false); }
    bool IsCancelled() const { return cancelled.load(); }
    // Raises abort_operation when a stop was requested.
    void ThrowIfCancelled() const;
    // Waits about `milliseconds` in short steps; answers false when a stop came meanwhile.
    bool Sleep(int milliseconds) const;

private:
    std::atomic<bool> cancelled{false};
};
