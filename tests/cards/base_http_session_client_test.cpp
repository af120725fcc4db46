// The JSON-over-HTTPS client base against the card sandbox: what goes on the
// wire (checked by the sandbox's echo, i.e. by Node's own HTTP and JSON
// parsers), how answers map to models, how failures map to errors, which
// thread callbacks run on, and that no secret reaches a log line.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "cards/ORVOBaseHTTPSessionClient.h"
#include "cards/support/CardSandbox.h"
#include "foundation/ORVOPayloads.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/Base64.h"
#include "platform/core/URLError.h"
#include "platform/dispatch/MainLoop.h"
#include "support/LogCapture.h"

namespace base_http_session_client_test {

using platform::ErrorPtr;
using platform::Value;

namespace {

// Holds what the sandbox's echo reports about the request it received. The Value fields take any
// JSON shape, so a test can tell a query that is absent (a POST, no value at all) from one that is
// present but empty (a GET with an empty payload, "").
class EchoAnswer : public ORVOModel {
public:
    ORVO_MODEL(EchoAnswer)
    std::optional<std::string> method;
    std::optional<std::string> path;
    Value query;
    Value headers;
    Value body;
    std::optional<std::string> bodyText;
    // The port the request came from, as the echo saw it. Two answers with the same port came over
    // one connection. The default 0 means the answer did not carry the field.
    long long remotePort = 0;
};

// A small model for the mapping tests. Since name takes a string, an answer such as
// {"name":{"x":1}} is valid JSON but does not map, which separates parsing failures from bad
// answers.
class Item : public ORVOModel {
public:
    ORVO_MODEL(Item)
    std::optional<std::string> name;
    long long count = 0;
};

// One field of each kind that a request body has to carry: text, integer, boolean and list. The
// POST test counts the keys of the body, so a new field here changes that count.
class Greeting : public ORVOModel {
public:
    ORVO_MODEL(Greeting)
    std::optional<std::string> text;
    long long number = 0;
    bool flag = false;
    std::vector<std::string> tags;
};

}  // namespace

// Ties each JSON key to the member it fills. The keys must match the echo's answer letter for
// letter; the same list also decides the key names when a model is sent as a body.
ORVO_MODEL_PROPERTIES(EchoAnswer, property("method", &EchoAnswer::method), property("path", &EchoAnswer::path),
                      property("query", &EchoAnswer::query), property("headers", &EchoAnswer::headers),
                      property("body", &EchoAnswer::body), property("bodyText", &EchoAnswer::bodyText),
                      property("remotePort", &EchoAnswer::remotePort))
ORVO_MODEL_PROPERTIES(Item, property("name", &Item::name), property("count", &Item::count))
ORVO_MODEL_PROPERTIES(Greeting, property("text", &Greeting::text), property("number", &Greeting::number),
                      property("flag", &Greeting::flag), property("tags", &Greeting::tags))

namespace {

// The smallest concrete client. It fills in the hooks the base class asks for and lets a test
// change the token and the classification of errors between requests.
class TestClient : public ORVOBaseHTTPSessionClient {
public:
    using ORVOBaseHTTPSessionClient::ORVOBaseHTTPSessionClient;

    std::string clientIdentifier() const override { return "TestClient"; }
    // Returns a copy made under the lock, so a request being built on one thread cannot read a
    // string that setToken is replacing on another.
    std::optional<std::string> sessionAuthToken() const override {
        std::lock_guard lock(mutex_);
        return token_;
    }
    void setToken(std::optional<std::string> token) {
        std::lock_guard lock(mutex_);
        token_ = std::move(token);
    }
    // The flag alone decides, whatever the error or the answer was, so a test can send any failure
    // down the subclass path.
    bool isClientSpecificError(const ErrorPtr&, const platform::HTTPResponse*) const override { return clientSpecific; }
    std::string clientErrorDomain() const override { return "TestClientErrorDomain"; }
    // Passes the HTTP status through as the error code, so a 401 gives code 401. A failure without
    // any response gives -1, since there is no status to read.
    long errorCodeForClientError(const ErrorPtr&, const platform::HTTPResponse* task) const override {
        return task ? task->statusCode : -1;
    }

