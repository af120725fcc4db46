// The collections client without a server: the change-data steps, the push
// path and its listener rules, and reading dumps written by Python's gzip.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "collections/sync/ORVOCollectionsClient.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/JSON.h"
#include "platform/storage/Bundle.h"
#include "support/CollectionsServerSupport.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace collections_client_test {

using platform::ErrorPtr;
using platform::Value;

namespace {

// An item class for change data.
class ThemeData : public ORVOModel {
public:
    // Pairs with ORVO_MODEL_PROPERTIES below, which ties JSON keys to these fields. The tests pass
    // the class around as &ThemeData::schema(); a null schema in its place means the data stays a
    // plain Value.
    ORVO_MODEL(ThemeData)
    std::optional<std::string> color;
    // Has no unset state, unlike color, so a model read from data without a size looks the same as
    // one whose size is 0. Tests for an empty model therefore look at color.
    long long size = 0;
};

Value json(const std::string& text) { return platform::json::parse(text); }

// Builds the user info of a push notification. The message goes in parsed, as a Value, so a
// malformed message here means wrong or missing members, not broken JSON text.
Value pushInfo(const std::string& type, const std::string& messageJSON) {
    platform::Dictionary info;
    info.set(ORVOPushMessageTypeKey, Value(type));
    info.set(ORVOPushMessageKey, json(messageJSON));
    return Value(std::move(info));
}

// The tests look at the results as soon as this returns, so they rely on the client handling the
// notification while it is being posted. A client that moved the work to a queue would need waits
// after each call.
void post(const Value& info) {
    platform::NotificationCenter::defaultCenter().post(ORVOPushMessageNotification, nullptr, info);
}

// The item's data is itself JSON text inside the JSON, hence the escaped quotes. It is parsed a
// second time with the listener's item class, which is how color becomes "blue" on a ThemeData.
constexpr const char* kDiffOfC1 = R"({"collectionID":"c1","currentVersion":"20240101000000_000002",
    "previousVersion":"20240101000000_000001","change":{"itemID":"i1","updatedAt":"20240101000000_000002",
    "isDeleted":false,"data":"{\"color\":\"blue\",\"size\":4}"}})";

// What one handler call delivered. The diff is shared with the client and may lack a change; data
// is nil in that case.
struct Received {
    std::shared_ptr<ORVOCollectionItemDiff> diff;
    Value data;
};

}  // namespace

ORVO_MODEL_PROPERTIES(ThemeData, property("color", &ThemeData::color), property("size", &ThemeData::size))

TEST(CollectionsClientChangeData, DataObjectFollowsTheItemClass) {
    cstest::LogCapture log;
    // Without an item class the parsed JSON is returned as it is, so "{}" gives an empty
    // dictionary, which callers can tell from the nil that stands for absent or unreadable data.
    auto empty = ORVOCollectionsClient::dataObjectForItemData("{}", nullptr);
    EXPECT_TRUE(empty.isDictionary());
    EXPECT_EQ(empty.count(), 0u);

    auto bare = ORVOCollectionsClient::dataObjectForItemData("{}", &ThemeData::schema()).objectAs<ThemeData>();
    ASSERT_TRUE(bare);  // a model with no fields set
    EXPECT_FALSE(bare->color);

    auto theme = ORVOCollectionsClient::dataObjectForItemData(R"({"color":"red","size":2})", &ThemeData::schema())
                     .objectAs<ThemeData>();
    ASSERT_TRUE(theme);
    EXPECT_EQ(theme->color, "red");
    EXPECT_EQ(theme->size, 2);

    EXPECT_EQ(ORVOCollectionsClient::dataObjectForItemData(R"({"color":"red"})", nullptr), json(R"({"color":"red"})"));
    EXPECT_TRUE(ORVOCollectionsClient::dataObjectForItemData(std::nullopt, &ThemeData::schema()).isNil());
    // Covers all the calls above: absent data gives nil without an error line, unlike the
    // unreadable texts that follow.
    EXPECT_TRUE(log.errors().empty());

    // Not JSON: nil (the string operation logs its own line).
    EXPECT_TRUE(ORVOCollectionsClient::dataObjectForItemData("not json", nullptr).isNil());
    EXPECT_EQ(log.errors().size(), 1u);
    // Starts the count afresh, so that the single line expected below can only come from the
    // mapping failure.
    log.clear();
    // JSON the class cannot read: nil and the mapping line, which names the
    // error but never quotes the data.
    EXPECT_TRUE(
        ORVOCollectionsClient::dataObjectForItemData(R"({"size":"secret-size"})", &ThemeData::schema()).isNil());
    ASSERT_EQ(log.errors().size(), 1u);
    // rfind from position 0 can match only at the start, so a result of 0 means the line begins
    // with this text. The rest of the line depends on the error and is shown if the check fails.
    EXPECT_EQ(log.errors()[0].rfind("`Data` parsing field in collection failed, Error Domain=", 0), 0u)
        << log.errors()[0];
    EXPECT_FALSE(log.anyLineContains("secret-size"));
}

