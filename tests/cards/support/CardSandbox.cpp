/*
 * Starts a Node server as a child process for a test and drives it over HTTPS. Certificates are
 * made on first use and shared by the whole process; the constructor picks a key pair, spawns the
 * server and reads its standard output until a JSON line reports the port. That port doubles as
 * the running flag, so a failed start throws nothing and leaves it at 0. Requests to the control
 * paths pass through one libcurl helper, which turns failures into nil, and the small wrappers
 * reduce that to a bool or a number.
 */
#include "cards/support/CardSandbox.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "platform/core/JSON.h"
#include "support/TiedChild.h"

namespace cardtest {

namespace {

const std::string kScriptDir = std::string(CS_SOURCE_DIR) + "/tools/card-sandbox";

// Returns 0 or -1 and stores the child's process id through pid; makeCertificates passes -1 as
// stdoutFd because it reads no output from the script.
int spawn(const std::vector<std::string>& argv, int stdoutFd, pid_t* pid) {
    *pid = cstest::spawnTiedChild(argv, stdoutFd);
    return *pid < 0 ? -1 : 0;
}

std::string readTrimmed(const std::string& path) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    return text;
}

// Removes the certificate folder when the test process ends.
struct CertificateFolder {
    SandboxCertificates certificates;
    ~CertificateFolder() {
        if (!certificates.folder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(certificates.folder, ignored);
        }
    }
};

// An empty folder field is the failure signal: it is set only after the script has exited with
// status 0, so the early returns hand back a value that the constructor recognises and refuses.
SandboxCertificates makeCertificates() {
    SandboxCertificates c;
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/card-sandbox-certs-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so pattern holds the real folder name from here on.
    if (!mkdtemp(pattern.data())) return c;
    pid_t pid = -1;
    if (spawn({"bash", kScriptDir + "/make-certs.sh", pattern}, -1, &pid) != 0) return c;
    int status = 0;
    waitpid(pid, &status, 0);
    // WIFEXITED comes first because WEXITSTATUS has a meaning only for a normal exit; a script
    // killed by a signal counts as failed.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return c;
    c.folder = pattern;
    c.caFile = c.file("ca.pem");
    c.otherCAFile = c.file("other-ca.pem");
    c.serverPin = readTrimmed(c.file("server.pin"));
    c.caPin = readTrimmed(c.file("ca.pin"));
    c.otherServerPin = readTrimmed(c.file("other-server.pin"));
    c.wrongHostServerPin = readTrimmed(c.file("wrong-host-server.pin"));
    return c;
}

// libcurl may deliver a body in several pieces, hence the append. Returning anything other than
// size * count would make it abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

}  // namespace

const SandboxCertificates& sandboxCertificates() {
    // A function-local static is initialised once, even with concurrent first callers, and
    // destroyed at normal process exit, which is when the folder is removed.
    static CertificateFolder folder{makeCertificates()};
    return folder.certificates;
}

CardSandbox::CardSandbox() : CardSandbox(Options{}) {}

