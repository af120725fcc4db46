// Stored Vizlet messages: create-or-update from collection items (unread
// rule, copied fields, data attributes, sort order), delete and queries, the
// templating reads and the template check; and the list query of "sql"
// data, checked against the sqlite3 command line on the same store file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "collections/sync/ORVOCollectionsClient.h"
#include "collections/sync/ORVOCollectionsRecords.h"
#include "foundation/ORVOJSONAdapter.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/JSON.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/ObjectStore.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "vizlets/data/ORVOVizletMessage.h"
#include "vizlets/data/ORVOVizletMessageQuery.h"
#include "vizlets/data/ORVOVizletTemplateStore.h"

namespace vizlet_message_test {

using platform::Dictionary;
using platform::Value;

namespace {

constexpr const char* kInbox = "inbox.messages";

// An object store holding messages and collection items (templates).
struct MessageStore {
    // The app folders are pointed at the temporary directory before the user store is made, so its
    // file lands there too. A store that does not open is thrown as an exception, because
    // GoogleTest's `ASSERT_` macros cannot be used in a constructor.
    MessageStore() {
        platform::AppFolders::setRoot(dir.path());
        platform::ManagedObjectModel model;
        // Templates and messages share one store file, as the template check has to find template
        // items from the message's own context.
        model.addEntity(ORVOCollectionItem::collectionItemClass()->entityDescription());
        model.addEntity(VizletAppDataClass::shared()->entityDescription());
        platform::ErrorPtr error;
        store = platform::ObjectStore::open((dir / "store.sqlite").string(), model, &error);
        if (!store) throw std::runtime_error("store did not open");
        moc = platform::ManagedObjectContext::create(platform::ConcurrencyType::PrivateQueue, store);
        userStore = std::make_shared<ORVOVantorUserStore>();
    }
    // The empty block waits for work still queued on the context before the folder root is taken
    // away.
    ~MessageStore() {
        moc->performAndWait([] {});
        platform::AppFolders::setRoot({});
    }

    // Create-or-update of one message item, saved.
    std::shared_ptr<VizletAppData> apply(const std::string& itemID, const std::string& json,
                                         std::optional<std::string> source, bool initial,
                                         const std::string& updatedAt = "2024-01-01T00:00:00Z",
                                         platform::ErrorPtr* error = nullptr) {
        std::shared_ptr<VizletAppData> out;
        moc->performAndWait([&] {
            ORVOStringCollectionItem wire;
            // An empty `itemID` leaves the wire item without an ID, which is how a test asks for
            // the refused case.
            if (!itemID.empty()) wire.itemID = itemID;
            wire.updatedAt = updatedAt;
            // JSON that does not map to a payload is passed on as a null value, so the
            // create-or-update call itself decides what to do with it.
            auto payload = orvo_modelFromJSONDictionary<ORVOGenericMessagePayload>(platform::json::parse(json));
            out = std::dynamic_pointer_cast<VizletAppData>(VizletAppDataClass::shared()->createOrUpdateCollectionID(
                kInbox, wire, payload ? Value(payload) : Value(), source, initial, moc, error));
            platform::ErrorPtr saveError;
            // Runs after a refused item as well; there is nothing to store then, but the save must
            // still succeed.
            EXPECT_TRUE(moc->save(&saveError));
        });
        // The object belongs to the context, so callers read its fields only inside a block of
        // `moc`.
        return out;
    }

    // Reads the file with a separate program, so only saved changes show up. Each row ends in a
    // newline, and error output is mixed into the result so that a failed command cannot pass for
    // an empty answer. The statement stands in double quotes for the shell and must not contain
    // any itself.
    std::string sqlite(const std::string& sql) const {
        return cstest::runCommand("sqlite3 -separator '|' '" + (dir / "store.sqlite").string() + "' \"" + sql +
                                  "\" 2>&1");
    }

    // Stores and saves a template item; `index` decides whether the template index learns of it as
    // well. Leaving it out gives a copy that only a direct look-up in its collection can find.
    void storeTemplate(const std::string& collectionID, const std::string& templateID, const std::string& updatedAt,
                       bool index) {
        moc->performAndWait([&] {
            ORVOStringCollectionItem wire;
            wire.itemID = templateID;
            wire.updatedAt = updatedAt;
            Dictionary d{{"templateID", Value(templateID)},
                         {"presentation", Value(R"({"container":{"type":"composite","id":"root"}})")}};
            ASSERT_TRUE(ORVOCollectionItem::createOrUpdateCollectionID(collectionID, wire, Value(std::move(d)),
                                                                       std::nullopt, false, moc, nullptr));
            ASSERT_TRUE(moc->save());
        });
        if (index) addTemplateID(*userStore, templateID, collectionID);
    }