    // Atomic because the client may consult it while a request is in flight, on a thread other
    // than the one of the test that sets it.
    std::atomic<bool> clientSpecific{false};

private:
    mutable std::mutex mutex_;
    std::optional<std::string> token_;
};

// Counts callbacks instead of noting that one ran, so a request answered twice shows up as 2 and
// one that is both answered and failed shows up in both counters.
struct Outcome {
    int successes = 0;
    int failures = 0;
    Value object;
    ErrorPtr error;
    bool onMainThread = false;
};

// Runs one request and pumps the main loop until its callback has run, then
// once more so that a second callback would be seen.
Outcome perform(const std::function<void(ORVOBaseHTTPSessionClient::SuccessBlock,
                                         ORVOBaseHTTPSessionClient::FailureBlock)>& start) {
    // Shared with both callbacks by value. If the wait below runs out, this function returns while
    // the request may still be under way, and a late callback then writes into an object that
    // still exists.
    auto o = std::make_shared<Outcome>();
    start(
        [o](const Value& v) {
            o->successes++;
            o->object = v;
            o->onMainThread = platform::MainLoop::isMainThread();
        },
        [o](const ErrorPtr& e) {
            o->failures++;
            o->error = e;
            o->onMainThread = platform::MainLoop::isMainThread();
        });
    // Ends at the first callback of either kind or after 30 seconds. A time-out is not reported
    // here: it leaves both counters at 0, which the callers' checks on successes or failures then
    // catch.
    platform::MainLoop::main()->runUntil([&] { return o->successes + o->failures > 0; }, 30);
    platform::MainLoop::main()->runUntilIdle();
    return *o;
}

// Encodes byte by byte, so UTF-8 text comes out as one escape for each byte. For "/" (0x2F) the
// high half gives hex[2] and the low half hex[15], hence "%2F".
std::string percentEncoded(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // The unsigned type matters: a byte above 127 held in a signed char would be negative, which
    // is not a valid argument for isalnum and would index before the start of the hex table.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Asks the sandbox for an answer with the given status, type and body. Both texts are encoded
// because a bare "&" or "=" in a JSON body would end the parameter early. A 500 with "oops" as
// text/plain becomes status=500&type=text%2Fplain&body=oops.
std::string respondPath(int status, const std::string& body, const std::string& type = "application/json") {
    return "/__test/respond?status=" + std::to_string(status) + "&type=" + percentEncoded(type) +
           "&body=" + percentEncoded(body);
}

// The same with the body in base64, so that its text does not appear in the end point.
std::string respondPathHidingBody(int status, const std::string& body) {
    // Base64 can contain "+", "/" and "=", which have meanings of their own in a query, so it is
    // percent-encoded as well.
    return "/__test/respond?status=" + std::to_string(status) +
           "&body64=" + percentEncoded(platform::base64Encode(body));
}

// One sandbox serves the whole suite, since starting it is the slow part, while every test gets a
// client of its own. Headers and tokens stay on a client, so a shared one would carry them from
// test to test.
class BaseHTTPSessionClientTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The default configuration is process-wide and the clients here are built without one of
        // their own, so it has to be in place before SetUp makes the first client.
        // TearDownTestSuite puts an empty one back for later suites.
        platform::HTTPClientConfiguration::setDefaultConfiguration(cardtest::CardSandbox::clientConfiguration());
        sandbox_ = new cardtest::CardSandbox();
    }
    static void TearDownTestSuite() {
        delete sandbox_;
        sandbox_ = nullptr;
        platform::HTTPClientConfiguration::setDefaultConfiguration({});
    }
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so a missing sandbox is
        // reported once with its cause and not as a row of failed requests.
        ASSERT_TRUE(sandbox_->isRunning()) << "the card sandbox did not start (node and openssl are needed)";
        client_ = std::make_shared<TestClient>(platform::Url{sandbox_->url()}, "CardServicesTest/1.0");
    }

