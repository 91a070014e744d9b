#pragma once

#include "foundation/Exception.h"
#include "foundation/String.h"
#include "streams/MemoryStream.h"
#include "support/ProgramRunner.h"
#include "support/TestText.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <windows.h>

namespace http_test {

using testing_support::Text;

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

// Everything left in a stream, read until it ends.
inline std::string ReadToEnd(slib::CStream& stream) {
    std::string result;
    std::vector<char> buffer(65536);
    for (;;) {
        int32_t got = stream.ReadBuffer(buffer.data(), static_cast<int32_t>(buffer.size()));
        if (got <= 0)
            break;
        result.append(buffer.data(), got);
    }
    return result;
}

// The requests a test server recorded, one file per tag in a folder of the build tree. Each
// test uses tags of its own and starts without a record.
class RequestRecords {
public:
    explicit RequestRecords(const std::string& folder) : folder(folder) {}

    // Deletes the tag's record and returns the tag.
    std::string Fresh(const std::string& tag) const {
        DeleteFileA(PathOf(tag).c_str());
        return tag;
    }

    // The recorded request; empty when there is none.
    std::string Read(const std::string& tag) const {
        std::ifstream file(PathOf(tag), std::ios::binary);
        std::stringstream content;
        content << file.rdbuf();
        return content.str();
    }

private:
    std::string PathOf(const std::string& tag) const {
        return testing_support::BuildPath(folder + "/" + tag + ".req");
    }

    std::string folder;
};

} // namespace http_test
