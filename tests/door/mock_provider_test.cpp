// The mock provider: which registered mock answers a request, the answer's
// form, duplicates, and the caller errors of additions and lookups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/requests/ORVODoorMockResponseProvider.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/JSON.h"
#include "support/LogCapture.h"

namespace mock_provider_test {

using platform::Dictionary;
using platform::Value;

namespace {

// Builds a complete request. The fixed requestID is the one the expected answers echo back, so
// changing it here breaks their JSON. The default payload is an empty dictionary rather than nil.
Value request(const std::string& to, const std::string& method, Value payload = Value(Dictionary{})) {
    return Value(Dictionary{
        {"to", Value(to)},
        {"requestID", Value("oms-request-ios-1700000000000-7")},
        {"version", Value("1.0")},
        {"method", Value(method)},
        {"payload", payload},
    });
}

// The framework builds a new fixture for each test, so mocks, log lines and recorded assertions
// never carry over, and the counts below start from zero.
class MockProviderTest : public ::testing::Test {
protected:
    // Additions run on the provider's queue; wait until they have.
    void settle() { provider_.serialQueue()->waitUntilAllOperationsAreFinished(); }

    ORVODoorMockResponseProvider provider_;
    cstest::LogCapture log_;
    platform::ScopedAssertionRecorder assertions_;
};

TEST_F(MockProviderTest, AnswersCarryTheRequestsAddressAndIDWithResultOrError) {
    provider_.addMockResponseForService("wallet", "balance", Dictionary{{"amount", Value(1250)}});
    // No payload still makes a result mock, answered with an empty payload dictionary. That
    // differs from a mock added with neither response nor error, which answers nil.
    provider_.addMockResponseForService("wallet", "empty", std::nullopt);
    provider_.addMockErrorForService("wallet", "fail", nullptr,
                                     Dictionary{{"type", Value("LimitException")}, {"message", Value("too much")}});
    provider_.addMockErrorForService("wallet", "bare", nullptr, std::nullopt);
    settle();

    struct Case {
        const char* method;
        const char* json;
    };
    // "from" repeats the request's full "to" address, not the short service name the mock was
    // registered under. The comparison is between parsed values, so the spacing of the JSON text
    // does not matter.
    const std::vector<Case> cases = {
        {"balance",
         R"({"from":"wallet.example.net","requestID":"oms-request-ios-1700000000000-7","type":"result","payload":{"amount":1250}})"},
        {"empty",
         R"({"from":"wallet.example.net","requestID":"oms-request-ios-1700000000000-7","type":"result","payload":{}})"},
        {"fail",
         R"({"from":"wallet.example.net","requestID":"oms-request-ios-1700000000000-7","type":"error","error":{"type":"LimitException","message":"too much"}})"},
        {"bare",
         R"({"from":"wallet.example.net","requestID":"oms-request-ios-1700000000000-7","type":"error","error":{}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        Value answer = provider_.mockedResponseForRequest(request("wallet.example.net", c.method));
        EXPECT_EQ(answer, platform::json::parse(c.json));
    }
    // A method without a mock is an ordinary miss: the answer is nil and, as the next line checks,
    // no assertion is raised.
    EXPECT_TRUE(provider_.mockedResponseForRequest(request("wallet.example.net", "other")).isNil());
    EXPECT_EQ(assertions_.count(), 0u);
}

TEST_F(MockProviderTest, ServiceNameComesFromEitherAddressFormAndCaseCounts) {
    EXPECT_EQ(ORVODoorMockResponseProvider::serviceNameFromAddress("node-7@wallet.example.net"), "wallet");
    EXPECT_EQ(ORVODoorMockResponseProvider::serviceNameFromAddress("wallet.example.net"), "wallet");
    EXPECT_EQ(ORVODoorMockResponseProvider::serviceNameFromAddress("a@b@wallet.x"), "wallet");
    EXPECT_EQ(ORVODoorMockResponseProvider::serviceNameFromAddress("@wallet.x"), "wallet");
    EXPECT_EQ(ORVODoorMockResponseProvider::serviceNameFromAddress("wallet"), "wallet");

    provider_.addMockResponseForService("wallet", "balance", Dictionary{{"n", Value(1)}});
    settle();
    EXPECT_FALSE(provider_.mockedResponseForRequest(request("node-7@wallet.example.net", "balance")).isNil());
    EXPECT_FALSE(provider_.mockedResponseForRequest(request("@wallet.example.net", "balance")).isNil());
    // Each of these two lookups differs from the registered mock by one capital letter, once in
    // the service and once in the method, and both miss.
    EXPECT_TRUE(provider_.mockedResponseForRequest(request("Wallet.example.net", "balance")).isNil());
    EXPECT_TRUE(provider_.mockedResponseForRequest(request("wallet.example.net", "Balance")).isNil());
}

TEST_F(MockProviderTest, DuplicatesAreRefusedUnlessTheFirstMockTestsTheRequest) {
    // Two plain mocks: the second is refused and the first answers.
    provider_.addMockResponseForService("svc", "m", Dictionary{{"which", Value("first")}});
    provider_.addMockResponseForService("svc", "m", Dictionary{{"which", Value("second")}});
    settle();
    EXPECT_EQ(provider_.mockedResponses().size(), 1u);
    // A refused duplicate is only logged at INFO level; the mock already registered stays in
    // place.
    EXPECT_TRUE(log_.hasMessage("INFO", "Duplicate addMockRequest for service: svc, method: m"));
    EXPECT_EQ(provider_.mockedResponseForRequest(request("svc.x", "m"))["payload"]["which"], Value("first"));

    // A testing mock, then a plain one: both kept; the test decides per request.
    std::vector<Value> seen;
    // The block holds a reference to the local vector while the provider belongs to the fixture
    // and outlives it, so no lookup for this mock may run after the test body ends.
    provider_.addMockResponseForService(
        "svc", "t",
        [&](const Value& r) {
            seen.push_back(r);
            // The default request has no "vip" key, which reads as false here, so that lookup
            // passes on to the plain mock.
            return r["payload"]["vip"].boolValue();
        },
        Dictionary{{"which", Value("vip")}});
    provider_.addMockResponseForService("svc", "t", Dictionary{{"which", Value("plain")}});
    settle();
    // One "m" mock survived the refusal and two "t" mocks were kept, which makes three.
    EXPECT_EQ(provider_.mockedResponses().size(), 3u);
    Value vip = request("svc.x", "t", Value(Dictionary{{"vip", Value(true)}}));
    EXPECT_EQ(provider_.mockedResponseForRequest(vip)["payload"]["which"], Value("vip"));
    EXPECT_EQ(provider_.mockedResponseForRequest(request("svc.x", "t"))["payload"]["which"], Value("plain"));
    // Two lookups ran the block once each. The size is asserted first because front() on an empty
    // vector is undefined.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen.front(), vip) << "the test sees the whole request";

    // Without a request, a testing mock never matches.
    EXPECT_FALSE(provider_.mockResponseForServiceName("svc", "t", Value())->requestVerificationBlock());
    // Mocks are listed in the order they were added: the "m" mock at 0, the testing "t" mock at 1,
    // the plain one at 2.
    auto testing = provider_.mockedResponses()[1];
    EXPECT_FALSE(testing->isMockResponseForServiceName("svc", "t", Value()));
}

TEST_F(MockProviderTest, CallerErrorsAddNothingAndAnswerNothing) {
    // An empty service or method name is refused on addition, with one assertion of empty
    // description each. The third mock is accepted although it has nothing to answer with; its
    // error shows only on lookup.
    provider_.addMockResponseForService("", "m", std::nullopt);
    provider_.addMockResponseForService("svc", "", std::nullopt);
    provider_.addMockForService("svc", "neither", nullptr, std::nullopt, std::nullopt);
    settle();
    EXPECT_EQ(assertions_.descriptions(), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(provider_.mockedResponses().size(), 1u);

    // Clearing between steps keeps the assertions of the additions out of the checks on the
    // lookups.
    assertions_.clear();
    EXPECT_TRUE(provider_.mockedResponseForRequest(request("svc.x", "neither")).isNil());
    EXPECT_EQ(assertions_.descriptions(),
              (std::vector<std::string>{"Invalid mock response with neither response nor error payloads"}));

    assertions_.clear();
    // The first request lacks "to" and the second lacks "method". Each gives nil and one
    // assertion, unlike a well-formed request that merely finds no mock.
    EXPECT_TRUE(provider_.mockedResponseForRequest(Value(Dictionary{{"method", Value("m")}})).isNil());
    EXPECT_TRUE(provider_.mockedResponseForRequest(Value(Dictionary{{"to", Value("svc.x")}})).isNil());
    EXPECT_EQ(assertions_.count(), 2u);
}

}  // namespace

}  // namespace mock_provider_test
