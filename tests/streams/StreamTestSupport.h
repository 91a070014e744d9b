#pragma once

#include "foundation/Exception.h"
#include "foundation/String.h"
#include "streams/StreamObserver.h"
#include "support/TestText.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace streams_test {

using testing_support::Text;

// Runs the action and returns the message of the exception of type E it throws; records a
// failure when it throws nothing.
template <class E, class Action> std::string MessageOf(Action action) {
    try {
        action();
    } catch (const E& error) {
        return error.Message().CStr();
    }
    ADD_FAILURE() << "expected an exception";
    return std::string();
}

// Remembers every transfer it is told about.
class RecordingObserver : public slib::IStreamObserver {
public:
    void OnTransfer(slib::CStream* stream, int32_t count) override {
        transfers.push_back(std::make_pair(stream, count));
    }

    std::vector<int32_t> CountsFor(slib::CStream* stream) const {
        std::vector<int32_t> counts;
        for (const auto& transfer : transfers) {
            if (transfer.first == stream)
                counts.push_back(transfer.second);
        }
        return counts;
    }

    std::vector<std::pair<slib::CStream*, int32_t>> transfers;
};

inline std::vector<char> Pattern(int length, int modulus = 251) {
    std::vector<char> bytes(length);
    for (int i = 0; i < length; ++i)
        bytes[i] = static_cast<char>(i % modulus);
    return bytes;
}

} // namespace streams_test
