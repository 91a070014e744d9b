#pragma once

#include "foundation/Exception.h"
#include "foundation/Log.h"
#include "foundation/String.h"
#include "foundation/Thread.h"
#include "net/Socket.h"
#include "streams/MemoryStream.h"
#include "support/TestLog.h"
#include "support/TestText.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace socket_test {

using testing_support::Text;

using testing_support::LogHas;
using testing_support::MemoryLogText;

// Runs the action and returns the exception of type E it throws (null when it throws
// nothing or something else, which is recorded as a failure).
template <class E, class Action> std::unique_ptr<E> CatchOf(Action action) {
    try {
        action();
    } catch (const E& expected) {
        return std::unique_ptr<E>(new E(expected));
    } catch (...) {
        try {
            throw;
        } catch (const slib::exception& other) {
            ADD_FAILURE() << "another exception: " << Text(other.Message());
        } catch (...) {
            ADD_FAILURE() << "a foreign exception";
        }
        return nullptr;
    }
    ADD_FAILURE() << "expected an exception";
    return nullptr;
}

template <class E, class Action> std::string MessageOf(Action action) {
    const std::unique_ptr<E> error = CatchOf<E>(action);
    return error ? Text(error->Message()) : std::string();
}

inline uint64_t Now() {
    return GetTickCount64();
}

// Keeps the peer's side open and silent until the test is over.
class Release {
public:
    void Wait(int maxMs = 20000) {
        const uint64_t end = Now() + static_cast<uint64_t>(maxMs);
        while (!released.load() && Now() < end)
            Sleep(10);
    }
    void Set() { released.store(true); }

private:
    std::atomic<bool> released{false};
};

// A listening socket on 127.0.0.1 whose peer side runs on its own thread: the thread
// accepts one connection and hands it to the body.
class LoopbackPeer {
public:
    LoopbackPeer(uint16_t port, std::function<void(CSocketClient&)> body) {
        server.SetHost("127.0.0.1");
        server.SetPort(port);
        server.Listen();
        worker = std::thread([this, body] {
            CSocketClient connection;
            if (!server.Accept(connection))
                return;
            try {
                body(connection);
            } catch (const slib::exception&) {
                // The client side of the test reports what matters.
            }
        });
    }
    ~LoopbackPeer() {
        if (worker.joinable())
            worker.join();
    }

    CSocketServer server;

private:
    std::thread worker;
};

// A worker thread of the program's own kind (so Terminate reaches its waits).
class LambdaThread : public slib::CThread {
public:
    explicit LambdaThread(std::function<int()> body) : body(std::move(body)) {}
    ~LambdaThread() override { WaitFor(10000); }

    int Execute() override { return body(); }

private:
    std::function<int()> body;
};

} // namespace socket_test
