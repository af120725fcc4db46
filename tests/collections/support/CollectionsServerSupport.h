// Helpers for tests that run the collections service of the Node Door test
// server: the server with the host's side connected to it, its HTTP control
// channel, the host's push bridge (server "message" packets posted as
// ORVOPushMessageNotification), and dumps written by Python's gzip.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "collections/sync/ORVOCollectionsClient.h"
#include "door/requests/ORVODoorStreamManager.h"
#include "door/support/DoorServerProcess.h"
#include "door/support/OMSServerFixture.h"
#include "platform/core/Value.h"

namespace collectionstest {

// The server's control channel (HTTP on 127.0.0.1).
class CollectionsControl {
public:
    explicit CollectionsControl(int port) : port_(port) {}
    // The port named by the server's "listening" event (0 when none).
    static int portOf(doortest::DoorServerProcess& server);

    // The answer's JSON (nil when the channel cannot be reached); `status`
    // gets the HTTP status.
    platform::Value request(const std::string& method, const std::string& path, const std::string& bodyJSON = "",
                            int* status = nullptr) const;
    platform::Value post(const std::string& path, const std::string& bodyJSON) const {
        return request("POST", path, bodyJSON);
    }
    platform::Value get(const std::string& path) const { return request("GET", path); }

    // Adds changes (each makes one version); pushes them unless push is false.
    platform::Value change(const std::string& collectionID, const std::string& changesJSON, bool push = true) const;
    // The collection's state: "head", "versions", "items".
    platform::Value state(const std::string& collectionID) const { return get("/collections/" + collectionID); }
    // How many sessions are subscribed to the collection.
    long long subscribers(const std::string& collectionID) const;

private:
    int port_;
};

// What the host does with server pushes: each "message" packet's
// "messageType" and "message" become ORVOPushMessageNotification's user info,
// posted on the request manager's queue (the thread the delegate is called on).
class PushNotificationBridge : public ORVODoorPushMessageDelegate {
public:
    void doorStreamManagerDidReadPushMessage(ORVODoorStreamManager& manager, const platform::Value& message) override;
};

// The Node Door test server running the collections service with its control
// channel, and the host's side connected to it: the request manager with the
// push bridge as its push delegate, and a collections client over it.
class CollectionsServer {
public:
    ~CollectionsServer() { stop(); }

    // Starts the server (the control channel on a free port, besides the
    // arguments in `options`) and connects the stream; when the server
    // authenticates on connect, waits until the session is authenticated.
    ::testing::AssertionResult start(doortest::OMSServerFixture::Options options = {});
    // Drops the client, then the server and the request manager, then the bridge.
    void stop();

    std::unique_ptr<doortest::OMSServerFixture> door;
    CollectionsControl control{0};
    std::shared_ptr<PushNotificationBridge> bridge;
    std::shared_ptr<ORVOCollectionsClient> client;
};

// Waits in real time, polling, until done() holds: the server, the stream and
// the stores all take their time on a busy machine.
bool waitFor(const std::function<bool()>& done, std::chrono::seconds timeout = std::chrono::seconds(60));

// Writes `dumpJSON` gzip-compressed by Python to <dir>/<name>.json.gz and
// returns the file's path.
std::filesystem::path writePythonDump(const std::filesystem::path& dir, const std::string& name,
                                      const std::string& dumpJSON);

}  // namespace collectionstest
