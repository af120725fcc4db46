// The keychain on the desktop's Secret Service. Each test runs itself again
// inside a private session bus (dbus-run-session) with gnome-keyring's
// secrets component, unlocked non-interactively with a test password, and
// data kept in a temporary folder; the keyring's own tool (secret-tool is not
// needed) is the Secret Service implementation the items go through.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/storage/AppFolders.h"
#include "platform/storage/Keychain.h"
#include "support/Skip.h"
#include "support/TempDir.h"

namespace keychain_secret_service_test {

using namespace platform;

namespace {

constexpr const char* kInsideSession = "CS_TEST_INSIDE_SECRET_SERVICE_SESSION";

bool onPath(const char* tool) {
    std::string command = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Outside the session: runs this test again inside one and checks its exit
// code; true when the caller is inside and should test.
bool insideSecretServiceSession(const cstest::TempDir& dir) {
    if (std::getenv(kInsideSession)) return true;
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string filter = std::string(info->test_suite_name()) + "." + info->name();
    const std::string home = (dir / "home").string();
    std::filesystem::create_directories(dir / "home");
    const std::string script = "export HOME='" + home + "' XDG_DATA_HOME='" + home + "/data' XDG_CONFIG_HOME='" + home +
                               "/config' XDG_RUNTIME_DIR='" + home +
                               "'; "
                               "eval \"$(printf pw | gnome-keyring-daemon --unlock --components=secrets)\" >/dev/null; "
                               // The daemon may return before it holds the Secret Service's name; a
                               // call made before then has the bus start a second, locked daemon.
                               "i=0; while [ $i -lt 200 ] && ! dbus-send --session --print-reply "
                               "--dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner "
                               "string:org.freedesktop.secrets 2>/dev/null | grep -q true; do sleep 0.05; i=$((i+1)); "
                               "done; "
                               "export " +
                               kInsideSession + "=1; exec /proc/" + std::to_string(::getpid()) +
                               "/exe --gtest_filter=" + filter;
    // /proc/<pid>/exe of this process stays valid while it waits for the child.
    const std::string command = "dbus-run-session -- sh -c \"" + [&] {
        std::string escaped;
        for (char c : script) {
            if (c == '"' || c == '$' || c == '\\' || c == '`') escaped += '\\';
            escaped += c;
        }
        return escaped;
    }() + "\" > '" + home + "/out.txt' 2>&1";
    const int status = std::system(command.c_str());
    std::ifstream out(home + "/out.txt");
    const std::string output((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    return false;
}

class SecretServiceKeychainTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv(kInsideSession) && (!onPath("dbus-run-session") || !onPath("gnome-keyring-daemon"))) {
            CS_SKIP_MISSING(
                "dbus-run-session or gnome-keyring-daemon is missing (Debian packages dbus and "
                "gnome-keyring): the Secret Service keychain is not tested here");
        }
    }
    cstest::TempDir dir;
};

TEST_F(SecretServiceKeychainTest, ItemsLiveInTheKeyringAndNotInAFile) {
    if (!insideSecretServiceSession(dir)) return;
    ErrorPtr error;
    auto keychain = Keychain::openSecretService(&error);
    ASSERT_TRUE(keychain) << (error ? error->description() : "");
    KeychainItem item{"svc.AccessibleWhenUnlocked", "token", bytesOf("secret-value-0123456789"),
                      KeychainAccessibility::WhenUnlocked, false};
    ASSERT_EQ(keychain->add(item), KeychainStatus::Success);
    EXPECT_EQ(keychain->add(item), KeychainStatus::DuplicateItem);
    item.account = "other";
    item.data = bytesOf("second");
    ASSERT_EQ(keychain->set(item), KeychainStatus::Success);

    // A second keychain object (as a later launch) reads the same items.
    auto again = Keychain::openSecretService();
    ASSERT_TRUE(again);
    Bytes data;
    ASSERT_EQ(again->copyData("svc.AccessibleWhenUnlocked", "token", &data), KeychainStatus::Success);
    EXPECT_EQ(data, bytesOf("secret-value-0123456789"));
    EXPECT_EQ(again->accounts("svc.AccessibleWhenUnlocked"), (std::vector<std::string>{"token", "other"}));
    EXPECT_EQ(again->update("svc.AccessibleWhenUnlocked", "token", bytesOf("changed")), KeychainStatus::Success);
    ASSERT_EQ(keychain->copyData("svc.AccessibleWhenUnlocked", "token", &data), KeychainStatus::Success);
    EXPECT_EQ(data, bytesOf("changed"));

    // Services stay apart; removal empties a service.
    EXPECT_EQ(keychain->copyData("another", "token", &data), KeychainStatus::ItemNotFound);
    EXPECT_EQ(keychain->remove("svc.AccessibleWhenUnlocked", "token"), KeychainStatus::Success);
    EXPECT_EQ(keychain->accounts("svc.AccessibleWhenUnlocked"), std::vector<std::string>{"other"});
    EXPECT_EQ(keychain->removeAll("svc.AccessibleWhenUnlocked"), KeychainStatus::Success);
    EXPECT_TRUE(keychain->accounts("svc.AccessibleWhenUnlocked").empty());

    // The default keychain is the Secret Service when the session offers it:
    // nothing is written to the application folder, no device key file.
    AppFolders::setRoot(dir / "app");
    Keychain::setDefaultKeychain(nullptr);
    auto chosen = Keychain::defaultKeychain();
    ASSERT_EQ(chosen->set(KeychainItem{"s", "a", bytesOf("b"), KeychainAccessibility::WhenUnlocked, false}),
              KeychainStatus::Success);
    EXPECT_FALSE(std::filesystem::exists(dir / "app" / "Library" / "Keychains"));
    ASSERT_EQ(keychain->copyData("s", "a", &data), KeychainStatus::Success);
    Keychain::setDefaultKeychain(nullptr);
    AppFolders::setRoot({});
}

// Each write reads the service's whole secret and writes it back: two
// processes adding accounts to one service at once keep every account.
TEST_F(SecretServiceKeychainTest, ConcurrentWritesFromTwoProcessesAreAllKept) {
    if (!insideSecretServiceSession(dir)) return;
    constexpr int kProcesses = 2;
    constexpr int kAccountsEach = 30;
    const std::string service = "svc.concurrent";
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // A process of its own, with its own keychain object and connection.
            auto keychain = Keychain::openSecretService();
            int failures = keychain ? 0 : 1;
            for (int i = 0; keychain && i < kAccountsEach; ++i) {
                const std::string account = "p" + std::to_string(p) + "-" + std::to_string(i);
                KeychainItem item{service, account, bytesOf("value-" + account), KeychainAccessibility::WhenUnlocked,
                                  false};
                if (keychain->set(item) != KeychainStatus::Success) ++failures;
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto keychain = Keychain::openSecretService();
    ASSERT_TRUE(keychain);
    EXPECT_EQ(keychain->accounts(service).size(), static_cast<std::size_t>(kProcesses * kAccountsEach));
    Bytes data;
    ASSERT_EQ(keychain->copyData(service, "p1-29", &data), KeychainStatus::Success);
    EXPECT_EQ(data, bytesOf("value-p1-29"));
}

// Processes of one user that write the same collection take turns however
// they were started: with the session's runtime folder or without it, and
// as different host programs with application folders of their own.
TEST_F(SecretServiceKeychainTest, WritersInDifferentEnvironmentsKeepEveryItem) {
    if (!insideSecretServiceSession(dir)) return;
    struct Writer {
        bool runtimeFolder;
        std::string appFolder;
    };
    const std::vector<std::pair<std::string, std::vector<Writer>>> cases = {
        {"with and without the runtime folder", {{true, "host"}, {false, "host"}}},
        {"two host programs without it", {{false, "host-a"}, {false, "host-b"}}},
    };
    constexpr int kAccountsEach = 50;
    for (const auto& [name, writers] : cases) {
        SCOPED_TRACE(name);
        const std::string service = "svc.environments." + name;
        std::vector<pid_t> children;
        for (std::size_t w = 0; w < writers.size(); ++w) {
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                if (!writers[w].runtimeFolder) ::unsetenv("XDG_RUNTIME_DIR");
                AppFolders::setRoot(dir / writers[w].appFolder);
                auto keychain = Keychain::openSecretService();
                int failures = keychain ? 0 : 1;
                for (int i = 0; keychain && i < kAccountsEach; ++i) {
                    const std::string account = "w" + std::to_string(w) + "-" + std::to_string(i);
                    KeychainItem item{service, account, bytesOf("value-" + account),
                                      KeychainAccessibility::WhenUnlocked, false};
                    if (keychain->set(item) != KeychainStatus::Success) ++failures;
                }
                ::_exit(failures == 0 ? 0 : 1);
            }
            children.push_back(child);
        }
        for (pid_t child : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        // Counted in a process of its own too: this one stays off the bus, so
        // that the next case's children are forked from a process without
        // the bus's threads.
        const pid_t counter = ::fork();
        ASSERT_GE(counter, 0);
        if (counter == 0) {
            auto keychain = Keychain::openSecretService();
            const std::size_t count = keychain ? keychain->accounts(service).size() : 0;
            ::_exit(count == writers.size() * kAccountsEach ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(counter, &status, 0), counter);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "not every account was kept";
    }
}

// The same within one process: two keychain objects (as two parts of a host
// that each open the keychain) writing one service from two threads.
TEST_F(SecretServiceKeychainTest, ConcurrentWritesFromTwoKeychainObjectsAreAllKept) {
    if (!insideSecretServiceSession(dir)) return;
    constexpr int kAccountsEach = 40;
    const std::string service = "svc.objects";
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 2; ++w) {
        auto keychain = Keychain::openSecretService();
        ASSERT_TRUE(keychain);
        writers.emplace_back([&, w, keychain] {
            for (int i = 0; i < kAccountsEach; ++i) {
                const std::string account = "o" + std::to_string(w) + "-" + std::to_string(i);
                KeychainItem item{service, account, bytesOf("value-" + account), KeychainAccessibility::WhenUnlocked,
                                  false};
                if (keychain->set(item) != KeychainStatus::Success) ++failures;
            }
        });
    }
    for (auto& writer : writers) writer.join();
    EXPECT_EQ(failures.load(), 0);
    auto keychain = Keychain::openSecretService();
    ASSERT_TRUE(keychain);
    EXPECT_EQ(keychain->accounts(service).size(), static_cast<std::size_t>(2 * kAccountsEach));
}

TEST(SecretServiceKeychainAbsentTest, WithoutASessionBusNoneIsOffered) {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ErrorPtr error;
    EXPECT_FALSE(Keychain::openSecretService(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), static_cast<long>(KeychainStatus::NotAvailable));
}

}  // namespace

}  // namespace keychain_secret_service_test
