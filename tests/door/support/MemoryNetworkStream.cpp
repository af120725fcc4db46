/*
 * Joins two in-memory ends so that a write at one becomes a delivery at the other within the same
 * call. Written bytes go through inject() into the peer's inbound_, and deliver() hands them over
 * once a read is pending and the end is not paused. Each end refers to its peer weakly, so a test
 * must hold both for traffic to flow. Closing either end closes the other.
 */
#include "door/support/MemoryNetworkStream.h"

namespace doortest {

std::pair<std::shared_ptr<MemoryNetworkStream>, std::shared_ptr<MemoryNetworkStream>> MemoryNetworkStream::makePair() {
    auto a = std::make_shared<MemoryNetworkStream>();
    auto b = std::make_shared<MemoryNetworkStream>();
    a->peer_ = b;
    b->peer_ = a;
    return {a, b};
}

std::shared_ptr<MemoryNetworkStream> MemoryNetworkStream::makeLoose() {
    return std::make_shared<MemoryNetworkStream>();
}

void MemoryNetworkStream::writeData(const platform::Bytes& data) {
    if (!connected_) return;
    writes_.push_back(data);
    if (auto peer = peer_.lock()) peer->inject(data);
}

void MemoryNetworkStream::readDataToLength(std::uint64_t length) { request(length); }

void MemoryNetworkStream::readData() { request(0); }

void MemoryNetworkStream::request(std::uint64_t length) {
    // A second read is counted as a breach and dropped; the first stays pending, and readRequests_
    // does not list the second.
    if (pending_) {
        ++breaches_;
        return;
    }
    readRequests_.push_back(length);
    if (!connected_) {
        if (auto delegate = delegate_.lock()) delegate->networkStreamDidFailToReadData(*this);
        return;
    }
    pending_ = length;
    deliver();
}

void MemoryNetworkStream::cancelRead() { pending_.reset(); }

void MemoryNetworkStream::inject(const platform::Bytes& data) {
    if (!connected_) return;
    inbound_.insert(inbound_.end(), data.begin(), data.end());
    deliver();
}

void MemoryNetworkStream::resume() {
    paused_ = false;
    deliver();
}

void MemoryNetworkStream::deliver() {
    // A read asked for from inside a delivery is served by the outer loop,
    // so long exchanges do not nest one call per chunk.
    if (delivering_) {
        again_ = true;
        return;
    }
    delivering_ = true;
    // A read or new bytes arriving during the callback set again_, which earns another pass. It is
    // cleared before each pass so that such a request is not wiped out.
    do {
        again_ = false;
        deliverOnce();
    } while (again_);
    delivering_ = false;
}

void MemoryNetworkStream::deliverOnce() {
    if (paused_ || !pending_ || inbound_.empty()) return;
    std::size_t take = static_cast<std::size_t>(*pending_);
    if (take == 0) {
        // With a limit of 4 and 10 bytes buffered, successive any-length reads get 4, 4 and 2
        // bytes.
        take = maxDeliveryChunk_ ? std::min(maxDeliveryChunk_, inbound_.size()) : inbound_.size();
    } else if (take > inbound_.size()) {
        return;
    }
    platform::Bytes chunk(inbound_.begin(), inbound_.begin() + static_cast<std::ptrdiff_t>(take));
    inbound_.erase(inbound_.begin(), inbound_.begin() + static_cast<std::ptrdiff_t>(take));
    pending_.reset();
    auto self = shared_from_this();
    if (auto delegate = delegate_.lock()) delegate->networkStreamDidReadData(*this, chunk);
}

void MemoryNetworkStream::failPendingRead() {
    if (!pending_) return;
    pending_.reset();
    if (auto delegate = delegate_.lock()) delegate->networkStreamDidFailToReadData(*this);
}

void MemoryNetworkStream::close() {
    if (!connected_) return;
    // Set first, so that the peer's close() calling back here returns at once, and a read
    // requested from the failure callback fails too.
    connected_ = false;
    inbound_.clear();
    // Keeps this end alive until peer_ has been used, as the delegate may drop its last owner
    // during the callback.
    auto self = shared_from_this();
    failPendingRead();
    if (auto peer = peer_.lock()) peer->close();
}

}  // namespace doortest