    // Sends a GET with an empty payload and waits for its outcome. The payload is a local, which
    // is enough because perform returns only after the callback or the time-out. Without a
    // response class the parsed JSON comes back unmapped.
    Outcome get(const std::string& endPoint, const ORVOModelSchema* responseClass = nullptr, bool requiresAuth = false,
                const ORVOHTTPHeaders& headers = {}) {
        ORVOEmptyPayload payload;
        return perform([&](auto success, auto failure) {
            client_->dispatchGETRequestWithPayload(&payload, endPoint, responseClass, requiresAuth, headers,
                                                   std::move(success), std::move(failure));
        });
    }

    // The check on the count does not stop the test, so callers assert the returned pointer before
    // they read through it.
    std::shared_ptr<EchoAnswer> echo(const Outcome& o) const {
        EXPECT_EQ(o.successes, 1);
        return o.object.objectAs<EchoAnswer>();
    }

    static cardtest::CardSandbox* sandbox_;
    std::shared_ptr<TestClient> client_;
};

cardtest::CardSandbox* BaseHTTPSessionClientTest::sandbox_ = nullptr;

TEST_F(BaseHTTPSessionClientTest, PostsTheModelAsJSONAndMapsTheAnswerToTheResponseClass) {
    Greeting greeting;
    greeting.text = "h\u00e9llo \"w\"/orld";
    // This is -(2^53 + 1), the first integer of that size a double cannot hold: it would round to
    // -9007199254740992. A number that went through a double anywhere on the way out would
    // therefore show in the body text.
    greeting.number = -9007199254740993LL;
    greeting.flag = true;
    greeting.tags = {"a", "b"};
    Outcome o = perform([&](auto success, auto failure) {
        client_->dispatchPOSTRequestWithPayload(&greeting, "/__test/echo/greet", &EchoAnswer::schema(), false, {},
                                                std::move(success), std::move(failure));
    });
    auto answer = echo(o);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(o.onMainThread);
    EXPECT_EQ(answer->method, "POST");
    EXPECT_EQ(answer->path, "/__test/echo/greet");
    // An absent query and an empty one differ here; the GET test below expects the empty string
    // where this one expects no value.
    EXPECT_FALSE(answer->query.hasValue());  // no "?" after a POST's path
    EXPECT_EQ(answer->headers["content-type"], Value("application/json"));
    EXPECT_EQ(answer->headers["user-agent"], Value("CardServicesTest/1.0"));
    // Node's JSON parser reads back exactly the model's values.
    EXPECT_EQ(answer->body["text"], Value("h\u00e9llo \"w\"/orld"));
    EXPECT_EQ(answer->body["flag"], Value(true));
    EXPECT_EQ(answer->body["tags"], Value(platform::Array{Value("a"), Value("b")}));
    // Exactly text, number, flag and tags: a model must not send anything beyond its declared
    // properties.
    EXPECT_EQ(answer->body.count(), 4u);
    // The integer went out as written (Node's doubles cannot hold it, so compare the text).
    ASSERT_TRUE(answer->bodyText);
    EXPECT_NE(answer->bodyText->find("\"number\":-9007199254740993"), std::string::npos) << *answer->bodyText;

    // The empty payload model sends "{}".
    ORVOEmptyPayload empty;
    o = perform([&](auto success, auto failure) {
        client_->dispatchPOSTRequestWithPayload(&empty, "/__test/echo", &EchoAnswer::schema(), false, {},
                                                std::move(success), std::move(failure));
    });
    answer = echo(o);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->bodyText, "{}");
}

