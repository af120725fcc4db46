/*
 * Reports which kind of network interface is up for an address family and signals when that may
 * have changed. The Linux monitor runs one thread that blocks on a netlink socket and a wake pipe;
 * a netlink message leads to a bare callback, and the state itself is read afresh by each status()
 * call. start() and stop() share the thread and descriptors under a mutex. A replaceable factory,
 * guarded by a lock of its own, decides which monitor callers get.
 */
#include "platform/net/NetworkMonitor.h"
#include "platform/core/ThreadAnnotations.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace platform {

namespace {

bool isCellularName(const char* name) {
    for (const char* prefix : {"wwan", "rmnet", "ccmni", "ppp"})
        if (std::strncmp(name, prefix, std::strlen(prefix)) == 0) return true;
    return false;
}

// Watches netlink for link and address changes of the whole machine; each
// change re-reads the interfaces.
class LinuxNetworkMonitor : public NetworkMonitor, public std::enable_shared_from_this<LinuxNetworkMonitor> {
public:
    explicit LinuxNetworkMonitor(AddressFamily family) : family_(family) {}
    ~LinuxNetworkMonitor() override { stop(); }

    Status status() const override { return currentInterfaceStatus(family_); }

    bool start(ChangeCallback onChange) override {
        // Ends an earlier run first, so its thread and descriptors are released before new ones
        // take their place.
        stop();
        int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (fd < 0) return false;
        sockaddr_nl addr{};
        addr.nl_family = AF_NETLINK;
        addr.nl_groups = RTMGRP_LINK | (family_ == AddressFamily::IPv4 ? RTMGRP_IPV4_IFADDR : RTMGRP_IPV6_IFADDR);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) < 0) {
            ::close(fd);
            return false;
        }
        int pipeFds[2];
        if (::pipe2(pipeFds, O_CLOEXEC) < 0) {
            ::close(fd);
            return false;
        }
        platform::MutexLock lock(mutex_);
        fd_ = fd;
        wakeRead_ = pipeFds[0];
        wakeWrite_ = pipeFds[1];
        // The thread gets copies of the descriptors and owns the callback, so it reads no guarded
        // member and needs no lock.
        thread_ = std::thread([fd, wake = wakeRead_, cb = std::move(onChange)] {
            char buf[8192];
            pollfd fds[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
            // Waits without a timeout. An interrupting signal keeps the loop going; another poll
            // error ends the thread, which stays joinable until stop().
            while (::poll(fds, 2, -1) >= 0 || errno == EINTR) {
                // The pipe is looked at first, so a stop wins over a change that arrives at the
                // same time.
                if (fds[1].revents) break;
                if (fds[0].revents & POLLIN) {
                    // The message is not decoded, so one longer than the buffer may be cut short
                    // without harm.
                    if (::recv(fd, buf, sizeof buf, 0) > 0 && cb) cb();
                }
            }
        });
        return true;
    }

    // Must not be called from the change callback, because the monitor's thread would then wait
    // for itself.
    void stop() override {
        std::thread t;
        {
            platform::MutexLock lock(mutex_);
            if (!thread_.joinable()) return;
            char c = 1;
            [[maybe_unused]] auto n = ::write(wakeWrite_, &c, 1);
            // Moving the thread out under the lock lets just one caller join it; a second one
            // finds nothing joinable and returns, possibly before the first has finished.
            t = std::move(thread_);
        }
        // The descriptors are closed only after the join, since the thread polls them until it
        // ends.
        t.join();
        platform::MutexLock lock(mutex_);
        ::close(fd_);
        ::close(wakeRead_);
        ::close(wakeWrite_);
        fd_ = wakeRead_ = wakeWrite_ = -1;
    }

private:
    AddressFamily family_;
    platform::Mutex mutex_;
    std::thread thread_ CS_GUARDED_BY(mutex_);
    int fd_ CS_GUARDED_BY(mutex_) = -1;
    int wakeRead_ CS_GUARDED_BY(mutex_) = -1;
    int wakeWrite_ CS_GUARDED_BY(mutex_) = -1;
};

platform::Mutex& factoryMutex() {
    static platform::Mutex m;
    return m;
}
NetworkMonitor::Factory& factory() CS_REQUIRES(factoryMutex()) {
    static NetworkMonitor::Factory f;
    return f;
}

}  // namespace

NetworkMonitor::Status currentInterfaceStatus(AddressFamily family) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return NetworkMonitor::None;
    const int wanted = family == AddressFamily::IPv4 ? AF_INET : AF_INET6;
    NetworkMonitor::Status best = NetworkMonitor::None;
    for (ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != wanted) continue;
        // An interface must be both up and running; loopback would otherwise make a machine
        // without a network look reachable.
        if (!(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_RUNNING) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        if (wanted == AF_INET6) {
            // Link-local addresses do not reach the internet.
            auto* a6 = reinterpret_cast<sockaddr_in6*>(i->ifa_addr);
            if (IN6_IS_ADDR_LINKLOCAL(&a6->sin6_addr)) continue;
        }
        auto s = isCellularName(i->ifa_name) ? NetworkMonitor::Cellular : NetworkMonitor::LocalNetwork;
        // Relies on the order of the enum values: with rmnet0 (1) and wlan0 (2) both up, the
        // result is LocalNetwork.
        if (s > best) best = s;
    }
    ::freeifaddrs(list);
    return best;
}

std::shared_ptr<NetworkMonitor> NetworkMonitor::systemMonitor(AddressFamily family) {
    {
        platform::MutexLock lock(factoryMutex());
        // The factory runs with the lock held, so other callers wait until it returns.
        if (factory()) return factory()(family);
    }
    return std::make_shared<LinuxNetworkMonitor>(family);
}

void NetworkMonitor::setFactory(Factory f) {
    platform::MutexLock lock(factoryMutex());
    factory() = std::move(f);
}

NetworkMonitor::Status FakeNetworkMonitor::status() const {
    platform::MutexLock lock(mutex_);
    return status_;
}

bool FakeNetworkMonitor::start(ChangeCallback onChange) {
    platform::MutexLock lock(mutex_);
    callback_ = std::move(onChange);
    return true;
}

void FakeNetworkMonitor::stop() {
    platform::MutexLock lock(mutex_);
    callback_ = nullptr;
}

// Started means holding a callback, so a start with an empty one still reads as not started.
bool FakeNetworkMonitor::isStarted() const {
    platform::MutexLock lock(mutex_);
    return static_cast<bool>(callback_);
}

void FakeNetworkMonitor::setStatus(Status s) {
    ChangeCallback cb;
    {
        platform::MutexLock lock(mutex_);
        status_ = s;
        cb = callback_;
    }
    // Called after the lock is released, so the callback can call status(), which takes the same
    // mutex. It fires even when the new status equals the old one.
    if (cb) cb();
}

}  // namespace platform
