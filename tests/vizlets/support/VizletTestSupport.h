// Shared set-up of the Vizlet data tests: the test bundle (which carries
// Debian's Underscore as "underscore-min.js"), a recorder of notifications
// posted from any thread, and the Node peer that runs the same templates
// with Debian's Underscore.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/NotificationCenter.h"

namespace vizlettest {

// Makes the test bundle the main bundle (before the shared context is made).
void useTestBundle();

// Debian's Underscore for Node.
inline constexpr const char* kDebianUnderscore = "/usr/share/javascript/underscore/underscore.js";

// Records the notifications of the given names, delivered on the posting thread.
class NotificationRecorder {
public:
    explicit NotificationRecorder(std::vector<std::string> names);
    ~NotificationRecorder();
    NotificationRecorder(const NotificationRecorder&) = delete;
    NotificationRecorder& operator=(const NotificationRecorder&) = delete;

    // Waits (generously) until `count` notifications of the name arrived.
    bool waitFor(const std::string& name, std::size_t count, std::chrono::seconds timeout = std::chrono::seconds(20));
    // Waits (generously) until the test holds for everything received.
    bool waitUntil(const std::function<bool(const std::vector<platform::Notification>&)>& test,
                   std::chrono::seconds timeout = std::chrono::seconds(20));
    std::vector<platform::Notification> received(const std::string& name) const;

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<platform::Notification> received_;
    std::vector<platform::NotificationToken> tokens_;
};

struct TemplateCase {
    std::string name;
    std::string templateText;
    std::string dataJSON;
};

// The text each template produces under Node with Debian's Underscore
// (nullopt when it throws); an empty vector when Node could not be run.
std::vector<std::optional<std::string>> runWithNodeUnderscore(const std::vector<TemplateCase>& cases);

}  // namespace vizlettest
