// MemoryNetworkStream: one end of an in-memory byte-stream pair that keeps
// the WDXNetworkStream contract the way the socket does, for tests.
//
// Bytes written at one end arrive at the other; a pending read there is
// served at once, in the thread that wrote (exact-length reads whole,
// any-length reads up to maxDeliveryChunk bytes, to model TCP segments).
// A closed end fails its pending read and any new read within the call and
// drops writes. Every write and read request is recorded so that tests can
// check bytes and read lengths. Not thread-safe: one thread drives a pair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "door/transport/WDXNetworkStream.h"

namespace doortest {

class MemoryNetworkStream : public WDXNetworkStream, public std::enable_shared_from_this<MemoryNetworkStream> {
public:
    // Two connected ends.
    static std::pair<std::shared_ptr<MemoryNetworkStream>, std::shared_ptr<MemoryNetworkStream>> makePair();
    // One end without a peer: tests feed it with inject().
    static std::shared_ptr<MemoryNetworkStream> makeLoose();

    void writeData(const platform::Bytes& data) override;
    void readDataToLength(std::uint64_t length) override;
    void readData() override;
    void cancelRead() override;
    std::shared_ptr<WDXNetworkStreamDelegate> delegate() const override { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<WDXNetworkStreamDelegate> delegate) override { delegate_ = std::move(delegate); }

    // Bytes arriving at this end as if from the peer.
    void inject(const platform::Bytes& data);
    // Closes both ends: pending reads fail, later reads fail at once.
    void close();
    bool isConnected() const { return connected_; }

    // Largest delivery of an any-length read (0: everything buffered).
    void setMaxDeliveryChunk(std::size_t size) { maxDeliveryChunk_ = size; }
    // While paused nothing is delivered; resume() delivers what is due.
    void pause() { paused_ = true; }
    void resume();

    // Each writeData call of this end, in order.
    const std::vector<platform::Bytes>& writes() const { return writes_; }
    // Each read request of this end: the length, or 0 for an any-length read.
    const std::vector<std::uint64_t>& readRequests() const { return readRequests_; }
    std::optional<std::uint64_t> pendingReadLength() const { return pending_; }
    std::size_t bufferedLength() const { return inbound_.size(); }
    // Read-contract breaches seen (a read while one is pending).
    int contractBreaches() const { return breaches_; }

private:
    void request(std::uint64_t length);
    void deliver();
    void deliverOnce();
    void failPendingRead();

    std::weak_ptr<MemoryNetworkStream> peer_;
    std::weak_ptr<WDXNetworkStreamDelegate> delegate_;
    std::vector<std::uint8_t> inbound_;
    std::optional<std::uint64_t> pending_;
    std::vector<platform::Bytes> writes_;
    std::vector<std::uint64_t> readRequests_;
    std::size_t maxDeliveryChunk_ = 0;
    bool connected_ = true;
    bool paused_ = false;
    bool delivering_ = false;
    bool again_ = false;
    int breaches_ = 0;
};

}  // namespace doortest