// The first attach for a collection wins and later ones are dropped with an INFO line. The item
// class belongs to the listener that won, so the pushed data must arrive as ThemeData although the
// dropped attach passed no class.
TEST(CollectionsClientPush, DiffsReachTheFirstListenerOfTheirCollectionOnly) {
    cstest::LogCapture log;
    // Both constructor arguments are null: attaching listeners and handling pushes must work
    // without either of them.
    auto client = std::make_shared<ORVOCollectionsClient>(nullptr, nullptr);
    std::vector<Received> first;
    std::vector<Received> second;
    client->attachListenerForUpdatesOfCollectionID("c1", &ThemeData::schema(),
                                                   [&](const auto& diff, const Value& data) {
                                                       first.push_back({diff, data});
                                                   });
    client->attachListenerForUpdatesOfCollectionID("c1", nullptr, [&](const auto& diff, const Value& data) {
        second.push_back({diff, data});
    });
    EXPECT_TRUE(log.hasMessage("INFO", "Drop duplicate attach handler for [collectionID: c1]"));

    post(pushInfo("CollectionItemDiff", kDiffOfC1));
    // ASSERT rather than EXPECT, because the lines below index into the vector; going on with an
    // empty one would be undefined behaviour instead of a plain test failure.
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(second.empty());
    ASSERT_TRUE(first[0].diff && first[0].diff->change);
    EXPECT_EQ(first[0].diff->currentVersion, "20240101000000_000002");
    EXPECT_EQ(first[0].diff->change->itemID, "i1");
    auto data = first[0].data.objectAs<ThemeData>();  // read with the first listener's class
    ASSERT_TRUE(data);
    EXPECT_EQ(data->color, "blue");
    EXPECT_TRUE(log.hasMessage("INFO", "Received update on collectionID: c1"));

    // Other types, or none, end without a line.
    log.clear();
    // The type is compared case by case: the right word in lower case is as foreign as
    // "ThemeChanged". The last two posts lack the type key and the whole user info.
    post(pushInfo("collectionitemdiff", kDiffOfC1));
    post(pushInfo("ThemeChanged", kDiffOfC1));
    post(Value(platform::Dictionary{{ORVOPushMessageKey, json(kDiffOfC1)}}));
    post(Value());
    EXPECT_EQ(first.size(), 1u);
    EXPECT_TRUE(log.lines().empty());

    // No collection ID, or no listener for it: the ERROR line only.
    for (const char* message :
         {R"({"currentVersion":"v"})", R"({"collectionID":"c2","change":{"itemID":"x"}})", R"({"collectionID":7})"}) {
        log.clear();
        post(pushInfo("CollectionItemDiff", message));
        // Comparing the whole vector also rules out a second line, for instance one about the 7
        // that stands where the ID should be text. The two adjacent literals form one string.
        EXPECT_EQ(log.errors(), std::vector<std::string>{"Either recieved collection ID is nil or there is no "
                                                         "listener for this collectionID."})
            << message;
    }
    // Still the one diff from the start: none of the ignored or refused messages reached the
    // handler for c1.
    EXPECT_EQ(first.size(), 1u);

    // A message without a change still reaches the handler, without data.
    post(pushInfo("CollectionItemDiff", R"({"collectionID":"c1","currentVersion":"v3","previousVersion":"v2"})"));
    ASSERT_EQ(first.size(), 2u);
    ASSERT_TRUE(first[1].diff);
    EXPECT_FALSE(first[1].diff->change);
    EXPECT_TRUE(first[1].data.isNil());
}

