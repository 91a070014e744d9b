#pragma once

#include "foundation/Exception.h"
#include "foundation/String.h"
#include "streams/MemoryStream.h"

#include <gtest/gtest.h>

#include <string>

namespace http_test {

inline std::string Text(const slib::string& text) {
    return std::string(text.CStr(), text.Length());
}

// Runs the action and returns the message of the exception of type E it throws; records a
// failure when it throws nothing or something else.
template <class E, class Action> std::string MessageOf(Action action) {
    try {
        action();
    } catch (const slib::exception& error) {
        std::string message = Text(error.Message());
        bool expectedType = dynamic_cast<const E*>(&error) != nullptr;
        EXPECT_TRUE(expectedType) << "an exception of another type: " << message;
        return message;
    }
    ADD_FAILURE() << "expected an exception";
    return std::string();
}

// A memory stream holding the bytes, positioned at their start.
inline void Fill(slib::CMemoryStream& stream, const std::string& bytes) {
    stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    stream.set_position(0);
}

inline std::string Contents(slib::CMemoryStream& stream) {
    return std::string(stream.Memory(), stream.size());
}

} // namespace http_test
