/*
 * Points the main bundle at the test resources, records notifications for tests to wait on, and
 * runs template cases through Node for reference results. Observer callbacks append under a mutex
 * and wake the waiting test, whose condition looks at the whole record, so a notification that
 * came before the wait still counts. Node cases and results travel as JSON files in a temporary
 * directory.
 */
#include "VizletTestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/core/JSON.h"
#include "platform/storage/Bundle.h"
#include "support/TempDir.h"

namespace vizlettest {

void useTestBundle() {
    platform::Bundle::setMainBundle(
        platform::Bundle::bundleWithPath(std::string(CS_TEST_DIR) + "/resources/TestBundle"));
}

NotificationRecorder::NotificationRecorder(std::vector<std::string> names) {
    for (auto& name : names) {
        tokens_.push_back(platform::NotificationCenter::defaultCenter().addObserver(
            name, nullptr, nullptr, [this](const platform::Notification& n) {
                std::lock_guard<std::mutex> guard(mutex_);
                received_.push_back(n);
                cv_.notify_all();
            }));
    }
}

// The observers capture `this`, so they are removed before the mutex and the record are destroyed.
NotificationRecorder::~NotificationRecorder() {
    for (auto& t : tokens_) platform::NotificationCenter::defaultCenter().removeObserver(t);
}

bool NotificationRecorder::waitFor(const std::string& name, std::size_t count, std::chrono::seconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] {
        std::size_t n = 0;
        for (const auto& r : received_) n += r.name == name;
        return n >= count;
    });
}

// The test is called with the mutex held, so it must read the vector it is given: calling
// received() from inside it would lock the same mutex twice.
bool NotificationRecorder::waitUntil(const std::function<bool(const std::vector<platform::Notification>&)>& test,
                                     std::chrono::seconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return test(received_); });
}

std::vector<platform::Notification> NotificationRecorder::received(const std::string& name) const {
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<platform::Notification> out;
    for (const auto& r : received_)
        if (r.name == name) out.push_back(r);
    return out;
}

std::vector<std::optional<std::string>> runWithNodeUnderscore(const std::vector<TemplateCase>& cases) {
    cstest::TempDir dir;
    platform::Array list;
    for (const auto& c : cases) {
        platform::Dictionary d;
        d.set("template", platform::Value(c.templateText));
        d.set("data", platform::Value(c.dataJSON));
        list.push_back(platform::Value(std::move(d)));
    }
    const std::filesystem::path in = dir.path() / "cases.json", out = dir.path() / "out.json";
    {
        // The inner block closes the stream, so the cases are flushed to disk before Node opens
        // the file.
        std::ofstream f(in, std::ios::binary);
        f << platform::json::write(platform::Value(std::move(list))).value_or("[]");
    }
    const std::string command = std::string("node '") + CS_TEST_DIR + "/support/underscore_runner.js' '" +
                                kDebianUnderscore + "' '" + in.string() + "' '" + out.string() + "'";
    // A failed command gives an empty vector, which callers tell apart by its size.
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream f(out, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    platform::Value parsed = platform::json::parse(ss.str());
    std::vector<std::optional<std::string>> results;
    if (!parsed.isArray()) return results;
    for (const auto& v : parsed.arrayRef()) {
        // An entry that is not a string keeps its place as nullopt, so result i still belongs to
        // case i.
        if (v.isString())
            results.emplace_back(v.stringRef());
        else
            results.emplace_back(std::nullopt);
    }
    return results;
}

}  // namespace vizlettest
