// The Door socket alone: its byte-stream contract against a plain loopback
// listener, the connect time-out against a peer that never answers TLS, and
// the host cache's address as a hint that falls back to the name.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "door/transport/WDXTCPSocket.h"
#include "platform/core/AssertionHandler.h"
#include "platform/dispatch/ManualClock.h"
#include "platform/storage/UserDefaults.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace tcp_socket_test {

using platform::Bytes;

namespace {

// A listening socket on 127.0.0.1 that accepts when asked.
struct Listener {
    int fd = -1;
    int port = 0;
    int peer = -1;
    Listener() {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd, 8);
        socklen_t n = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~Listener() {
        if (peer >= 0) ::close(peer);
        ::close(fd);
    }
    void accept() { peer = ::accept(fd, nullptr, nullptr); }
    void send(const std::string& text) { ASSERT_EQ(::write(peer, text.data(), text.size()), ssize_t(text.size())); }
    void closePeer() {
        ::close(peer);
        peer = -1;
    }
};

struct Reader : WDXNetworkStreamDelegate {
    std::mutex mutex;
    std::vector<std::string> reads;
    int failures = 0;
    std::function<void()> onFailure;
    void networkStreamDidReadData(WDXNetworkStream&, const Bytes& data) override {
        std::lock_guard lock(mutex);
        reads.emplace_back(data.begin(), data.end());
    }
    void networkStreamDidFailToReadData(WDXNetworkStream&) override {
        if (onFailure) onFailure();
        std::lock_guard lock(mutex);
        ++failures;
    }
    std::vector<std::string> got() {
        std::lock_guard lock(mutex);
        return reads;
    }
};

bool waitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 4000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

class TCPSocketTest : public ::testing::Test {
protected:
    cstest::TempDir dir;
    cstest::LogCapture logs;
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    std::shared_ptr<platform::OperationQueue> queue = platform::OperationQueue::makeSerial("socket-test", clock);
    std::shared_ptr<WDXHostnameCache> cache =
        WDXHostnameCache::create(std::make_shared<platform::UserDefaults>(dir / "defaults.plist"));
    std::shared_ptr<Reader> reader = std::make_shared<Reader>();
    Listener listener;
    std::shared_ptr<WDXTCPSocket> socket;

