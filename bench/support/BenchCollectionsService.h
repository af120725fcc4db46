// Collection benchmarks' shared pieces: a scripted collections service (a
// dump to load, and the push listener of each collection kept so that diffs
// can be handed to it), a counter of update notifications, and the sqlite3
// command line timing a script.
#pragma once

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>

#include "collections/sync/ORVOCollectionSyncConstants.h"
#include "collections/sync/detail/CollectionsService.h"
#include "platform/dispatch/NotificationCenter.h"

namespace benchsupport {

class BenchCollectionsService : public orvo::detail::CollectionsService {
public:
    std::shared_ptr<ORVOCollectionsClient> client() const override { return nullptr; }
    void triggerCollectionDiff(const std::shared_ptr<ORVOGetCollectionRequestPayload>&, const std::string&,
                               const ORVOModelSchema*, DiffHandler, CompletionSuccess, FailureBlock) override {}
    void triggerLatestCollectionItems(const std::shared_ptr<ORVOGetLatestCollectionRequestPayload>&, const std::string&,
                                      const ORVOModelSchema*, LatestItemHandler, CompletionSuccess,
                                      FailureBlock) override {}
    void subscribe(const std::shared_ptr<ORVOSubscribeRequest>&, const std::string&, const ORVOModelSchema*,
                   DiffHandler, VoidBlock success, FailureBlock) override {
        if (success) success();
    }
    void unsubscribe(const std::shared_ptr<ORVOUnSubscribeRequest>&, const std::string&, VoidBlock success,
                     FailureBlock) override {
        if (success) success();
    }
    void attachListener(const std::string&, const ORVOModelSchema*, DiffHandler diffHandler) override {
        std::lock_guard lock(mutex);
        if (!listener) listener = std::move(diffHandler);
    }
    void loadCollectionData(const std::string&, DumpSuccess success, FailureBlock) override { success(dump); }

    std::shared_ptr<ORVOCollectionsDump> dump;
    std::mutex mutex;
    DiffHandler listener;
};

// Counts update notifications until the expected number arrived.
struct UpdateCounter {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;
    int awaited = 0;
    platform::NotificationToken token;

    UpdateCounter() {
        token = platform::NotificationCenter::defaultCenter().addObserver(
            ORVOCollectionDidUpdateNotification, nullptr, nullptr, [this](const platform::Notification&) {
                std::lock_guard lock(mutex);
                // The waiter is woken once, by the update it waits for.
                if (++count == awaited) changed.notify_all();
            });
    }
    ~UpdateCounter() { platform::NotificationCenter::defaultCenter().removeObserver(token); }
    void waitFor(int n) {
        std::unique_lock lock(mutex);
        awaited = n;
        changed.wait(lock, [&] { return count >= n; });
    }
};

// Runs the SQL with sqlite3 on the database; the seconds its ".timer" reports
// (real time; the user and system time it reports in *cpuSeconds when given).
inline double sqliteSeconds(const std::filesystem::path& database, const std::string& sql,
                            double* cpuSeconds = nullptr) {
    const std::filesystem::path script = database.parent_path() / "script.sql";
    std::ofstream(script) << ".timer on\nPRAGMA journal_mode=WAL;\nPRAGMA synchronous=NORMAL;\n" << sql;
    FILE* p = ::popen(("sqlite3 '" + database.string() + "' < '" + script.string() + "'").c_str(), "r");
    double total = 0;
    double cpu = 0;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        double real = 0, user = 0, sys = 0;
        const int read = std::sscanf(line, "Run Time: real %lf user %lf sys %lf", &real, &user, &sys);
        if (read >= 1) total += real;
        if (read == 3) cpu += user + sys;
    }
    ::pclose(p);
    if (cpuSeconds) *cpuSeconds = cpu;
    return total;
}

}  // namespace benchsupport
