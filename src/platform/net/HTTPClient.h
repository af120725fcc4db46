// HTTPClient: the HTTPS client of the framework, one object per caller that
// wants its own connections (a JSON client keeps one per base URL).
//
// Every client's transfers share one process-wide libcurl multi handle,
// driven by one worker thread that waits for the answers; a request to a
// host its client holds an idle connection to is written by the thread that
// calls send(), before send() returns, unless another thread is driving
// libcurl at that moment. Each client keeps its own pool of keep-alive
// connections, so connections are reused between the requests of one client
// and never across clients; at most six connections go to one host at a
// time, further requests wait for one of them. The time-out counts that wait:
// a request that times out before it was ever sent fails with
// URLErrorTimedOut and says it "waited N s for a connection to <host>"; one
// sent after such a wait that then times out says how long it lived, how
// much of that it waited and how long before its time-out it was sent. Each
// request ends with exactly one completion, handed to the queue the caller
// names.
//
// Security: only https URLs are accepted; TLS peer and host-name
// verification are always on and cannot be switched off (the configuration
// may only add CA certificates to the system's roots); redirects are not
// followed; answers are bounded in size and time. A challenge handler, when
// set, sees the verified server trust of the connection before every request
// is sent (new or reused connection alike) and may refuse it, which is how
// certificate pinning is checked on top of the standard validation. The
// client itself never logs.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/dispatch/Queue.h"
#include "platform/net/HTTPMessage.h"
#include "platform/net/ServerTrust.h"

CARDSERVICES_API_BEGIN

namespace platform {

struct HTTPClientConfiguration {
    // Limit for a whole transfer, and for setting up its connection.
    double timeoutSeconds = 60;
    double connectTimeoutSeconds = 30;
    // Larger answers fail with URLErrorDataLengthExceedsMaximum.
    std::size_t maxResponseBytes = 8 * 1024 * 1024;
    std::size_t maxResponseHeaderBytes = 64 * 1024;
    // A PEM file of CA certificates trusted in addition to the system's
    // roots (for a host's own test CA). Empty: the system's roots alone.
    std::optional<std::string> extraCAFile;

    // The configuration every new client starts from unless given one; the
    // host may set it (for example the extra CA file) before making clients.
    static HTTPClientConfiguration defaultConfiguration();
    static void setDefaultConfiguration(HTTPClientConfiguration configuration);
};

class HTTPClient {
public:
    // Exactly one of the two is set: the answer (any status), or the
    // transport failure (domain kURLErrorDomain).
    using Completion = std::function<void(std::shared_ptr<const HTTPResponse> response, ErrorPtr error)>;
    // Called synchronously before each request is sent, on the thread that
    // sends it (the worker, or the caller of send()); it must answer at once
    // and must not block.
    using ChallengeHandler = std::function<ChallengeResult(const AuthenticationChallenge& challenge)>;

    static std::shared_ptr<HTTPClient> make(
        HTTPClientConfiguration configuration = HTTPClientConfiguration::defaultConfiguration());
    ~HTTPClient();
    HTTPClient(const HTTPClient&) = delete;
    HTTPClient& operator=(const HTTPClient&) = delete;

    const HTTPClientConfiguration& configuration() const;
    // Replaces the challenge handler (empty: none; the standard validation decides alone).
    void setChallengeHandler(ChallengeHandler handler);

    // Starts the request. The completion runs on `queue` (on the worker
    // thread when null); it is dropped unrun when the queue no longer takes
    // work. Requests that cannot be sent (not https, malformed URL or
    // header) complete with an error without touching the network.
    void send(HTTPRequest request, std::shared_ptr<Queue> queue, Completion completion);
    // Ends every request of this client that has not completed: each
    // completes with URLErrorCancelled (on its queue; a completion without
    // one runs on the calling thread before this returns) and the connection
    // it was using is closed. Requests sent afterwards go out as usual; one
    // sent while this runs, from another thread, may be ended too.
    void cancelAllRequests();

    struct State;

private:
    explicit HTTPClient(HTTPClientConfiguration configuration);
    std::shared_ptr<State> state_;
};

}  // namespace platform

CARDSERVICES_API_END