TEST_F(BaseHTTPSessionClientTest, GetSendsThePayloadAsTheQuery) {
    // An empty payload still appends "?" with an empty query.
    auto answer = echo(get("/__test/echo/list", &EchoAnswer::schema()));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->method, "GET");
    EXPECT_EQ(answer->query, Value(""));
    EXPECT_EQ(answer->bodyText, "");

    // The keys go in out of alphabetical order on purpose, because the expected query is sorted by
    // key.
    platform::Dictionary params;
    params.set("z", Value("last"));
    params.set("a b", Value("x&y=1/2?"));
    params.set("n", Value(7));
    params.set("flag", Value(true));
    params.set("list", Value(platform::Array{Value("p"), Value("q")}));
    ORVODictionaryPayload payload{Value(params)};
    Outcome o = perform([&](auto success, auto failure) {
        client_->dispatchGETRequestWithPayload(&payload, "/__test/echo", &EchoAnswer::schema(), false, {},
                                               std::move(success), std::move(failure));
    });
    answer = echo(o);
    ASSERT_TRUE(answer);
    // Traced by key: "a b" becomes a%20b and its value escapes "&" and "=" but leaves "/" and "?"
    // as they are; true is written as 1; each element of the list repeats the key with encoded
    // brackets, in list order; n and z follow.
    EXPECT_EQ(answer->query, Value("a%20b=x%26y%3D1/2?&flag=1&list%5B%5D=p&list%5B%5D=q&n=7&z=last"));
}

TEST_F(BaseHTTPSessionClientTest, EndPointsResolveAgainstTheBaseURLAsRFC3986Says) {
    struct Case {
        std::string base;
        std::string endPoint;
        std::string path;
    };
    // Plain RFC 3986 resolution of "api/x" against a base ending in "/base" would replace that
    // last segment and give /__test/echo/api/x. The slash the client adds makes the base count as
    // a folder, so the second and third cases agree.
    const std::vector<Case> cases = {
        {"/__test/echo/base", "/__test/echo/x", "/__test/echo/x"},  // an absolute path drops the base path
        {"/__test/echo/base", "api/x", "/__test/echo/base/api/x"},  // "/" is added after the base path
        {"/__test/echo/base/", "api/x", "/__test/echo/base/api/x"},
        {"/__test/echo/a/b/", "../c", "/__test/echo/a/c"},
        {"", "__test/echo/y", "/__test/echo/y"},
    };
    for (const auto& c : cases) {
        // The base URL is given at construction, so each case needs its own client.
        auto client = std::make_shared<TestClient>(platform::Url{sandbox_->url(c.base)}, "ua");
        ORVOEmptyPayload payload;
        Outcome o = perform([&](auto success, auto failure) {
            client->dispatchGETRequestWithPayload(&payload, c.endPoint, &EchoAnswer::schema(), false, {},
                                                  std::move(success), std::move(failure));
        });
        auto answer = o.object.objectAs<EchoAnswer>();
        ASSERT_TRUE(answer) << c.base << " + " << c.endPoint;
        EXPECT_EQ(answer->path, c.path) << c.base << " + " << c.endPoint;
    }
}

TEST_F(BaseHTTPSessionClientTest, AClientReusesItsOwnConnectionsOnly) {
    // The two requests run one after the other, so the first connection is idle and can be taken
    // again when the second request starts.
    auto first = echo(get("/__test/echo", &EchoAnswer::schema()));
    auto second = echo(get("/__test/echo", &EchoAnswer::schema()));
    ASSERT_TRUE(first && second);
    // Guards the comparison below: two answers without the field would both hold 0 and look like
    // one shared connection.
    EXPECT_NE(first->remotePort, 0);
    EXPECT_EQ(first->remotePort, second->remotePort);

    // The first client is still alive with its connection, so a request from this one that arrived
    // from the same port could only have borrowed that connection.
    auto other = std::make_shared<TestClient>(platform::Url{sandbox_->url()}, "ua");
    ORVOEmptyPayload payload;
    Outcome o = perform([&](auto success, auto failure) {
        other->dispatchGETRequestWithPayload(&payload, "/__test/echo", &EchoAnswer::schema(), false, {},
                                             std::move(success), std::move(failure));
    });
    auto third = o.object.objectAs<EchoAnswer>();
    ASSERT_TRUE(third);
    EXPECT_NE(third->remotePort, first->remotePort);
}