CardSandbox::CardSandbox(Options options) {
    const auto& certs = sandboxCertificates();
    if (certs.folder.empty()) return;
    std::string name = "server";
    caFile_ = certs.caFile;
    // caFile_ follows the served certificate so that control() can still verify an UnknownCA
    // server, while clientConfiguration() keeps trusting the test CA and therefore rejects it.
    if (options.certificate == Certificate::UnknownCA) {
        name = "other-server";
        caFile_ = certs.otherCAFile;
    } else if (options.certificate == Certificate::WrongHost) {
        name = "wrong-host-server";
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    std::vector<std::string> argv = {"node",
                                     kScriptDir + "/server.js",
                                     "--host=127.0.0.1",
                                     "--port=0",
                                     "--cert=" + certs.file(name + ".pem"),
                                     "--key=" + certs.file(name + ".key")};
    argv.insert(argv.end(), options.arguments.begin(), options.arguments.end());
    int rc = spawn(argv, fds[1], &pid_);
    // The parent must drop its write end; otherwise read() would never report end of file if the
    // child died before printing its port.
    close(fds[1]);
    if (rc != 0) {
        pid_ = -1;
        close(fds[0]);
        return;
    }
    // Wait for the ready line.
    std::string pending;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (port_ == 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        // Waiting in slices of 100 ms lets the loop recheck the 20-second deadline while the child
        // is silent.
        if (::poll(&p, 1, 100) <= 0) continue;
        char buffer[512];
        ssize_t n = read(fds[0], buffer, sizeof buffer);
        // End of file or a read error ends the wait with port_ still 0. A child that is still
        // alive keeps its pid_, so the destructor stops it.
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        // A read can end in the middle of a line or carry several, so complete lines are taken off
        // the front and a partial one stays in pending for the next read.
        for (std::size_t nl; port_ == 0 && (nl = pending.find('\n')) != std::string::npos;) {
            platform::Value event = platform::json::parse(std::string_view(pending).substr(0, nl));
            if (event["event"] == platform::Value("listening")) port_ = static_cast<int>(event["port"].int64Value());
            pending.erase(0, nl + 1);
        }
    }
    // The sandbox writes nothing more to standard output; its end of the
    // pipe may close.
    close(fds[0]);
}

CardSandbox::~CardSandbox() {
    // The guard matters because kill() with -1 would signal every process the user may signal. The
    // waitpid after it reaps the child and blocks until it has exited.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
}

std::string CardSandbox::url(const std::string& path, const std::string& host) const {
    return "https://" + host + ":" + std::to_string(port_) + path;
}

platform::HTTPClientConfiguration CardSandbox::clientConfiguration() {
    platform::HTTPClientConfiguration c;
    c.extraCAFile = sandboxCertificates().caFile;
    c.timeoutSeconds = 20;
    return c;
}

platform::Value CardSandbox::control(const std::string& method, const std::string& path,
                                     const platform::Value& body) const {
    if (!isRunning()) return {};
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL* easy = curl_easy_init();
    if (!easy) return {};
    std::string answer;
    std::string target = url(path);
    std::string text = body.isNil() ? std::string() : platform::json::write(body).value_or("");
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(easy, CURLOPT_URL, target.c_str());
    curl_easy_setopt(easy, CURLOPT_CAINFO, caFile_.c_str());
    // The asterisk turns off proxies for all hosts, so proxy variables in the environment cannot
    // divert calls meant for the loopback address.
    curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT, 20L);
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    // libcurl keeps the pointer without copying the data, so text must outlive curl_easy_perform.
    // With no body, CURLOPT_CUSTOMREQUEST alone sets the verb.
    if (!text.empty()) curl_easy_setopt(easy, CURLOPT_POSTFIELDS, text.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &answer);
    CURLcode rc = curl_easy_perform(easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(easy);
    // A status other than 200 is treated like a transport error, so callers cannot tell the two
    // apart.
    if (rc != CURLE_OK || status != 200) return {};
    return platform::json::parse(answer);
}

long CardSandbox::count(const std::string& endpoint, const std::string& counter) const {
    // The fallback of -1 keeps a counter that could not be read distinct from a real count of 0.
    return static_cast<long>(stats()[endpoint][counter].int64Value(-1));
}

bool CardSandbox::injectFault(const std::string& endpoint, const std::string& kind, int times, int delayMs) const {
    platform::Dictionary fault;
    fault.set("endpoint", platform::Value(endpoint));
    fault.set("kind", platform::Value(kind));
    fault.set("times", platform::Value(times));
    fault.set("delayMs", platform::Value(delayMs));
    // Success means a 200 answer whose JSON is not nil; the wrappers below use the same test.
    return !control("POST", "/__control/faults", platform::Value(std::move(fault))).isNil();
}

bool CardSandbox::clearFaults() const { return !control("DELETE", "/__control/faults").isNil(); }

bool CardSandbox::reset() const { return !control("POST", "/__control/reset").isNil(); }

bool CardSandbox::revokeSessions() const { return !control("POST", "/__control/revoke").isNil(); }

bool CardSandbox::changeSettings(const platform::Value& settings) const {
    return !control("POST", "/__control/settings", settings).isNil();
}

platform::Value CardSandbox::card(const std::string& ifi, const std::string& cardID) const {
    return control("GET", "/__control/cards/" + ifi + "/" + cardID);
}

}  // namespace cardtest