TEST(CollectionsClientPush, AttachNeedsAHandlerAndListenersEndWithTheClient) {
    platform::ScopedAssertionRecorder assertions;
    auto client = std::make_shared<ORVOCollectionsClient>(nullptr, nullptr);
    client->attachListenerForUpdatesOfCollectionID("c1", nullptr, nullptr);
    EXPECT_EQ(assertions.descriptions(),
              std::vector<std::string>{"Invalid parameter not satisfying: diffHandlerBlock"});
    // The refused attach must leave no entry behind. If it did, the attach below would be dropped
    // as a duplicate and calls would stay at 0.
    EXPECT_FALSE(client->hasListenerForCollectionID("c1"));

    int calls = 0;
    client->attachListenerForUpdatesOfCollectionID("c1", nullptr, [&](const auto&, const Value&) { ++calls; });
    post(pushInfo("CollectionItemDiff", kDiffOfC1));
    EXPECT_EQ(calls, 1);
    // Gives up the test's only reference. If the notification observer or the stored listener kept
    // the client alive, the next post would raise calls to 2.
    client.reset();
    post(pushInfo("CollectionItemDiff", kDiffOfC1));
    EXPECT_EQ(calls, 1);
}

// --- dumps ----------------------------------------------------------------------

class CollectionsClientDump : public ::testing::Test {
protected:
    // The client is given a bare name and looks for name.json.gz in the main bundle, so each test
    // gets a bundle folder of its own. It sits one level below dir_, which leaves a place for
    // files outside the bundle that no name may reach.
    void SetUp() override {
        bundleDir_ = dir_ / "App.bundle";
        std::filesystem::create_directories(bundleDir_);
        platform::Bundle::setMainBundle(platform::Bundle::bundleWithPath(bundleDir_));
        client_ = std::make_shared<ORVOCollectionsClient>(nullptr, nullptr);
    }
    // The main bundle is shared by the whole process, and dir_ goes away with the fixture right
    // after this. Left set, it would point the next test at this test's folder.
    void TearDown() override { platform::Bundle::setMainBundle(nullptr); }