    void make(const std::string& host, bool tls) {
        socket =
            WDXTCPSocket::create(WDXTCPEndpoint::create(host, static_cast<std::uint16_t>(listener.port)), queue, cache);
        socket->setShouldUseTLS(tls);
        socket->setDelegate(reader);
    }
    void onQueue(const std::function<void()>& fn) {
        queue->addOperation(fn);
        queue->waitUntilAllOperationsAreFinished();
    }
    void TearDown() override {
        if (socket)
            onQueue([&] {
                if (socket->socketState() != WDXTCPSocket::WDXTCPSocketStateDisconnected)
                    socket->disconnectImmediately();
            });
        socket.reset();
        // Each connect starts a refresh of the cached address, which writes
        // the defaults file when it ends and makes the file's folder again
        // if it is gone: the refresh must end before the folder goes.
        std::weak_ptr<WDXHostnameCache> weak = cache;
        cache.reset();
        EXPECT_TRUE(waitFor([&] { return weak.expired(); }));
    }
};

// An IPv4 loopback address written as v4-mapped IPv6 is loopback too: the
// plain connection is allowed.
TEST_F(TCPSocketTest, PlainToV4MappedLoopbackIsAllowed) {
    make("::ffff:127.0.0.1", false);
    socket->connect();
    listener.accept();
    ASSERT_TRUE(
        waitFor([&] { return socket->isConnected() || logs.anyLineContains("Refusing a connection without TLS"); }));
    EXPECT_TRUE(socket->isConnected());
    EXPECT_FALSE(logs.anyLineContains("Refusing a connection without TLS"));
}

// The thread names of this process (/proc/self/task/*/comm).
std::vector<std::string> threadNames() {
    std::vector<std::string> names;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return names;
    while (dirent* e = ::readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::string comm;
        std::getline(std::ifstream(std::string("/proc/self/task/") + e->d_name + "/comm"), comm);
        names.push_back(comm);
    }
    ::closedir(dir);
    return names;
}

// The socket queue runs on a thread named after its label
// "gcd-socket-serial-dispatch-queue", cut to the 15 bytes the kernel keeps.
TEST_F(TCPSocketTest, SocketQueueThreadCarriesTheQueueLabel) {
    make("127.0.0.1", false);
    socket->connect();
    listener.accept();
    ASSERT_TRUE(waitFor([&] { return socket->isConnected(); }));
    const auto names = threadNames();
    EXPECT_NE(std::find(names.begin(), names.end(), "gcd-socket-seri"), names.end());
}

TEST_F(TCPSocketTest, ByteStreamContractOverPlainLoopback) {
    make("127.0.0.1", false);
    std::vector<bool> flags;
    auto token = socket->observeIsConnected([&](bool connected) { flags.push_back(connected); });
    socket->connect();
    listener.accept();
    ASSERT_TRUE(waitFor([&] { return socket->isConnected(); }));
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(flags, std::vector<bool>{true});
    EXPECT_TRUE(logs.hasMessage("WARN", "[Door] Using a connection without TLS [Host = 127.0.0.1]"));
    EXPECT_EQ(socket->socketTimeout(), 10.0);

    // Exact reads take exactly their length across packet boundaries.
    onQueue([&] { socket->readDataToLength(5); });
    listener.send("hel");
    listener.send("lo world");
    ASSERT_TRUE(waitFor([&] { return reader->got().size() == 1; }));
    EXPECT_EQ(reader->got()[0], "hello");
    onQueue([&] { socket->readData(); });
    ASSERT_TRUE(waitFor([&] { return reader->got().size() == 2; }));
    EXPECT_EQ(reader->got()[1], " world");

    // The bytes of a cancelled read never arrive; a new read may start at once.
    onQueue([&] {
        socket->readDataToLength(4);
        socket->cancelRead();
        socket->readDataToLength(3);
    });
    listener.send("abcdefg");
    ASSERT_TRUE(waitFor([&] { return reader->got().size() == 3; }));
    EXPECT_EQ(reader->got()[2], "efg");

    // Writes go out in order.
    onQueue([&] {
        socket->writeData(Bytes{'o', 'n', 'e'});
        socket->writeData(Bytes{'t', 'w', 'o'});
    });
    char buffer[6];
    std::size_t got = 0;
    while (got < 6) got += static_cast<std::size_t>(::read(listener.peer, buffer + got, 6 - got));
    EXPECT_EQ(std::string(buffer, 6), "onetwo");

    // Dropped with a read in progress: the read fails once, before the state is 0.
    unsigned stateAtFailure = 99;
    reader->onFailure = [&] { stateAtFailure = socket->socketState(); };
    onQueue([&] {
        socket->readDataToLength(10);
        socket->disconnectImmediately();
    });
    EXPECT_EQ(reader->failures, 1);
    EXPECT_EQ(stateAtFailure, WDXTCPSocket::WDXTCPSocketStateConnected);
    EXPECT_EQ(flags, (std::vector<bool>{true, false}));
    EXPECT_EQ(socket->connectTimeout(), 5.0);

    // Disconnected: reads fail at once, writes are dropped with a WARN.
    reader->onFailure = nullptr;
    onQueue([&] {
        socket->readData();
        socket->writeData(Bytes{1, 2});
        socket->disconnectImmediately();
    });
    EXPECT_EQ(reader->failures, 2);
    EXPECT_TRUE(
        logs.hasMessage("WARN", "[Door] Ignoring write message when not connected [Requested write length = 2]"));
    EXPECT_TRUE(logs.hasMessage("WARN", "[Door] Ignoring disconnect message when disconnected"));
}

// A peer that accepts TCP but never answers the TLS handshake: each attempt
// ends at the connect time-out, which grows 10, 15, 20 s, while the delay
// before each attempt is 5 s (TCP connected, then torn down).
TEST_F(TCPSocketTest, ConnectTimeOutCoversTheHandshakeAndGrows) {
    make("localhost", true);
    std::atomic<int> drops{0};
    auto token = socket->observeIsConnected([&](bool connected) {
        if (!connected) ++drops;
    });
    socket->connect();
    const double timeouts[] = {10.0, 15.0, 20.0, 20.0};
    for (const double& timeout : timeouts) {
        SCOPED_TRACE(timeout);
        int before = drops;
        // The attempt is under way (TCP connected, TLS waiting) before time moves.
        ASSERT_TRUE(waitFor([&] { return logs.hasMessage("INFO", "[Door] TCP Socket Connected"); }));
        logs.clear();
        EXPECT_EQ(socket->socketTimeout(), timeout);
        clock->advance(timeout - 0.5);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(drops.load(), before);
        clock->advance(0.5);
        ASSERT_TRUE(waitFor([&] { return drops.load() == before + 1; }));
        queue->waitUntilAllOperationsAreFinished();
        EXPECT_EQ(socket->connectTimeout(), 5.0);
        if (&timeout == &timeouts[3]) break;  // no attempt left running at the end
        socket->connect();
        clock->advance(5);
    }
}

// The cached address is a hint: when it cannot be dialled, the name is
// resolved afresh within the same attempt.
TEST_F(TCPSocketTest, CachedAddressFallsBackToTheName) {
    cache->saveAddress("127.0.0.2", "localhost");  // nothing listens there
    make("localhost", false);
    socket->connect();
    listener.accept();
    ASSERT_TRUE(waitFor([&] { return socket->isConnected(); }));
    EXPECT_TRUE(logs.hasMessage("VERBOSE", "[Door] Connecting to: 127.0.0.2"));
    EXPECT_TRUE(logs.hasMessage("INFO", "[Door] Connecting to 127.0.0.2 failed, resolving localhost afresh"));
    EXPECT_EQ(socket->connectTimeout(), 0.0);
}

TEST(TCPSocketCreate, Preconditions) {
    platform::ScopedAssertionRecorder assertions;
    EXPECT_EQ(WDXTCPEndpoint::create("", 1), nullptr);
    auto endpoint = WDXTCPEndpoint::create("localhost", 1);
    EXPECT_EQ(WDXTCPSocket::create(endpoint, nullptr), nullptr);
    EXPECT_EQ(WDXTCPSocket::create(endpoint, platform::OperationQueue::create("wide")), nullptr);
    EXPECT_EQ(assertions.count(), 3u);
}

// The socket thread as an executor: tasks run in the order they were handed
// over, whether from another thread or from a task on it, also when a chain
// of hand-offs runs longer than one turn of the loop; releasing it from
// another thread runs first everything handed over before.
TEST(SocketThreadExecutorTest, RunsTasksInHandOverOrderAndAllOfThemBeforeItEnds) {
    auto executor = WDXTCPSocket::makeSocketThread("order-test");
    platform::Executor* const raw = executor.get();
    std::vector<int> order;  // touched on the executor's thread only
    constexpr int kChain = 1000, kHanded = 100;
    std::promise<void> chainDone;
    std::function<void(int)> chain = [&](int i) {
        order.push_back(i);
        if (i + 1 < kChain)
            raw->execute([&chain, i] { chain(i + 1); });
        else
            chainDone.set_value();
    };
    std::promise<bool> onItsThread;
    raw->execute([&] {
        onItsThread.set_value(raw->runsOnCurrentThread());
        chain(0);
    });
    EXPECT_TRUE(onItsThread.get_future().get());
    EXPECT_FALSE(raw->runsOnCurrentThread());
    for (int i = kChain; i < kChain + kHanded / 2; ++i) raw->execute([&order, i] { order.push_back(i); });
    chainDone.get_future().wait();
    for (int i = kChain + kHanded / 2; i < kChain + kHanded; ++i) raw->execute([&order, i] { order.push_back(i); });
    executor.reset();

    // The chain's links and the tasks from here interleave, each in its own order.
    ASSERT_EQ(order.size(), static_cast<std::size_t>(kChain + kHanded));
    std::vector<int> chained, handed;
    for (int i : order) (i < kChain ? chained : handed).push_back(i);
    for (std::size_t i = 0; i < chained.size(); ++i) EXPECT_EQ(chained[i], static_cast<int>(i));
    for (std::size_t i = 0; i < handed.size(); ++i) EXPECT_EQ(handed[i], kChain + static_cast<int>(i));
}

}  // namespace

}  // namespace tcp_socket_test
