// Helpers for tests that run the collections service of the Node Door test
// server: its HTTP control channel, the host's push bridge (server "message"
// packets posted as ORVOPushMessageNotification), and dumps written by
// Python's gzip.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "door/requests/ORVODoorStreamManager.h"
#include "door/support/DoorServerProcess.h"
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

// Writes `dumpJSON` gzip-compressed by Python to <dir>/<name>.json.gz and
// returns the file's path.
std::filesystem::path writePythonDump(const std::filesystem::path& dir, const std::string& name,
                                      const std::string& dumpJSON);

}  // namespace collectionstest