    // Counts rather than flags, so that a block called twice, or both blocks called for one load,
    // shows up. A failure can come with a null error: only some of the steps supply one.
    struct Outcome {
        int successes = 0;
        int failures = 0;
        std::shared_ptr<ORVOCollectionsDump> dump;
        ErrorPtr error;
    };
    // Loads the dump whole, after loading it through a reader, which must
    // give the same outcome, the same error, the same ERROR lines and the
    // same items, in any batches. Every dump test below checks both forms.
    Outcome load(const std::string& name) {
        // The log may already hold lines from an earlier load, so only growth counts as an error
        // of this read. The last load("good") of the limit test, for example, starts with the
        // failure before it still in the log.
        const std::size_t linesBefore = log_.errors().size();
        Outcome r;
        std::shared_ptr<ORVOCollectionsDumpReader> reader;
        client_->loadCollectionDumpFromFileName(
            name,
            [&](const auto& loaded) {
                ++r.successes;
                reader = loaded;
            },
            [&](const ErrorPtr& error) {
                ++r.failures;
                r.error = error;
            });
        const auto readerLines = log_.errors();
        // Keeps the reader's lines out of the log that the tests see. They expect the ERROR lines
        // of a single read after load(), although the dump was read twice.
        log_.clear();
        Outcome o = loadWhole(name);
        SCOPED_TRACE("read through a reader: " + name);
        // The step's ERROR line (the lines of value transformers before it
        // may come more or less often).
        const auto wholeLines = log_.errors();
        // Either both reads log an error or neither does. How many lines each wrote is left open,
        // and only the last of each is compared.
        EXPECT_EQ(readerLines.size() > linesBefore, !wholeLines.empty());
        if (readerLines.size() > linesBefore && !wholeLines.empty()) {
            EXPECT_EQ(readerLines.back(), wholeLines.back());
        }
        EXPECT_EQ(r.successes, o.successes);
        EXPECT_EQ(r.failures, o.failures);
        // Compares presence first, since a null error on both sides is a valid match. The details
        // can be read only when both exist.
        EXPECT_EQ(static_cast<bool>(r.error), static_cast<bool>(o.error));
        if (r.error && o.error) {
            EXPECT_EQ(r.error->domain(), o.error->domain());
            EXPECT_EQ(r.error->code(), o.error->code());
            EXPECT_EQ(r.error->localizedDescription(), o.error->localizedDescription());
        }
        if (reader && o.dump) {
            const auto header = reader->header();
            EXPECT_EQ(header->dumpVersion, o.dump->dumpVersion);
            EXPECT_EQ(header->collectionID, o.dump->collectionID);
            EXPECT_EQ(header->collectionVersion, o.dump->collectionVersion);
            EXPECT_EQ(header->previousVersion, o.dump->previousVersion);
            // The header carries the dump's own fields only. Items come solely through changes(),
            // and changeCount() tells how many there are.
            EXPECT_TRUE(header->changes.empty());
            const auto& expected = o.dump->changes;
            EXPECT_EQ(reader->changeCount(), expected.size());
            // Compares a batch with the whole read, where begin is the position of the batch's
            // first item in the dump. The loop ends with the shorter list, so it cannot run past
            // either one. A failed ASSERT leaves only this lambda, not load().
            auto same = [&](const std::vector<std::shared_ptr<ORVOJSONCollectionItem>>& items, std::size_t begin) {
                for (std::size_t i = 0; i < items.size() && begin + i < expected.size(); ++i) {
                    const auto& a = items[i];
                    const auto& b = expected[begin + i];
                    ASSERT_EQ(static_cast<bool>(a), static_cast<bool>(b)) << begin + i;
                    // A null entry in "changes" stays null in both forms, and there are no fields
                    // to compare.
                    if (!a) continue;
                    EXPECT_EQ(a->itemID, b->itemID);
                    EXPECT_EQ(a->createdAt, b->createdAt);
                    EXPECT_EQ(a->updatedAt, b->updatedAt);
                    EXPECT_EQ(a->isDeleted, b->isDeleted);
                    EXPECT_EQ(a->data, b->data);
                }
            };
            // Asks for five more than there are: the count is cut to what is left, so a dump with
            // two items answers a request for seven with two.
            const auto all = reader->changes(0, expected.size() + 5);
            EXPECT_EQ(all.size(), expected.size());
            same(all, 0);
            // Batches of two from the start. With one item, the only batch begins at 0 and asks
            // for one more than exists; with no items, the loop does not run at all.
            for (std::size_t begin = 0; begin < expected.size(); begin += 2) same(reader->changes(begin, 2), begin);
            // Starting exactly at the end is a valid request with an empty answer, so a caller can
            // page until nothing comes back.
            EXPECT_TRUE(reader->changes(expected.size(), 3).empty());
        }
        return o;
    }
    // The blocks write to a local through references, so they have to run before the load call
    // returns. The tests depend on the same thing when they check the outcome without waiting.
    Outcome loadWhole(const std::string& name) {
        Outcome o;
        client_->loadCollectionDataFromFileName(
            name,
            [&](const auto& dump) {
                ++o.successes;
                o.dump = dump;
            },
            [&](const ErrorPtr& error) {
                ++o.failures;
                o.error = error;
            });
        return o;
    }
    // Binary mode keeps the bytes as given, which gzip data and the texts that are not UTF-8 need.
    // The stream closes on return, so the file is complete before a Python process or the client
    // reads it.
    void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
        std::ofstream out(path, std::ios::binary);
        out << bytes;
    }
    // The empty braces make the end-of-stream iterator, so everything is read. A file that cannot
    // be opened gives an empty string, not an error.
    std::string readBytes(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Declared first and therefore destroyed last, after the client that reads from the folder.
    cstest::TempDir dir_;
    std::filesystem::path bundleDir_;
    std::shared_ptr<ORVOCollectionsClient> client_;
    cstest::LogCapture log_;
};

