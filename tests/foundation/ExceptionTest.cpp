/*
 * Checks slib's exception types. Constructing one writes "exception : <message>" to the in-memory
 * log while copying does not. OS exceptions take their code from the thread's last error and their
 * text from SystemErrorText. The other types build fixed message formats, ThrowSocketError skips
 * WSAEWOULDBLOCK, and ThrowIfFalse throws only on false.
 */
#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "streams/MemoryStream.h"
#include "support/TestLog.h"

#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

using testing_support::MemoryLogText;

using slib::string;

TEST(ExceptionTest, ConstructionLogsTheMessageAndCopiesDoNot) {
    // The tick count makes the marker unique, so the search finds the line written by this
    // construction and not an earlier one.
    const string marker = string::Format("marker-%u", GetTickCount());
    slib::exception original(marker);
    EXPECT_STREQ(marker.CStr(), original.Message().CStr());
    const std::string log = MemoryLogText();
    EXPECT_NE(std::string::npos, log.find(("exception : " + marker).CStr()));

    // An unchanged log size after the copy shows that the copy constructor wrote nothing.
    const size_t before = MemoryLogText().size();
    slib::exception copy(original);
    EXPECT_STREQ(marker.CStr(), copy.Message().CStr());
    EXPECT_EQ(before, MemoryLogText().size());
}

TEST(ExceptionTest, OsExceptionCarriesTheSystemErrorAndOperation) {
    HANDLE file =
        CreateFileA("Z:\\no\\such\\file.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_EQ(INVALID_HANDLE_VALUE, file);
    // The error is set explicitly, so the code does not depend on what the failed open left
    // behind.
    SetLastError(ERROR_FILE_NOT_FOUND);
    slib::os_exception error("Open file");
    EXPECT_EQ(2u, error.Code());
    // The message is the operation, a fixed separator text and the system's description of code 2.
    const string expected = "Open file провалено - " + slib::SystemErrorText(2);
    EXPECT_STREQ(expected.CStr(), error.Message().CStr());
    EXPECT_FALSE(slib::SystemErrorText(2).IsEmpty());
}

TEST(ExceptionTest, OsExceptionWithoutOperationIsTheDescriptionAlone) {
    SetLastError(ERROR_ACCESS_DENIED);
    // Without an operation the message is the system description alone, and the code is read from
    // the last error, 5.
    slib::os_exception error;
    EXPECT_EQ(5u, error.Code());
    EXPECT_STREQ(slib::SystemErrorText(5).CStr(), error.Message().CStr());
}

// The zlib form with a null text still keeps the space after the code. The two-argument http form
// has no status code, only the text and the url.
TEST(ExceptionTest, FixedMessages) {
    EXPECT_STREQ("operation aborted", slib::abort_operation().Message().CStr());
    EXPECT_STREQ("Socket receive fail: timeout", slib::socket_stream_timeout().Message().CStr());
    EXPECT_STREQ("Неверный параметр 'mode'", slib::invalid_parameter("mode").Message().CStr());
    EXPECT_STREQ("gzip return code (-3) bad data",
                 slib::zlib_exception(-3, "bad data").Message().CStr());
    EXPECT_STREQ("gzip return code (-5) ", slib::zlib_exception(-5, nullptr).Message().CStr());
    EXPECT_STREQ("http server return error (404) Not Found [url=http://h/x]",
                 slib::http_exception("404", "Not Found", "http://h/x").Message().CStr());
    EXPECT_STREQ("timeout [url=http://h/x]",
                 slib::http_exception("timeout", "http://h/x").Message().CStr());
    EXPECT_STREQ("server says no", slib::remote_exception("server says no").Message().CStr());
}

// WSAEWOULDBLOCK returns quietly. Any other code throws socket_exception carrying that code, with
// the number in decimal (10061) in the message.
TEST(ExceptionTest, ThrowSocketErrorIgnoresWouldBlock) {
    WSASetLastError(WSAEWOULDBLOCK);
    EXPECT_NO_THROW(slib::ThrowSocketError("send"));
    WSASetLastError(WSAECONNREFUSED);
    try {
        slib::ThrowSocketError("connect");
        FAIL() << "expected socket_exception";
    } catch (const slib::socket_exception& e) {
        EXPECT_EQ(WSAECONNREFUSED, e.Code());
        EXPECT_STREQ("connect failed (socket error 10061).", e.Message().CStr());
    }
}

TEST(ExceptionTest, ThrowIfFalseThrowsOnlyOnFalse) {
    EXPECT_NO_THROW(slib::ThrowIfFalse(true, "never"));
    try {
        slib::ThrowIfFalse(false, "condition failed");
        FAIL();
    } catch (const slib::exception& e) {
        EXPECT_STREQ("condition failed", e.Message().CStr());
    }
}