    // Members are destroyed in reverse order, so the directory, declared first, goes last, after
    // the store whose file lies in it.
    cstest::TempDir dir;
    std::shared_ptr<platform::ObjectStore> store;
    platform::ManagedObjectContextPtr moc;
    std::shared_ptr<ORVOVantorUserStore> userStore;
};

// A Vizlet message item: templateData, dataAttributes and further payload keys as given.
std::string messageJSON(const std::string& id, const std::string& templateID, std::optional<std::string> payload1) {
    // `payload1` is put in as raw JSON, not as a quoted string, so it must be a complete JSON
    // value; without it "payloads" is an empty object. The fixed "item-time" differs from the wire
    // item's time, so a test can tell which of the two was kept.
    std::string json = R"({"id":")" + id + R"(","lastUpdateTime":"item-time","attributes":{"messageType":"vizlet",)" +
                       R"("templateID":")" + templateID + R"("},"payloads":{)";
    if (payload1) json += R"("payload1":)" + *payload1;
    return json + "}}";
}

const std::string kTemplateData = R"({"version":"v2","defaultState":"a","states":{"a":{}}})";

// Answers the template check's renderability question as told, and records it.
struct FakeChecker : ORVOVizletRenderabilityChecking {
    bool answer = true;
    int asked = 0;
    bool canCreateViewForData(const std::shared_ptr<ORVOVizletData>& data, const ORVOVizletTemplatePtr& t,
                              const platform::ManagedObjectContextPtr&) override {
        ++asked;
        // Missing data or a missing template gives "no" whatever the answer is set to, so a usable
        // message also shows that the check passed both on.
        return data && t && answer;
    }
};

}  // namespace

TEST(VizletMessage, UnreadRuleFollowsTheSourceOfEveryUpdate) {
    MessageStore s;
    // An initial update leaves the message read whatever its source. A later one makes it unread,
    // also with no source given, unless it came from the method that fetches the latest items.
    struct Case {
        std::optional<std::string> source;
        bool initial;
        bool unread;
    } cases[] = {
        {"getCollectionDiffFragmented", true, false},
        {"getCollectionDiffFragmented", false, true},
        {ORVOGetLatestCollectionItemsFragmentedMethodName, false, false},
        {ORVOGetLatestCollectionItemsFragmentedMethodName, true, false},
        {std::nullopt, false, true},
        {std::nullopt, true, false},
    };
    const std::string json = messageJSON("m1", "t1", R"({"templateData":)" + kTemplateData + "}");
    for (const auto& c : cases) {
        // The host marks the message read before each update; the update decides again.
        s.moc->performAndWait([&] {
            // In the first round nothing is stored yet, so there is no message to mark.
            if (auto m = VizletAppDataClass::shared()->messageWithCollectionID(kInbox, "item-1", s.moc)) {
                m->setIsUnread(false);
                s.moc->save();
            }
        });
        auto message = s.apply("item-1", json, c.source, c.initial);
        ASSERT_TRUE(message);
        s.moc->performAndWait([&] { EXPECT_EQ(message->isUnread(), c.unread) << c.source.value_or("nil"); });
    }
    // Six updates with the same collection and item ID leave a single row.
    EXPECT_EQ(s.sqlite("SELECT count(*) FROM VizletAppData"), "1\n");
}

TEST(VizletMessage, CopiesTheItemAndKeepsTemplateDataWhenAnUpdateLacksIt) {
    MessageStore s;
    // The expiry is in milliseconds: 1700000000000 becomes 1700000000 seconds since 1970. The list
    // mixes a number and a string, and "serverKey" is there to show that a further key is kept.
    const std::string payload1 = R"({"templateData":)" + kTemplateData +
                                 R"(,"dataAttributes":{"expiry":1700000000000,"isFeatured":"true","sortOrder":3,)"
                                 R"("serverKey":"kept","ifiList":[1,"b"]}})";
    auto message = s.apply("item-1", messageJSON("m1", "t1", payload1), std::nullopt, true, "wire-time");
    ASSERT_TRUE(message);
    s.moc->performAndWait([&] {
        EXPECT_EQ(message->collectionID(), kInbox);
        EXPECT_EQ(message->collectionItemID(), "item-1");
        EXPECT_EQ(message->messageID(), "m1");
        // The wire item's update time, not the item data's.
        EXPECT_EQ(message->lastUpdateTime(), "wire-time");
        EXPECT_EQ(message->templateID(), "t1");
        ASSERT_TRUE(message->expiry());
        EXPECT_DOUBLE_EQ(message->expiry()->secondsSince1970, 1700000000.0);
        EXPECT_TRUE(message->isVizletData());
        // The texts are compared as parsed JSON, since the order of keys and the spacing in the
        // stored text do not matter.
        EXPECT_EQ(platform::json::parse(message->templateData().value_or("")), platform::json::parse(kTemplateData));
        EXPECT_EQ(message->sortOrder(), 3);
        // Every key of the server's data attributes stays in the text.
        Value attributes = platform::json::parse(message->dataAttributes().value_or(""));
        EXPECT_EQ(attributes["serverKey"], Value("kept"));
        EXPECT_EQ(attributes["sortOrder"].int64Value(), 3);
    });
    // The attributes record and payloads read back in a fresh context.
    auto other = platform::ManagedObjectContext::create(platform::ConcurrencyType::PrivateQueue, s.store);
    other->performAndWait([&] {
        auto again = VizletAppDataClass::shared()->messageWithCollectionID(kInbox, "item-1", other);
        ASSERT_TRUE(again);
        ASSERT_TRUE(again->attributes());
        EXPECT_EQ(again->attributes()->templateID, "t1");
        EXPECT_TRUE(again->vizletData());
    });

    // An update without templateData and without dataAttributes.
    s.apply("item-1", messageJSON("m1", "t1", R"({"other":1})"), std::nullopt, true);
    s.moc->performAndWait([&] {
        EXPECT_FALSE(message->isVizletData());
        EXPECT_FALSE(message->vizletData());
        EXPECT_EQ(platform::json::parse(message->templateData().value_or("")), platform::json::parse(kTemplateData));
        EXPECT_FALSE(message->expiry());
        EXPECT_FALSE(message->dataAttributes());
        EXPECT_EQ(message->sortOrder(), VizletAppData::kNoSortOrder);
    });
    // "No sort order" is stored as the largest 64-bit integer, not as NULL, so an ascending sort
    // puts such messages last.
    EXPECT_EQ(s.sqlite("SELECT sortOrder FROM VizletAppData"), "9223372036854775807\n");
}

TEST(VizletMessage, DataAttributesThatFailTheirTransformersLeaveExpiryEmptyButKeepTheText) {
    MessageStore s;
    // The expiry is a good number, but the object inside "ifiList" cannot be converted, and that
    // one failure makes the whole attributes record unusable. So the expiry is empty while the raw
    // text is still stored.
    auto message =
        s.apply("item-1", messageJSON("m1", "t1", R"({"dataAttributes":{"expiry":1700000000000,"ifiList":[{"x":1}]}})"),
                std::nullopt, true);
    ASSERT_TRUE(message);
    s.moc->performAndWait([&] {
        EXPECT_FALSE(message->expiry());
        EXPECT_TRUE(message->dataAttributes());
    });
}

TEST(VizletMessage, AnItemWithoutItemIDIsRefusedWithTheClassDomain) {
    MessageStore s;
    cstest::LogCapture log;
    platform::ErrorPtr error;
    // The refusal has to show in three places: no object comes back, the error is set, and the
    // table stays empty even though `apply` saves afterwards.
    EXPECT_FALSE(s.apply("", messageJSON("m1", "t1", std::nullopt), std::nullopt, true, "t", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), VizletAppDataItemErrorDomain);
    EXPECT_EQ(error->code(), 0);
    EXPECT_TRUE(log.hasMessage("ERROR", "Received a vizlet message item without sufficient info. Discarding it"));
    EXPECT_EQ(s.sqlite("SELECT count(*) FROM VizletAppData"), "0\n");

    // The base class reports the message domain; it names no entity of its own.
    platform::ScopedAssertionRecorder assertions;
    s.moc->performAndWait([&] {
        ORVOStringCollectionItem wire;
        platform::ErrorPtr baseError;
        // The base class also refuses an item without an ID, but with its own error domain, so
        // callers can tell which class reported it.
        EXPECT_FALSE(ORVOVizletMessageClass::shared()->createOrUpdateCollectionID(kInbox, wire, Value(), std::nullopt,
                                                                                  false, s.moc, &baseError));
        ASSERT_TRUE(baseError);
        EXPECT_EQ(baseError->domain(), ORVOVizletMessageErrorDomain);
        EXPECT_EQ(ORVOVizletMessageClass::shared()->entityName(), "");
    });
    // Of the two calls made on the base class only one may raise an assertion, so the list must
    // hold exactly this text.
    EXPECT_EQ(assertions.descriptions(), std::vector<std::string>{"Must be implemented by claas subclass"});
}

TEST(VizletMessage, DeleteFetchAndUnreadCount) {
    MessageStore s;
    // The first two come as later updates and are therefore unread; the third is an initial one
    // and is read. That gives the count of 2 below.
    s.apply("a", messageJSON("m1", "t1", std::nullopt), "getCollectionDiffFragmented", false);
    s.apply("b", messageJSON("m2", "t2", std::nullopt), "getCollectionDiffFragmented", false);
    s.apply("c", messageJSON("m3", "t1", std::nullopt), std::nullopt, true);
    const auto& cls = *VizletAppDataClass::shared();
    s.moc->performAndWait([&] {
        EXPECT_EQ(cls.countOfUnreadMessagesForCollectionIDs({kInbox}, s.moc), 2u);
        // An empty list of collections selects nothing; it does not mean all collections. The
        // message query below follows the same rule.
        EXPECT_EQ(cls.countOfUnreadMessagesForCollectionIDs({}, s.moc), 0u);
        EXPECT_EQ(cls.countOfUnreadMessagesForCollectionIDs({"other"}, s.moc), 0u);
        // "t1" belongs to items "a" and "c". The collection "other" has no messages and adds
        // nothing.
        EXPECT_EQ(cls.messagesWithCollectionIDs({kInbox, "other"}, "t1", s.moc).size(), 2u);
        EXPECT_TRUE(cls.messagesWithCollectionIDs({}, "t1", s.moc).empty());
        EXPECT_EQ(cls.messagesWithCollectionID(kInbox, s.moc).size(), 3u);
        cls.deleteCollectionItemWithCollectionID(kInbox, "a", s.moc);
        // Deleting an item that is not there does nothing, and the save after it still succeeds.
        cls.deleteCollectionItemWithCollectionID(kInbox, "missing", s.moc);
        ASSERT_TRUE(s.moc->save());
    });
    EXPECT_EQ(s.sqlite("SELECT collectionItemID FROM VizletAppData ORDER BY collectionItemID"), "b\nc\n");
    // The look-ups by collection and item go through one index.
    EXPECT_NE(s.sqlite("EXPLAIN QUERY PLAN SELECT _pk FROM VizletAppData WHERE collectionID = 'x' AND "
                       "collectionItemID = 'y'")
                  .find(" INDEX "),
              std::string::npos);
}

// A batch's items read at once: stored messages are updated in place, new
// ones inserted once, a deleted one made again after the save; once the
// batch is over, look-ups read the store again.
TEST(VizletMessage, ABatchReadAtOnceAnswersLikeTheStore) {
    MessageStore s;
    s.apply("a", messageJSON("m1", "t1", std::nullopt), std::nullopt, true);
    s.apply("b", messageJSON("m2", "t1", std::nullopt), std::nullopt, true);
    const auto& cls = *VizletAppDataClass::shared();
    // Runs on `s.moc` without a block of its own, so it may only be called inside
    // `performAndWait`. It does not save either; the callers choose when.
    auto update = [&](const std::string& itemID, const std::string& templateID) {
        ORVOStringCollectionItem wire;
        wire.itemID = itemID;
        wire.updatedAt = "u";
        auto payload = orvo_modelFromJSONDictionary<ORVOGenericMessagePayload>(
            platform::json::parse(messageJSON("m-" + itemID, templateID, std::nullopt)));
        return cls.createOrUpdateCollectionID(kInbox, wire, Value(payload), std::nullopt, true, s.moc, nullptr);
    };
    // The row key before the batch. If it is the same at the end, "a" was updated in its row and
    // not deleted and inserted again.
    const std::string keyOfA = s.sqlite("SELECT _pk FROM VizletAppData WHERE collectionItemID = 'a'");
    s.moc->performAndWait([&] {
        // "c" and "d" are not stored yet, so the batch notes them as absent. The prepared look-ups
        // hold for as long as `batch` is alive.
        auto batch = cls.prepareForItemIDs(kInbox, {"a", "b", "c", "d"}, s.moc);
        ASSERT_TRUE(batch);
        ASSERT_TRUE(update("a", "t2"));
        auto c = update("c", "t2");
        // "c" has not been saved yet, so the store could not answer for it. The batch has to
        // remember its own insert and return the same object, or a second row would follow.
        EXPECT_EQ(update("c", "t3"), c);  // the batch's own insert
        cls.deleteCollectionItemWithCollectionID(kInbox, "b", s.moc);
        ASSERT_TRUE(s.moc->save());
        // The batch read "b" as stored, but that object is gone after the save. Updating it would
        // lose the message, so a new one has to be inserted.
        ASSERT_TRUE(update("b", "t2"));  // deleted and saved: made again
        ASSERT_TRUE(s.moc->save());
        // Ends the batch inside the context's block; from here on look-ups must ask the store.
        batch.reset();
    });
    // Ordered by row key: "a" kept its old row, "c" was inserted in the first save and "b" in the
    // second. "b" now comes last, although its first row was older than that of "c", so this is a
    // new row.
    EXPECT_EQ(s.sqlite("SELECT collectionItemID, templateID FROM VizletAppData ORDER BY _pk"), "a|t2\nc|t3\nb|t2\n");
    EXPECT_EQ(s.sqlite("SELECT _pk FROM VizletAppData WHERE collectionItemID = 'a'"), keyOfA);

    // "d" was read as absent; once the batch is over, a message stored by
    // another context meanwhile is found and updated, not inserted twice.
    auto other = platform::ManagedObjectContext::create(platform::ConcurrencyType::PrivateQueue, s.store);
    other->performAndWait([&] {
        ORVOStringCollectionItem wire;
        wire.itemID = "d";
        auto payload = orvo_modelFromJSONDictionary<ORVOGenericMessagePayload>(
            platform::json::parse(messageJSON("m-d", "t1", std::nullopt)));
        ASSERT_TRUE(cls.createOrUpdateCollectionID(kInbox, wire, Value(payload), std::nullopt, true, other, nullptr));
        ASSERT_TRUE(other->save());
    });
    s.moc->performAndWait([&] {
        // With the batch's note that "d" is absent still in use, this would insert a second row
        // beside the one the other context has saved.
        ASSERT_TRUE(update("d", "t2"));
        platform::ErrorPtr error;
        EXPECT_TRUE(s.moc->save(&error)) << (error ? error->description() : "");
    });
    // One row with "t2" means that the row from the other context, stored with "t1", was found and
    // changed.
    EXPECT_EQ(s.sqlite("SELECT count(*), max(templateID) FROM VizletAppData WHERE collectionItemID = 'd'"), "1|t2\n");
}

TEST(VizletMessage, StaticReceiptsAndLegacyMessages) {
    MessageStore s;
    const std::string receipt =
        R"({"id":"r1","attributes":{"messageType":"Templated-Message","templateID":"STATIC-template-store-receipt-basic"},)"
        R"("payloads":{"claimInfo":{"storeName":"Shop","storeLocation":"Town","txnStatus":"Paid",)"
        R"("txnAmount":{"currency":"INR","amount":"1250"}},"presentationMarkup":{"statusColor":"FF0000",)"
        R"("tapAction":{"type":"SHOW_TEXT","medium":"ALERT","text":"Thanks"}}}})";
    const std::string legacy = R"({"id":"l1","attributes":{"messageType":"templated-message","templateID":"t1",)"
                               R"("nonVizletLegacyMessage":true},"payloads":{"payload1":{"templateData":{}}}})";
    auto r = s.apply("r", receipt, std::nullopt, true);
    auto l = s.apply("l", legacy, std::nullopt, true);
    FakeChecker checker;
    // The legacy message's template is stored in the base collection and indexed, so a missing
    // template cannot be the reason why it is found not usable.
    s.storeTemplate(ORVOTemplateCollectionID, "t1", "v1", true);
    s.moc->performAndWait([&] {
        EXPECT_TRUE(r->isStaticStoreReceipt());
        auto rec = r->staticStoreReceipt();
        ASSERT_TRUE(rec && rec->claimInfo && rec->presentationMarkup && rec->presentationMarkup->tapAction);
        EXPECT_EQ(rec->claimInfo->storeName, "Shop");
        EXPECT_TRUE(rec->claimInfo->txnAmount);
        EXPECT_EQ(rec->presentationMarkup->tapAction->type, 0u);
        EXPECT_EQ(rec->presentationMarkup->tapAction->medium, 0u);
        // A static receipt is usable without any template item, so no template version is
        // recorded.
        r->updateWithCollectionID(std::nullopt, s.moc, checker);
        EXPECT_TRUE(r->isTemplateUsable());
        EXPECT_FALSE(r->templateVersion());

        EXPECT_TRUE(l->isNonVizletLegacyMessage());
        EXPECT_FALSE(l->staticStoreReceipt());
        // A legacy message is turned down before any template is judged.
        l->updateWithCollectionID(std::nullopt, s.moc, checker);
        EXPECT_FALSE(l->isTemplateUsable());
    });
    // Neither message gets as far as the question to the checker: the receipt is accepted without
    // it and the legacy message is refused without it.
    EXPECT_EQ(checker.asked, 0);

    // Tap actions: the two known texts read 0, any other text 1.
    struct Case {
        const char* json;
        std::uint64_t type, medium;
    } cases[] = {{R"({"type":"SHOW_TEXT","medium":"ALERT"})", 0, 0},
                 {R"({"type":"show_text","medium":"ALERT"})", 1, 0},
                 {R"({"type":"OPEN","medium":"TOAST"})", 1, 1}};
    // The two fields are read separately and with exact case: "show_text" gives type 1, while
    // "ALERT" beside it still gives medium 0. An unknown text does not make the whole action fail.
    for (const auto& c : cases) {
        auto action = orvo_modelFromJSONDictionary<ORVOInboxItemTapAction>(platform::json::parse(c.json));
        ASSERT_TRUE(action) << c.json;
        EXPECT_EQ(action->type, c.type) << c.json;
        EXPECT_EQ(action->medium, c.medium) << c.json;
    }
}

// Without a given template item the template check looks only in the base
// template collection: a template kept only in a newer collection is not
// found there, and the version of the base copy is the one recorded.
TEST(VizletMessage, TemplateCheckLooksOnlyInTheBaseTemplateCollection) {
    MessageStore s;
    const std::string json = messageJSON("m1", "t1", R"({"templateData":)" + kTemplateData + "}");
    auto message = s.apply("item-1", json, std::nullopt, true);
    FakeChecker checker;

    // Only in V3 and V2 (indexed there): not usable, no version.
    s.storeTemplate(ORVOTemplateCollectionIDV3, "t1", "v3-time", true);
    s.storeTemplate(ORVOTemplateCollectionIDV2, "t1", "v2-time", true);
    s.moc->performAndWait([&] {
        message->updateWithCollectionID(std::nullopt, s.moc, checker);
        EXPECT_FALSE(message->isTemplateUsable());
        EXPECT_FALSE(message->templateVersion());
        // With no template found there is nothing to judge, so the checker is not asked.
        EXPECT_EQ(checker.asked, 0);
    });

    // A copy in the base collection is the one checked, newer ones aside.
    s.storeTemplate(ORVOTemplateCollectionID, "t1", "base-time", false);
    s.moc->performAndWait([&] {
        message->updateWithCollectionID(std::nullopt, s.moc, checker);
        EXPECT_TRUE(message->isTemplateUsable());
        EXPECT_EQ(message->templateVersion(), "base-time");
        // A given template item is used as it is.
        checker.answer = false;
        // The V3 item that the check did not find by itself is now handed over. Its version is
        // recorded even though the checker says no, so a version alone does not mean the template
        // is usable.
        auto v3 = ORVOCollectionItem::collectionItemWithCollectionID(ORVOTemplateCollectionIDV3, "t1", s.moc);
        message->updateWithCollectionID(std::nullopt, s.moc, checker, v3);
        EXPECT_FALSE(message->isTemplateUsable());
        EXPECT_EQ(message->templateVersion(), "v3-time");
    });
}

// ---- the list query of "sql" data

namespace {

// The base constructor has opened the store by the time the messages are written, so the loop can
// already use `apply`.
struct QueryStore : MessageStore {
    QueryStore() {
        // Twelve messages with varied fields, saved.
        const char* templates[] = {"offer", "Offer", "receipt", "offer-big", "news"};
        // The fields repeat at different rates so that filters overlap and sorts have ties. Sort
        // orders run 0, 2, 4, 1, 3 and start again, in step with the five template IDs; message
        // IDs repeat after four. Items 0, 3, 6 and 9 come as later updates and are unread, the
        // others are initial and read. The update times are all different, and as text they sort
        // by day.
        for (int i = 0; i < 12; ++i) {
            std::string payload1 =
                R"({"templateData":{},"dataAttributes":{"sortOrder":)" + std::to_string((i * 7) % 5) + "}}";
            apply("item-" + std::to_string(i), messageJSON("m" + std::to_string(i % 4), templates[i % 5], payload1),
                  i % 3 == 0 ? std::optional<std::string>("getCollectionDiffFragmented") : std::nullopt, i % 3 != 0,
                  "2024-01-" + std::to_string(10 + i));
        }
    }
    // Row IDs of the request, in its order.
    std::string fetchIDs(const platform::FetchRequest& request) {
        // Writes one row key per line, just like the output of `sqlite`, so the two strings can be
        // compared directly. If the fetch fails, the assertion leaves only the inner block and the
        // text stays empty.
        std::string out;
        moc->performAndWait([&] {
            auto objects = moc->executeFetchRequest(request);
            ASSERT_TRUE(objects);
            for (const auto& o : *objects) out += std::to_string(o->objectID()->primaryKey()) + "\n";
        });
        return out;
    }
};

// Goes through the same JSON mapping as the other models here, so limits and sort descriptors
// arrive as they would from template data.
std::shared_ptr<ORVOVizletSQLQuery> sqlQuery(const std::string& json) {
    return orvo_modelFromJSONDictionary<ORVOVizletSQLQuery>(platform::json::parse(json));
}

}  // namespace

TEST(VizletMessageQuery, PredicatesMatchHandWrittenSQL) {
    QueryStore s;
    // The SQL ends its sorting with `_pk` because rows that tie, or a request without sort
    // descriptors, must come out in row key order. In the third case all templates but "news"
    // match, since `[c]` ignores case and "receipt" has sort order 4. Newest first, item 9 is
    // "news" and drops out, so the limit of 3 leaves items 11, 10 and 8. The fifth case gives its
    // limit as text, which is read as the number 5.
    struct Case {
        const char* query;  // the "sql" object
        const char* sql;    // the same selection by hand
    } cases[] = {
        {R"({"table":"VizletAppData","predicate":"templateID == 'offer'"})",
         "SELECT _pk FROM VizletAppData WHERE templateID = 'offer' ORDER BY _pk"},
        {R"({"table":"VizletAppData","predicate":"isUnread == YES AND collectionID = 'inbox.messages'",)"
         R"("sortDescriptors":[{"key":"sortOrder","order":"DESC"},{"key":"collectionItemID","order":"ASC"}]})",
         "SELECT _pk FROM VizletAppData WHERE isUnread = 1 AND collectionID = 'inbox.messages' "
         "ORDER BY sortOrder DESC, collectionItemID ASC, _pk"},
        {R"({"table":"VizletAppData","predicate":"templateID BEGINSWITH[c] 'off' OR sortOrder >= 4",)"
         R"("sortDescriptors":[{"key":"lastUpdateTime","order":"DESC"}],"limit":3})",
         "SELECT _pk FROM VizletAppData WHERE lower(substr(templateID, 1, 3)) = 'off' OR sortOrder >= 4 "
         "ORDER BY lastUpdateTime DESC, _pk LIMIT 3"},
        {R"x({"table":"VizletAppData","predicate":"messageID IN {'m1', 'm3'} AND NOT (templateID CONTAINS 'big')",)x"
         R"("sortDescriptors":[{"key":"messageID","order":"ASC"}]})",
         "SELECT _pk FROM VizletAppData WHERE messageID IN ('m1', 'm3') AND instr(templateID, 'big') = 0 "
         "ORDER BY messageID, _pk"},
        {R"({"table":"VizletAppData","predicate":"TRUEPREDICATE","limit":"5",)"
         R"("sortDescriptors":[{"key":"sortOrder","order":"ASC"}]})",
         "SELECT _pk FROM VizletAppData ORDER BY sortOrder, _pk LIMIT 5"},
        {R"({"table":"VizletAppData","predicate":"templateVersion == nil AND isTemplateUsable == NO"})",
         "SELECT _pk FROM VizletAppData WHERE templateVersion IS NULL AND isTemplateUsable = 0 ORDER BY _pk"},
    };
    for (const auto& c : cases) {
        auto query = sqlQuery(c.query);
        ASSERT_TRUE(query) << c.query;
        auto request = fetchRequestForVizletSQLQuery(query.get(), s.store->model());
        ASSERT_TRUE(request) << c.query;
        const std::string expected = s.sqlite(c.sql);
        // An empty result here would equal the text of a failed or empty fetch, so each case has
        // to select at least one row.
        EXPECT_FALSE(expected.empty()) << c.sql;
        EXPECT_EQ(s.fetchIDs(*request), expected) << c.query;
    }
}

TEST(VizletMessageQuery, InjectionAttemptsAreRefusedAndChangeNothing) {
    QueryStore s;
    // Rows and table names are recorded before the first query and compared after the last one, so
    // a change made by any of them would show.
    const std::string before = s.sqlite("SELECT * FROM VizletAppData ORDER BY _pk");
    const std::string tables = s.sqlite("SELECT name FROM sqlite_master ORDER BY name");
    // The texts cover more than extra statements: comparisons without a field, format
    // placeholders, fields and row keys that may not be queried, operators or values that do not
    // fit a field's type, and foreign sort keys or tables. A missing predicate is refused too;
    // selecting everything has to be asked for with `TRUEPREDICATE`.
    const char* queries[] = {
        R"({"table":"VizletAppData","predicate":"templateID = 'a'; DROP TABLE VizletAppData; --"})",
        R"({"table":"VizletAppData","predicate":"templateID = 'x' OR 1 = 1"})",
        R"({"table":"VizletAppData","predicate":"templateID = 'x' OR '1' = '1'"})",
        R"({"table":"VizletAppData","predicate":"templateID = %@"})",
        R"({"table":"VizletAppData","predicate":"%K = 'x'"})",
        R"({"table":"VizletAppData","predicate":"payloads CONTAINS 'secret'"})",
        R"({"table":"VizletAppData","predicate":"attributes != nil"})",
        R"({"table":"VizletAppData","predicate":"_pk > 0"})",
        R"({"table":"VizletAppData","predicate":"SUBQUERY(payloads, $x, $x == 1).@count > 0"})",
        R"({"table":"VizletAppData","predicate":"templateID MATCHES '.*'"})",
        R"({"table":"VizletAppData","predicate":"isUnread == 'yes'"})",
        R"({"table":"VizletAppData","predicate":"sortOrder BEGINSWITH '1'"})",
        R"({"table":"VizletAppData","predicate":"templateID == 'x'","sortDescriptors":[{"key":"1; DROP TABLE x"}]})",
        R"({"table":"VizletAppData","predicate":"templateID == 'x'","sortDescriptors":[{"key":"payloads"}]})",
        R"({"table":"VizletAppData; DROP TABLE VizletAppData","predicate":"TRUEPREDICATE"})",
        R"({"table":"ORVOCollectionItem","predicate":"TRUEPREDICATE"})",
        R"({"table":"sqlite_master","predicate":"TRUEPREDICATE"})",
        R"({"table":"VizletAppData"})",
        R"({"predicate":"TRUEPREDICATE"})",
    };
    for (const char* json : queries) {
        // A new capture for each query, so the single error line counted below belongs to this
        // query alone.
        cstest::LogCapture log;
        auto query = sqlQuery(json);
        // Each text still maps to a query object; the refusal comes in the next step, when the
        // request is built. There the answer is null and one logged error, and nothing is run.
        ASSERT_TRUE(query) << json;
        EXPECT_FALSE(fetchRequestForVizletSQLQuery(query.get(), s.store->model())) << json;
        ASSERT_EQ(log.errors().size(), 1u) << json;
        // The line names the reason, never the query text.
        if (query->predicate) {
            EXPECT_FALSE(log.anyLineContains(*query->predicate)) << json;
        }
    }
    EXPECT_EQ(s.sqlite("SELECT * FROM VizletAppData ORDER BY _pk"), before);
    EXPECT_EQ(s.sqlite("SELECT name FROM sqlite_master ORDER BY name"), tables);
}

}  // namespace vizlet_message_test