// One live and one deleted item. Item b was last updated at 20240301000000_000003, which is also
// the collectionVersion, and each item's data is JSON text within the JSON.
constexpr const char* kDump = R"({"dumpVersion":"2","collectionID":"theme_config",
    "collectionVersion":"20240301000000_000003","previousVersion":"20240301000000_000002","changes":[
    {"itemID":"a","createdAt":"20240301000000_000001","updatedAt":"20240301000000_000001","isDeleted":false,
     "data":"{\"color\":\"red\"}"},
    {"itemID":"b","createdAt":"20240301000000_000002","updatedAt":"20240301000000_000003","isDeleted":true,
     "data":"{}"}]})";

TEST_F(CollectionsClientDump, ReadsADumpGzippedByPython) {
    ASSERT_FALSE(collectionstest::writePythonDump(bundleDir_, "theme_config", kDump).empty());
    auto o = load("theme_config");
    ASSERT_EQ(o.successes, 1);
    EXPECT_EQ(o.failures, 0);
    EXPECT_EQ(o.dump->dumpVersion, "2");
    EXPECT_EQ(o.dump->collectionID, "theme_config");
    EXPECT_EQ(o.dump->collectionVersion, "20240301000000_000003");
    EXPECT_EQ(o.dump->previousVersion, "20240301000000_000002");
    ASSERT_EQ(o.dump->changes.size(), 2u);
    // The item's data text has been parsed by now: the field holds a dictionary, not the string
    // from the file.
    EXPECT_EQ(o.dump->changes[0]->data, json(R"({"color":"red"})"));
    EXPECT_EQ(o.dump->changes[1]->updatedAt, "20240301000000_000003");
    // Deleted items are kept in the list and only marked, so whoever imports the dump still learns
    // of the deletion.
    EXPECT_TRUE(o.dump->changes[1]->isDeleted);
    // The line ends in a measured time, so only its beginning is compared, and any one of the INFO
    // lines may be the match.
    bool timed = false;
    for (const auto& m : log_.messages("INFO"))
        timed |= m.rfind("Elapsed Time for parse the collections file, theme_config : ", 0) == 0;
    EXPECT_TRUE(timed);
    EXPECT_TRUE(log_.errors().empty());
}

TEST_F(CollectionsClientDump, MissingAndHostileNamesFailWithoutAnError) {
    // A dump outside the bundle's folder, which a name must never reach.
    ASSERT_FALSE(collectionstest::writePythonDump(dir_.path(), "outside", kDump).empty());
    // The inner dump does exist and lies inside the bundle, so "sub/inner" must fail because of
    // its form and not for want of a file.
    std::filesystem::create_directories(bundleDir_ / "sub");
    ASSERT_FALSE(collectionstest::writePythonDump(bundleDir_ / "sub", "inner", kDump).empty());
    // A plain name whose entry is in the bundle but leads out of it. Checking the name for
    // separators or dots alone would let this one through.
    std::filesystem::create_symlink(dir_ / "outside.json.gz", bundleDir_ / "linked.json.gz");
    // Covers relative and absolute paths out of the bundle as well as a bare "..". The explicit
    // length of 3 keeps the zero byte in the string; without it the name would end after "a".
    const std::string names[] = {
        "missing", "../outside",       "..", "sub/inner", (dir_ / "outside").string(), std::string("a\0b", 3),
        "linked",  "sub/../../outside"};
    for (const auto& name : names) {
        log_.clear();
        auto o = load(name);
        EXPECT_EQ(o.successes, 0) << name;
        EXPECT_EQ(o.failures, 1) << name;
        EXPECT_FALSE(o.error) << name;
        // A refused name gets the same line as a file that is not there, so the answer does not
        // tell whether something exists outside the bundle.
        EXPECT_EQ(log_.errors(), std::vector<std::string>{"Collection data file, " + name + " doesnt exist"}) << name;
    }

    platform::ScopedAssertionRecorder assertions;
    auto o = load("");
    // An empty name breaks a precondition, yet the failure block still runs, so a caller waiting
    // for one of the two blocks is not left hanging.
    EXPECT_EQ(o.failures, 1);
    // Once for each form load() reads.
    EXPECT_EQ(assertions.descriptions(), std::vector<std::string>(2, "Invalid parameter not satisfying: fileName"));
}