TEST_F(BaseHTTPSessionClientTest, HeadersAndTheSessionTokenStayOnTheClient) {
    client_->setToken("token-1");
    auto answer =
        echo(get("/__test/echo", &EchoAnswer::schema(), true, {{"X-Call", "one"}, {"Authorization", "Bearer b1"}}));
    ASSERT_TRUE(answer);
    // Node reports header names in lower case, so the lookups use lower case whatever spelling the
    // client sent.
    EXPECT_EQ(answer->headers["x-orvo-authtoken"], Value("token-1"));
    EXPECT_EQ(answer->headers["x-call"], Value("one"));
    EXPECT_EQ(answer->headers["authorization"], Value("Bearer b1"));

    // A later request without headers still carries them, and the token.
    answer = echo(get("/__test/echo", &EchoAnswer::schema()));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->headers["x-call"], Value("one"));
    EXPECT_EQ(answer->headers["x-orvo-authtoken"], Value("token-1"));

    // A token of nothing removes the header; a new value replaces the old.
    client_->setToken(std::nullopt);
    answer = echo(get("/__test/echo", &EchoAnswer::schema(), true, {{"X-Call", "two"}}));
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->headers["x-orvo-authtoken"].isNil());
    EXPECT_EQ(answer->headers["x-call"], Value("two"));
}

// The value holds a line break followed by what looks like another header. Written out unchecked
// it would reach the server as two header lines, so the request must fail with the base error, and
// the caller hears of it through the failure callback.
TEST_F(BaseHTTPSessionClientTest, AHeaderThatCouldSplitTheRequestIsNeverSent) {
    Outcome o = get("/__test/echo", &EchoAnswer::schema(), false, {{"X-Evil", "a\r\nX-Injected: 1"}});
    EXPECT_EQ(o.successes, 0);
    ASSERT_EQ(o.failures, 1);
    EXPECT_EQ(o.error->domain(), ORVOBaseHTTPSessionClientErrorDomain);
    EXPECT_EQ(o.error->code(), 0);
}

TEST_F(BaseHTTPSessionClientTest, AnswersMapToModelsListsOrRawObjects) {
    // A JSON array maps to a list of models.
    Outcome o = get(respondPath(200, R"([{"name":"a","count":1},{"name":"b","count":2}])"), &Item::schema());
    ASSERT_EQ(o.successes, 1);
    ASSERT_TRUE(o.object.isArray());
    ASSERT_EQ(o.object.count(), 2u);
    // Looks at the second element, which shows that the order of the array is kept as well as the
    // mapping of its elements.
    EXPECT_EQ(o.object[1].objectAs<Item>()->name, "b");
    EXPECT_EQ(o.object[1].objectAs<Item>()->count, 2);

    // Without a response class the parsed JSON comes back as it is.
    o = get(respondPath(200, R"({"a":[1,null,true]})"));
    ASSERT_EQ(o.successes, 1);
    // A null inside an array keeps its place. If it were dropped, index 1 would hold true.
    EXPECT_EQ(o.object["a"][1], Value::null());

    // "text/json" and "text/javascript" are JSON too; parameters of the type are ignored.
    o = get(respondPath(200, R"({"name":"x"})", "text/javascript; charset=utf-8"), &Item::schema());
    ASSERT_EQ(o.successes, 1);
    EXPECT_EQ(o.object.objectAs<Item>()->name, "x");

    // Without a response class an empty body is a success with nothing.
    o = get(respondPath(200, ""));
    EXPECT_EQ(o.successes, 1);
    EXPECT_TRUE(o.object.isNil());
}

