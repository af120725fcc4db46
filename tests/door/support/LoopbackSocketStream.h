// LoopbackSocketStream: a plain blocking TCP connection to 127.0.0.1 that
// keeps the WDXNetworkStream contract, for tests against the Node Door
// server. Nothing happens by itself: pump() waits for bytes and serves the
// pending read from them, on the calling thread (the test runs it as an
// operation of the connection queue).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "door/transport/WDXNetworkStream.h"

namespace doortest {

class LoopbackSocketStream : public WDXNetworkStream {
public:
    // Connects at once; isConnected() tells whether it worked.
    explicit LoopbackSocketStream(int port);
    ~LoopbackSocketStream() override;

    void writeData(const platform::Bytes& data) override;
    void readDataToLength(std::uint64_t length) override;
    void readData() override;
    void cancelRead() override;
    std::shared_ptr<WDXNetworkStreamDelegate> delegate() const override { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<WDXNetworkStreamDelegate> delegate) override { delegate_ = std::move(delegate); }

    // Waits up to timeoutMs for bytes, then delivers what the pending read
    // can take. A closed connection fails the pending read.
    void pump(int timeoutMs);
    bool isConnected() const { return fd_ >= 0; }

private:
    void request(std::uint64_t length);
    void deliver();
    void closeConnection();

    int fd_ = -1;
    std::weak_ptr<WDXNetworkStreamDelegate> delegate_;
    platform::Bytes inbound_;
    std::optional<std::uint64_t> pending_;
    bool delivering_ = false;
};

}  // namespace doortest
