/*
 * Drives a real loopback TCP socket by hand. A read request waits in pending_ and is met from
 * inbound_, which fills only when pump() receives bytes; deliver() matches the two and hands
 * chunks to the delegate. Nothing here takes a lock, so calls must not overlap between threads.
 */
#include "door/support/LoopbackSocketStream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace doortest {

LoopbackSocketStream::LoopbackSocketStream(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return;
    }
    int one = 1;
    // Sends small writes at once instead of holding them back to be merged.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    fd_ = fd;
}

LoopbackSocketStream::~LoopbackSocketStream() {
    if (fd_ >= 0) close(fd_);
}

void LoopbackSocketStream::writeData(const platform::Bytes& data) {
    std::size_t at = 0;
    while (fd_ >= 0 && at < data.size()) {
        // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed peer into an error return instead of a SIGPIPE that would end the test process.
        ssize_t n = send(fd_, data.data() + at, data.size() - at, MSG_NOSIGNAL);
        if (n <= 0) {
            closeConnection();
            return;
        }
        at += static_cast<std::size_t>(n);
    }
}

void LoopbackSocketStream::readDataToLength(std::uint64_t length) { request(length); }

void LoopbackSocketStream::readData() { request(0); }

void LoopbackSocketStream::request(std::uint64_t length) {
    if (fd_ < 0) {
        if (auto d = delegate_.lock()) d->networkStreamDidFailToReadData(*this);
        return;
    }
    // Zero stands for a read of any length. A new request replaces one still waiting.
    pending_ = length;
    deliver();
}

void LoopbackSocketStream::cancelRead() { pending_.reset(); }

void LoopbackSocketStream::deliver() {
    if (delivering_) return;  // the outer loop serves reads asked for from a delivery
    delivering_ = true;
    while (pending_ && !inbound_.empty()) {
        std::size_t n = *pending_ == 0 ? inbound_.size() : static_cast<std::size_t>(*pending_);
        // An exact read is served whole or not at all: with 3 of 8 bytes buffered it stays
        // pending.
        if (n > inbound_.size()) break;
        platform::Bytes chunk(inbound_.begin(), inbound_.begin() + static_cast<std::ptrdiff_t>(n));
        inbound_.erase(inbound_.begin(), inbound_.begin() + static_cast<std::ptrdiff_t>(n));
        // Cleared before the callback, because the delegate may ask for its next read there;
        // clearing afterwards would lose that request.
        pending_.reset();
        if (auto d = delegate_.lock()) d->networkStreamDidReadData(*this, chunk);
    }
    delivering_ = false;
}

void LoopbackSocketStream::pump(int timeoutMs) {
    if (fd_ < 0) return;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return;
    std::uint8_t buffer[65536];
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    // Zero means the peer closed its side, a negative value an error; both end the connection.
    if (n <= 0) {
        closeConnection();
        return;
    }
    inbound_.insert(inbound_.end(), buffer, buffer + n);
    deliver();
}

void LoopbackSocketStream::closeConnection() {
    if (fd_ < 0) return;
    close(fd_);
    // Marked closed before the delegate hears of it, so a read requested from that callback fails
    // at once.
    fd_ = -1;
    inbound_.clear();
    if (pending_) {
        pending_.reset();
        if (auto d = delegate_.lock()) d->networkStreamDidFailToReadData(*this);
    }
}

}  // namespace doortest