TEST_F(BaseHTTPSessionClientTest, FailuresMapToTheBaseErrorDomain) {
    struct Case {
        std::string name;
        std::string endPoint;
        long code;
        long statusCode;  // 0: no status in the user info
    };
    // Code 0 covers answers that are refused as such, by status, content type or broken JSON, and
    // carries the status and body text. Code 1 covers good JSON that does not fit the model and
    // carries no user info. One bad element fails a whole array.
    const std::vector<Case> cases = {
        {"404 with a JSON body", respondPath(404, R"({"errorCode":"ER008"})"), 0, 404},
        {"500 with a text body", respondPath(500, "oops", "text/plain"), 0, 500},
        {"200 with a bare JSON string", respondPath(200, R"("just text")"), 0, 200},
        {"200 with HTML", respondPath(200, R"({"name":"x"})", "text/html"), 0, 200},
        {"200 without content type", respondPath(200, R"({"name":"x"})", "none"), 0, 200},
        {"200 with truncated JSON", respondPath(200, R"({"name": )"), 0, 200},
        {"a model field of the wrong type", respondPath(200, R"({"name":{"x":1}})"), 1, 0},
        {"an array whose second element does not map", respondPath(200, R"([{"name":"a"},{"name":[1]}])"), 1, 0},
        {"an array holding a number", respondPath(200, R"([{"name":"a"},5])"), 1, 0},
        {"200 with an empty body where a model is expected", respondPath(200, ""), 1, 0},
    };
    for (const auto& c : cases) {
        Outcome o = get(c.endPoint, &Item::schema());
        EXPECT_EQ(o.successes, 0) << c.name;
        ASSERT_EQ(o.failures, 1) << c.name;
        ASSERT_TRUE(o.error) << c.name;
        EXPECT_TRUE(o.onMainThread) << c.name;
        EXPECT_EQ(o.error->domain(), ORVOBaseHTTPSessionClientErrorDomain) << c.name;
        EXPECT_EQ(o.error->code(), c.code) << c.name;
        if (c.statusCode) {
            EXPECT_EQ(o.error->userInfo()["statusCode"], Value(c.statusCode)) << c.name;
            EXPECT_TRUE(o.error->userInfo()["body"].isString()) << c.name;
        } else {
            EXPECT_TRUE(o.error->userInfo().isNil()) << c.name;
        }
    }

    Outcome o = get(respondPath(404, R"({"errorCode":"ER008","errorMessage":"gone"})"), &Item::schema());
    ASSERT_TRUE(o.error);
    EXPECT_EQ(o.error->userInfo()["body"], Value(R"({"errorCode":"ER008","errorMessage":"gone"})"));
    // The user info keeps the body as text; this helper parses it again so that callers can read
    // the service's own error code from a failed request.
    Value body = orvo_APIResponseBody(*o.error);
    EXPECT_EQ(body["errorCode"], Value("ER008"));
    EXPECT_EQ(body["errorMessage"], Value("gone"));
    // A body that is not a JSON object reads as an empty dictionary.
    o = get(respondPath(500, "oops", "text/plain"), &Item::schema());
    ASSERT_TRUE(o.error);
    EXPECT_EQ(orvo_APIResponseBody(*o.error), Value(platform::Dictionary()));
}

TEST_F(BaseHTTPSessionClientTest, TransportFailuresAndRefusedURLsAreCodeZero) {
    // Nothing listens on the sandbox's port once a throwaway sandbox is gone.
    std::string closedURL;
    {
        // The throwaway sandbox is destroyed at the end of this block, after its URL has been
        // copied out, so the port was valid a moment ago and is closed by the time a client tries
        // it.
        cardtest::CardSandbox gone;
        ASSERT_TRUE(gone.isRunning());
        closedURL = gone.url();
    }
    struct Case {
        std::string name;
        std::string base;
        long underlying;
    };
    // The plain http case points at the live sandbox, so a server is there to connect to and the
    // scheme is what sets this case apart.
    const std::vector<Case> cases = {
        {"connection refused", closedURL, platform::URLErrorCannotConnectToHost},
        {"plain http", "http://127.0.0.1:" + std::to_string(sandbox_->port()), platform::URLErrorUnsupportedURL},
    };
    for (const auto& c : cases) {
        auto client = std::make_shared<TestClient>(platform::Url{c.base}, "ua");
        ORVOEmptyPayload payload;
        Outcome o = perform([&](auto success, auto failure) {
            client->dispatchGETRequestWithPayload(&payload, "/__test/echo", nullptr, false, {}, std::move(success),
                                                  std::move(failure));
        });
        ASSERT_EQ(o.failures, 1) << c.name;
        EXPECT_EQ(o.error->domain(), ORVOBaseHTTPSessionClientErrorDomain) << c.name;
        EXPECT_EQ(o.error->code(), 0) << c.name;
        // No answer arrived, so there is no status to report. Callers can use this to tell a
        // transport failure from a refused answer, as both have code 0.
        EXPECT_TRUE(o.error->userInfo()["statusCode"].isNil()) << c.name;
        EXPECT_TRUE(o.error->userInfo()["NSLocalizedDescription"].isString()) << c.name;
    }
}

