#pragma once

#include "streams/Stream.h"

#include <cstdint>

namespace slib {

// Something told after every successful transfer on the streams it is attached to (progress
// displays, speedometers). A stream being destroyed calls Detach on each of its observers.
class IStreamObserver {
public:
    virtual ~IStreamObserver() = default;
    virtual void Attach(CStream* stream) { AttachObserver(*stream, this); }
    virtual void Detach(CStream* stream) { DetachObserver(*stream, this); }
    virtual void OnTransfer(CStream* stream, int32_t count) = 0;
};

} // namespace slib