TEST_F(CollectionsClientDump, DamagedOversizedAndUnreadableDumpsFailAtTheirStep) {
    ASSERT_FALSE(collectionstest::writePythonDump(bundleDir_, "good", kDump).empty());
    const std::string gz = readBytes(bundleDir_ / "good.json.gz");
    writeBytes(bundleDir_ / "garbage.json.gz", "this is not gzip at all, not even close");
    std::string damaged = gz;
    // Leaves gzip's fixed ten-byte header and the eight bytes of checksum and length at the end as
    // they were, so the file still starts like gzip and has to fail further in. The XOR with a
    // nonzero value changes each byte it touches.
    for (std::size_t i = 12; i < damaged.size() - 8; i += 3) damaged[i] = static_cast<char>(damaged[i] ^ 0x5a);
    writeBytes(bundleDir_ / "damaged.json.gz", damaged);
    // These three inflate well and fail later. The cut-off text fails at JSON parsing; the array
    // in place of an object, and the object in place of the ID's text, are valid JSON and fail at
    // mapping, hence the different line in the table.
    ASSERT_FALSE(collectionstest::writePythonDump(bundleDir_, "notjson", "{\"collectionID\": ").empty());
    ASSERT_FALSE(collectionstest::writePythonDump(bundleDir_, "array", "[1, 2, 3]").empty());
    ASSERT_FALSE(collectionstest::writePythonDump(bundleDir_, "wrongtype", R"({"collectionID": {"a": 1}})").empty());

    struct Case {
        const char* name;
        const char* line;  // the ERROR line's beginning
        bool error;        // whether the failure carries an error
    } cases[] = {
        {"garbage", "Errored while reading data from gzip file, garbage", false},
        {"damaged", "Errored while reading data from gzip file, damaged", false},
        {"notjson", "Error occured while parsing the JSON file, notjson", true},
        {"array", "Error occured while parsing the data in JSON file, array", true},
        {"wrongtype", "Error occured while parsing the data in JSON file, wrongtype", true},
    };
    for (const auto& c : cases) {
        log_.clear();
        auto o = load(c.name);
        EXPECT_EQ(o.successes, 0) << c.name;
        EXPECT_EQ(o.failures, 1) << c.name;
        EXPECT_EQ(static_cast<bool>(o.error), c.error) << c.name;
        ASSERT_FALSE(log_.errors().empty()) << c.name;
        // Only the last line is the load's own, as value transformers may log before it. It is
        // compared in full; the check above keeps back() from being called on an empty list.
        EXPECT_EQ(log_.errors().back(), c.line) << c.name;
    }

    // A dump that inflates past the limit fails like a damaged one, before
    // holding more than the limit.
    client_->setMaximumDumpLength(64);
    // The limit applies to the inflated text. The dump's JSON is several hundred bytes long, well
    // over 64, while the file itself is intact.
    log_.clear();
    auto o = load("good");
    EXPECT_EQ(o.failures, 1);
    EXPECT_FALSE(o.error);
    EXPECT_EQ(log_.errors().back(), "Errored while reading data from gzip file, good");
    // The same file loads once the default is back, which shows that the limit alone made it fail
    // and that a failed load leaves nothing behind in the client.
    client_->setMaximumDumpLength(ORVOCollectionsClient::kDefaultMaximumDumpLength);
    EXPECT_EQ(load("good").successes, 1);
}

// The codec refuses a gzip stream that stops before its end, so a file cut
// short fails at the inflating step rather than as partial JSON text.
TEST_F(CollectionsClientDump, ADumpCutShortFailsToInflate) {
    ASSERT_FALSE(collectionstest::writePythonDump(bundleDir_, "good", kDump).empty());
    const std::string gz = readBytes(bundleDir_ / "good.json.gz");
    // Half of the file keeps the start of the stream but loses its end, including the checksum and
    // length that would confirm the text is complete.
    writeBytes(bundleDir_ / "cut.json.gz", gz.substr(0, gz.size() / 2));
    auto o = load("cut");
    EXPECT_EQ(o.successes, 0);
    EXPECT_EQ(o.failures, 1);
    EXPECT_FALSE(o.error);
    EXPECT_EQ(log_.errors(), std::vector<std::string>{"Errored while reading data from gzip file, cut"});
}