// The domain and the code come from TestClient's hooks, while the user info is still filled by the
// base class, so the status stays readable there too.
TEST_F(BaseHTTPSessionClientTest, AClientSpecificErrorTakesTheSubclassDomainAndCode) {
    client_->clientSpecific = true;
    Outcome o = get(respondPath(401, R"({"errorCode":"ER007"})"), &Item::schema());
    ASSERT_EQ(o.failures, 1);
    EXPECT_EQ(o.error->domain(), "TestClientErrorDomain");
    EXPECT_EQ(o.error->code(), 401);
    EXPECT_EQ(o.error->userInfo()["statusCode"], Value(401));
}

TEST_F(BaseHTTPSessionClientTest, ARequestThatCannotBeBuiltFailsWithAnError) {
    // Without a payload there is no JSON: the failure runs at once, on the caller's thread.
    auto failures = std::make_shared<int>(0);
    // Captured by reference below, which is sound only because this failure runs before the
    // dispatch call returns.
    ErrorPtr error;
    client_->dispatchPOSTRequestWithPayload(
        nullptr, "/__test/echo", nullptr, false, {}, [](const Value&) {},
        [failures, &error](const ErrorPtr& e) {
            ++*failures;
            error = e;
        });
    // Checked without pumping the main loop first: a callback that had been queued would still
    // leave the count at 0 here.
    ASSERT_EQ(*failures, 1);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), ORVOBaseHTTPSessionClientErrorDomain);
    EXPECT_EQ(error->code(), 0);

    // A payload whose dictionary JSON cannot hold (bytes) fails on the main queue, unsent.
    ORVODictionaryPayload payload{Value(platform::Dictionary{{"raw", Value(platform::Bytes{1, 2})}})};
    Outcome o = perform([&](auto success, auto failure) {
        client_->dispatchPOSTRequestWithPayload(&payload, "/__test/echo", nullptr, false, {}, std::move(success),
                                                std::move(failure));
    });
    ASSERT_EQ(o.failures, 1);
    EXPECT_TRUE(o.onMainThread);
    EXPECT_EQ(o.error->code(), 0);

    // Any method but POST and GET is a caller error.
    platform::ScopedAssertionRecorder assertions;
    *failures = 0;
    ORVOEmptyPayload empty;
    client_->dispatchRequestWithPayload(
        &empty, "PUT", "/__test/echo", nullptr, false, {}, [](const Value&) {},
        [failures](const ErrorPtr&) { ++*failures; });
    EXPECT_EQ(*failures, 1);
    ASSERT_EQ(assertions.count(), 1u);
    EXPECT_EQ(assertions.descriptions()[0], "Unsupported HTTP method : PUT");
}

TEST_F(BaseHTTPSessionClientTest, EveryAnswerRunsOnTheMainQueueWhicheverThreadStartedIt) {
    constexpr int kThreads = 8;
    // The counters are shared with the callbacks by value, so an answer that comes after a failed
    // wait still has something to count in.
    auto done = std::make_shared<std::atomic<int>>(0);
    auto offMain = std::make_shared<std::atomic<int>>(0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([this, i, done, offMain] {
            // The payload dies with this thread's function, right after the dispatch call. The
            // call must therefore have read everything it needs from the payload before it
            // returns, not later when the request is sent.
            ORVOEmptyPayload payload;
            client_->dispatchGETRequestWithPayload(
                &payload, "/__test/echo/" + std::to_string(i), &EchoAnswer::schema(), false,
                {{"X-Thread", std::to_string(i)}},
                [done, offMain](const Value&) {
                    if (!platform::MainLoop::isMainThread()) offMain->fetch_add(1);
                    done->fetch_add(1);
                },
                [done, offMain](const ErrorPtr&) {
                    if (!platform::MainLoop::isMainThread()) offMain->fetch_add(1);
                    done->fetch_add(1);
                });
        });
    }
    for (auto& t : threads) t.join();
    // The main loop is pumped only after all threads have been joined, so answers meant for the
    // main queue wait there until now.
    ASSERT_TRUE(platform::MainLoop::main()->runUntil([&] { return done->load() == kThreads; }, 30));
    EXPECT_EQ(offMain->load(), 0);
}

