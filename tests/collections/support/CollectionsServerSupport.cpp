/*
 * Starts a Door test server, connects a collections client to it, and drives the server from
 * outside through a control port using plain HTTP requests on the loopback address. A started
 * server reports its control port in an event, and each later control request opens its own
 * connection to that port. Pushes travel the other way: the stream manager hands them to the
 * bridge, which posts them as notifications. The delegate and the client are in place before the
 * stream connects, and teardown releases them in a fixed order. A separate helper has a Python
 * script write compressed dumps.
 */
#include "support/CollectionsServerSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "collections/sync/ORVOCollectionsClient.h"
#include "door/support/KnockFixture.h"
#include "platform/core/JSON.h"
#include "platform/dispatch/NotificationCenter.h"
#include "support/TempDir.h"

using platform::Value;

namespace collectionstest {

// Polls before looking through the events. A "listening" event without a numeric controlPort is
// passed over, so the result is 0 until a suitable one has been recorded.
int CollectionsControl::portOf(doortest::DoorServerProcess& server) {
    server.poll();
    for (const auto& e : server.events())
        if (e["event"] == Value("listening") && e["controlPort"].isNumber())
            return static_cast<int>(e["controlPort"].int64Value());
    return 0;
}

Value CollectionsControl::request(const std::string& method, const std::string& path, const std::string& bodyJSON,
                                  int* status) const {
    // Cleared before anything can fail, so a caller that sees 0 knows no HTTP status was read, as
    // opposed to an error status sent by the server.
    if (status) *status = 0;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return Value();
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return Value();
    }
    // "Connection: close" matters here: the receive loop below takes the end of the connection as
    // the end of the answer. Content-Length counts bytes, and is 0 for a GET with no body.
    std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" +
                       "Content-Type: application/json\r\nContent-Length: " + std::to_string(bodyJSON.size()) +
                       "\r\n\r\n" + bodyJSON;
    // send() may accept only part of the text, so the loop goes on from where it stopped.
    // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end
    // the test program.
    for (std::size_t sent = 0; sent < text.size();) {
        ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            ::close(fd);
            return Value();
        }
        sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    char buffer[65536];
    for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    auto headerEnd = answer.find("\r\n\r\n");
    if (headerEnd == std::string::npos) return Value();
    // The status code starts after the 9 characters of "HTTP/1.1 ", so "HTTP/1.1 200 OK" gives
    // 200.
    if (status && answer.size() > 12) *status = std::atoi(answer.c_str() + 9);
    // Fragments are allowed so that a body holding just a number, a string or null parses too.
    return platform::json::parse(std::string_view(answer).substr(headerEnd + 4), {.fragmentsAllowed = true});
}

// The changes are spliced in unescaped, so they must already be valid JSON: "[]" with push on
// sends {"push":true,"changes":[]}.
Value CollectionsControl::change(const std::string& collectionID, const std::string& changesJSON, bool push) const {
    return post("/collections/" + collectionID + "/changes",
                R"({"push":)" + std::string(push ? "true" : "false") + R"(,"changes":)" + changesJSON + "}");
}

long long CollectionsControl::subscribers(const std::string& collectionID) const {
    return get("/subscriptions")[collectionID].int64Value();
}

::testing::AssertionResult CollectionsServer::start(doortest::OMSServerFixture::Options options) {
    // Port 0 lets the system pick a free port, which portOf() reads back below.
    options.extraArguments.insert(options.extraArguments.begin(), "--control-port=0");
    // Read now because the options are moved into the fixture on the next line.
    const bool authenticate = options.authenticateOnConnect;
    door = std::make_unique<doortest::OMSServerFixture>(std::move(options));
    if (!door->server->isRunning()) return ::testing::AssertionFailure() << "the Door test server is not running";
    control = CollectionsControl(CollectionsControl::portOf(*door->server));
    door->makeManager();
    bridge = std::make_shared<PushNotificationBridge>();
    door->manager->setPushMessageDelegate(bridge);
    client = std::make_shared<ORVOCollectionsClient>(door->manager, nullptr);
    // Connecting comes last, so the push delegate and the client are already there when the first
    // packets arrive.
    door->manager->connectStream();
    // Without authentication on connect there is no wait, and start() may return while the
    // connection is still being made.
    if (authenticate && !door->waitAuthenticated())
        return ::testing::AssertionFailure() << "the session was not authenticated";
    return ::testing::AssertionSuccess();
}

// Resetting an empty pointer does nothing, so this may run more than once, as it does when a test
// calls it before the destructor.
void CollectionsServer::stop() {
    client.reset();
    door.reset();
    bridge.reset();
}

void PushNotificationBridge::doorStreamManagerDidReadPushMessage(ORVODoorStreamManager&, const Value& message) {
    platform::Dictionary info;
    info.set(ORVOPushMessageTypeKey, message[ORVOPushMessageTypeKey]);
    info.set(ORVOPushMessageKey, message[ORVOPushMessageKey]);
    platform::NotificationCenter::defaultCenter().post(ORVOPushMessageNotification, this, Value(std::move(info)));
}

bool waitFor(const std::function<bool()>& done, std::chrono::seconds timeout) {
    return doortest::KnockFixture::waitFor(done, timeout);
}

std::filesystem::path writePythonDump(const std::filesystem::path& dir, const std::string& name,
                                      const std::string& dumpJSON) {
    // The JSON reaches Python through a file on standard input, so it needs no shell quoting. The
    // folder and name do stand between single quotes and must not contain one.
    auto input = dir / ("." + name + ".dump-input.json");
    {
        // The inner scope closes the stream, which flushes the file before the command reads it.
        std::ofstream out(input, std::ios::binary);
        out << dumpJSON;
    }
    int status = -1;
    cstest::runCommand("python3 '" + std::string(CS_TEST_DIR) + "/support/make_dump.py' '" + dir.string() + "' '" +
                           name + "' < '" + input.string() + "'",
                       &status);
    std::filesystem::remove(input);
    // An empty path tells the caller that the script failed.
    return status == 0 ? dir / (name + ".json.gz") : std::filesystem::path();
}

}  // namespace collectionstest