// A dump is read whole or not at all: the mapper would leave "changes" that
// do not all read as no items, and an import of such a dump would record its
// version without its items.
TEST_F(CollectionsClientDump, ADumpWhoseItemsDoNotAllReadFails) {
    constexpr const char* kGood = R"({"itemID":"a","updatedAt":"v1","data":"{\"k\":1}"})";
    // A well-formed item whose data text is not JSON. The word in it lets the test check that the
    // log does not quote the data.
    constexpr const char* kSecret = R"({"itemID":"b","updatedAt":"v2","data":"secret-not-json"})";
    // A JSON string literal holding the text.
    auto quoted = [](const std::string& text) {
        // Writes an array with the text as its one element and cuts off the brackets: ab becomes
        // ["ab"] and then "ab", with quotes and escapes in place. If writing fails, "[]" leaves an
        // empty string.
        const std::string array = platform::json::write(Value(platform::Array{Value(text)})).value_or("[]");
        return array.substr(1, array.size() - 2);
    };
    const std::string goodText = quoted(std::string("[") + kGood + "]");
    const std::string badText = quoted(std::string("[") + kGood + "," + kSecret + "]");
    struct Case {
        std::string changes;  // the "changes" member, or "" for none
        int items;            // -1: the read fails with the mapping error
    } cases[] = {
        {std::string("[") + kGood + "," + kSecret + "]", -1},
        {std::string("[") + kGood + ",5]", -1},
        {badText, -1},
        {"\"not json\"", -1},
        {"5", -1},
        {"{}", -1},
        {std::string("[") + kGood + "]", 1},
        {std::string("[") + kGood + ",null]", 2},  // a null entry stays null
        {goodText, 1},                             // the array as JSON text
        {"[]", 0},
        {"\"[]\"", 0},
        {"null", 0},
        {"", 0},
    };
    // Every case's dump written by one Python run: "c0", "c1", ...
    platform::Dictionary texts;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& changes = cases[i].changes;
        // The member is spliced in as raw text, so it can be of the wrong type. An empty string
        // leaves the key out altogether, which is a different case from "changes":null, though
        // both must read as no items.
        texts.set("c" + std::to_string(i), Value(R"({"collectionID":"c","collectionVersion":"v2")" +
                                                 (changes.empty() ? std::string() : ",\"changes\":" + changes) + "}"));
    }
    const auto input = dir_ / "dumps.json";
    writeBytes(input, platform::json::write(Value(std::move(texts))).value_or(""));
    // Starts as a failure, so the check below passes only if the command really reported 0.
    int status = -1;
    cstest::runCommand("python3 '" + std::string(CS_TEST_DIR) + "/support/make_dump.py' '" + bundleDir_.string() +
                           "' --many < '" + input.string() + "'",
                       &status);
    ASSERT_EQ(status, 0);

    // Uses the index again to find each file, so the names here must be built as in the loop that
    // wrote them.
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.changes);
        log_.clear();
        auto o = load("c" + std::to_string(i));
        if (c.items < 0) {
            EXPECT_EQ(o.successes, 0);
            EXPECT_EQ(o.failures, 1);
            EXPECT_TRUE(o.error);
            ASSERT_FALSE(log_.errors().empty());
            EXPECT_EQ(log_.errors().back(), "Error occured while parsing the data in JSON file, c" + std::to_string(i));
            EXPECT_FALSE(log_.anyLineContains("secret"));
        } else {
            ASSERT_EQ(o.successes, 1);
            EXPECT_EQ(o.dump->changes.size(), static_cast<std::size_t>(c.items));
            if (c.items > 0) {
                ASSERT_TRUE(o.dump->changes[0]);
                EXPECT_EQ(o.dump->changes[0]->data, json(R"({"k":1})"));
            }
            // Only the case that ends in null has two items, so the second entry is that null and
            // not a dropped or default item.
            if (c.items > 1) {
                EXPECT_FALSE(o.dump->changes[1]);
            }
        }
    }
}