TEST_F(BaseHTTPSessionClientTest, AnAnswerForAClientThatIsGoneStillEndsWithAnError) {
    auto o = std::make_shared<Outcome>();
    {
        // The client leaves scope while the sandbox still holds the answer back for 200 ms, so the
        // answer finds no client to ask about it. The request itself goes on to its end, as the
        // 404 in the error shows.
        auto client = std::make_shared<TestClient>(platform::Url{sandbox_->url()}, "ua");
        client->clientSpecific = true;  // not consulted once the client is gone
        ORVOEmptyPayload payload;
        client->dispatchGETRequestWithPayload(
            &payload, respondPath(404, "{}") + "&delayMs=200", &Item::schema(), false, {},
            [o](const Value&) { o->successes++; },
            [o](const ErrorPtr& e) {
                o->failures++;
                o->error = e;
            });
    }
    platform::MainLoop::main()->runUntil([&] { return o->successes + o->failures > 0; }, 30);
    ASSERT_EQ(o->failures, 1);
    ASSERT_TRUE(o->error);
    EXPECT_EQ(o->error->domain(), ORVOBaseHTTPSessionClientErrorDomain);
    EXPECT_EQ(o->error->userInfo()["statusCode"], Value(404));
}

TEST_F(BaseHTTPSessionClientTest, LogLinesNameTheRequestButNeverItsSecrets) {
    const std::string apiKey = "api-key-5f1d2c";
    const std::string token = "session-token-8a7b6c";
    const std::string bearer = "bearer-token-11aa22";
    const std::string answerSecret = "answer-secret-4242";
    // Set up before the first request, so every line from building the request to handling its
    // answer is captured.
    cstest::LogCapture capture;

    client_->setToken(token);
    ORVODictionaryPayload payload{
        Value(platform::Dictionary{{"apiKey", Value(apiKey)}, {"tenantToken", Value(token)}})};
    Outcome o = perform([&](auto success, auto failure) {
        client_->dispatchPOSTRequestWithPayload(&payload, "/__test/echo", &EchoAnswer::schema(), true,
                                                {{"Authorization", "Bearer " + bearer}}, std::move(success),
                                                std::move(failure));
    });
    ASSERT_EQ(o.successes, 1);
    // The echo answer carried every secret back; a failing and a mis-typed answer carry one too.
    o = get(respondPathHidingBody(401, R"({"authToken":")" + answerSecret + R"("})"), &Item::schema());
    ASSERT_EQ(o.failures, 1);
    o = get(respondPathHidingBody(200, R"({"name":{"secret":")" + answerSecret + R"("}})"), &Item::schema());
    ASSERT_EQ(o.failures, 1);
    o = perform([&](auto success, auto failure) {
        client_->dispatchPOSTRequestWithPayload(&payload, respondPathHidingBody(200, "{not json " + answerSecret),
                                                nullptr, true, {}, std::move(success), std::move(failure));
    });
    ASSERT_EQ(o.failures, 1);

    auto lines = capture.lines();
    // Without this the checks below would pass on an empty capture and prove nothing.
    ASSERT_FALSE(lines.empty());
    for (const auto& secret : {apiKey, token, bearer, answerSecret}) {
        EXPECT_FALSE(capture.anyLineContains(secret)) << secret;
    }
    // What the lines do say: the end point, the method, the status.
    EXPECT_TRUE(capture.anyLineContains("End Point : /__test/echo"));
    EXPECT_TRUE(capture.anyLineContains("POST"));
    EXPECT_TRUE(capture.anyLineContains("status 401"));
    EXPECT_TRUE(capture.anyLineContains("Parsing failed for class type : Item"));
}

}  // namespace

}  // namespace base_http_session_client_test