// Texts whose shape a reader must not misjudge: each is loaded whole and
// through a reader (load() compares the two), and the whole read decides.
TEST_F(CollectionsClientDump, TrickyTextsReadTheSameThroughAReader) {
    // The data holds brackets, braces and an escaped quote inside a string. Code that finds an
    // item's end by counting brackets, without following strings and escapes, would stop too early
    // here.
    constexpr const char* kItem = R"({"itemID":"a","updatedAt":"v1","data":"{\"k\":\"]}\\\"[{\"}"})";
    const std::string item = kItem;
    // The table does not say which texts are valid; both reads just have to agree. The deep ones
    // probe nesting: deepitem has 3 + 509 = 512 levels and deepitem2 513. An item parsed by itself
    // sits two levels less deep than in the whole text, so a depth limit has to allow for that.
    const std::pair<const char*, std::string> texts[] = {
        {"bom", "\xEF\xBB\xBF{\"collectionID\":\"c\",\"changes\":[" + item + "]}"},
        {"blanks", " \r\n\t{ \"collectionID\" : \"c\" ,\n \"changes\" :\t[ " + item + " ,\n null ] }\n "},
        {"escapedkey", "{\"chang\\u0065s\":[" + item + "],\"collectionVersion\":\"v9\"}"},
        {"twice", "{\"changes\":[5],\"collectionID\":\"c\",\"changes\":[" + item + "]}"},
        {"twicebad", "{\"changes\":[" + item + "],\"changes\":[5]}"},
        {"extras", "{\"x\":[[{\"]\":\"}\"}]],\"n\":-1.5e3,\"t\":true,\"changes\":[" + item + "],\"z\":null}"},
        {"trailing", "{\"changes\":[" + item + "]} x"},
        {"twoobjects", "{\"changes\":[]}{}"},
        {"mismatched", "{\"changes\":[{\"itemID\":\"a\"]}]}"},
        {"badutf8", "{\"changes\":[{\"itemID\":\"\xC3\x28\"}]}"},
        {"badkey", "{\"\xFF\":1,\"changes\":[" + item + "]}"},
        {"comma", "{\"changes\":[" + item + ",]}"},
        {"emptyobject", "{}"},
        {"itemarray", "{\"changes\":[[1]]}"},
        {"wrongfield", "{\"collectionVersion\":7,\"changes\":[" + item + "]}"},
        {"deep", "{\"x\":" + std::string(600, '[') + std::string(600, ']') + ",\"changes\":[]}"},
        {"deepitem", "{\"changes\":[{\"data\":" + std::string(509, '[') + std::string(509, ']') + "}]}"},
        {"deepitem2", "{\"changes\":[{\"data\":" + std::string(510, '[') + std::string(510, ']') + "}]}"},
        {"unterminated", "{\"changes\":[\"abc]}"},
    };
    for (const auto& [name, text] : texts) {
        // Bytes as they stand (some are not UTF-8), gzipped by Python.
        const auto input = dir_ / "input.bin";
        // Each round overwrites the same input file, while the gzipped result gets a name of its
        // own and stays in the bundle for the loads after the loop.
        writeBytes(input, text);
        int status = -1;
        cstest::runCommand(
            "python3 -c 'import gzip, sys; sys.stdout.buffer.write(gzip.compress(sys.stdin.buffer.read()))' < '" +
                input.string() + "' > '" + (bundleDir_ / (std::string(name) + ".json.gz")).string() + "'",
            &status);
        ASSERT_EQ(status, 0) << name;
        log_.clear();
        // The outcome is not used, because the comparison inside load() is the test here.
        load(name);
    }
    // The shapes a reader takes on itself read as a whole read reads them.
    log_.clear();
    auto o = load("blanks");
    ASSERT_EQ(o.successes, 1);
    ASSERT_EQ(o.dump->changes.size(), 2u);
    // The value after both rounds of unescaping, first the dump's JSON and then the data text
    // within it.
    EXPECT_EQ(o.dump->changes[0]->data, json(R"({"k":"]}\"[{"})"));
    EXPECT_EQ(load("escapedkey").dump->changes.size(), 1u);
    // Of two "changes" members the last one counts: [5] cannot be read as items, so this succeeds
    // only if the first is ignored. The next line has them the other way round and must fail.
    EXPECT_EQ(load("twice").successes, 1);
    EXPECT_EQ(load("twicebad").failures, 1);
}

}  // namespace collections_client_test
