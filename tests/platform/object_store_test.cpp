// The object store: SQLite tables read back with the sqlite3 tool, typed
// predicates (in SQL and over unsaved objects alike), contexts on their own
// queues, object IDs across contexts, uniqueness constraints and the save
// notifications.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fstream>
#include <limits>
#include <optional>
#include <random>
#include <thread>

#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/storage/FetchedResultsController.h"
#include "platform/storage/ManagedObjectContext.h"
#include "platform/storage/ObjectStore.h"
#include "platform/storage/ObjectStoreError.h"
#include "platform/storage/ObjectStoreQuery.h"
#include "platform/storage/ObjectStoreValues.h"
#include "support/TempDir.h"

namespace object_store_test {

using namespace platform;

namespace {

// A model object kept in a transformable attribute through a transformer.
class Badge : public Object {
public:
    explicit Badge(std::string label) : label(std::move(label)) {}
    std::string className() const override { return "Badge"; }
    bool isEqual(const Object& other) const override {
        // The cast gives null for an object of another class, which then counts as unequal.
        auto* b = dynamic_cast<const Badge*>(&other);
        return b && b->label == label;
    }
    std::string label;
};

// Stores a Badge as a dictionary with one "label" entry and builds a new Badge from it on reading.
// Either direction returns nullopt for a value it does not recognise, which marks a refusal and
// not an empty value.
class BadgeTransformer : public AttributeTransformer {
public:
    std::optional<Value> storedValue(const Value& value) const override {
        auto badge = value.objectAs<Badge>();
        if (!badge) return std::nullopt;
        return Value(Dictionary{{"label", Value(badge->label)}});
    }
    std::optional<Value> attributeValue(const Value& stored) const override {
        auto label = stored["label"];
        // A missing or non-string label is refused here, before stringRef is asked for a string.
        if (!label.isString()) return std::nullopt;
        return Value(std::make_shared<Badge>(label.stringRef()));
    }
};

// A subclass whose willSave records itself and changes a value, as the
// collection items do.
class HookedItem : public ManagedObject {
public:
    // Counts the call for deleted objects too, but sets the stamp just for those that stay, since
    // the change is meant to be written with the save in progress.
    void willSave() override {
        calls.fetch_add(1);
        if (!isDeleted()) setValue("stamp", Value("saved"));
    }
    // One counter serves all instances and is not reset between tests, so a test sets it to 0
    // before counting. It is atomic because the hook runs where the context saves, while the test
    // reads it from its own thread.
    static inline std::atomic<int> calls{0};
};

EntityDescription itemEntity() {
    EntityDescription e("Item");
    AttributeDescription collection{"collectionID", AttributeType::String};
    // Asks for a real SQLite index on this column; tests count it in sqlite_master and see it
    // dropped when a model no longer asks for it.
    collection.indexed = true;
    e.addAttribute(collection);
    e.addAttribute("itemID", AttributeType::String);
    e.addAttribute("updatedAt", AttributeType::String);
    e.addAttribute("itemData", AttributeType::Transformable);
    return e;
}

// Has one attribute for each column type the tests need, plus a transformable with a transformer
// (badge) and one without (payloads), so that both ways of storing such a value are covered.
EntityDescription messageEntity() {
    EntityDescription e("Message");
    e.addAttribute("name", AttributeType::String);
    AttributeDescription sortOrder{"sortOrder", AttributeType::Int64};
    // An object that gets no sortOrder holds the largest 64-bit integer, 9223372036854775807. It
    // therefore sorts last in ascending order and matches "sortOrder > 2", which several expected
    // lists depend on.
    sortOrder.defaultValue = Value(std::numeric_limits<std::int64_t>::max());
    e.addAttribute(sortOrder);
    e.addAttribute("isUnread", AttributeType::Bool);
    e.addAttribute("score", AttributeType::Double);
    e.addAttribute("expiry", AttributeType::Date);
    e.addAttribute("blob", AttributeType::Data);
    e.addAttribute("payloads", AttributeType::Transformable);
    AttributeDescription badge{"badge", AttributeType::Transformable};
    badge.transformer = std::make_shared<BadgeTransformer>();
    e.addAttribute(badge);
    return e;
}

ManagedObjectModel testModel() {
    ManagedObjectModel model;
    model.addEntity(itemEntity());
    model.addEntity(messageEntity());
    EntityDescription unique("UniqueItem");
    // The false argument makes the attribute mandatory: a save with no value for it is refused.
    unique.addAttribute("collectionID", AttributeType::String, false);
    unique.addAttribute("itemID", AttributeType::String, false);
    unique.addAttribute("note", AttributeType::String);
    // The pair has to be unique, not either column alone: ("c", "1") and ("d", "1") can both be
    // stored.
    unique.addUniquenessConstraint({"collectionID", "itemID"});
    model.addEntity(unique);
    EntityDescription hooked("Hooked");
    hooked.addAttribute("name", AttributeType::String);
    hooked.addAttribute("stamp", AttributeType::String);
    // With this factory insertNewObject hands out HookedItem instances, so the overridden willSave
    // runs during a save.
    hooked.setInstanceFactory([] { return std::make_shared<HookedItem>(); });
    model.addEntity(hooked);
    return model;
}

// Reads the database through the separate sqlite3 program, so that a check does not depend on the
// store's own reading code. The SQL stands inside double quotes in a shell command, so a dollar
// sign or a double quote in it must be escaped by the caller. Trailing newlines are cut, and an
// expected text has none at its end.
std::string sqlite(const std::filesystem::path& db, const std::string& sql) {
    int status = 0;
    std::string out = cstest::runCommand("sqlite3 -readonly '" + db.string() + "' \"" + sql + "\"", &status);
    // A failing tool marks the test as failed but still returns what was printed, so the caller's
    // comparison runs too.
    EXPECT_EQ(status, 0) << sql;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::vector<std::string> names(const std::vector<ManagedObjectPtr>& objects, const char* key = "name") {
    std::vector<std::string> out;
    // An object without a value shows up as "<nil>", which keeps it visible in a list and distinct
    // from an empty string.
    for (const auto& o : objects) out.push_back(o->stringValue(key).value_or("<nil>"));
    return out;
}

std::vector<std::string> names(const std::optional<std::vector<ManagedObjectPtr>>& objects, const char* key = "name") {
    // Turns a failed fetch into a list that no test expects, so the comparison fails with a
    // readable text and no empty optional is dereferenced.
    if (!objects) return {"<fetch failed>"};
    return names(*objects, key);
}

// Gives each test a fresh store file in a temporary directory, with one private-queue context on
// it. The helpers insert, fetch and save take a context as argument, because many tests work with
// a second one.
class ObjectStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir / "store.sqlite";
        ErrorPtr error;
        store = ObjectStore::open(path.string(), testModel(), &error);
        // A failed assertion leaves SetUp here, before a context is made on a null store.
        ASSERT_TRUE(store) << (error ? error->description() : "");
        context = ManagedObjectContext::create(ConcurrencyType::PrivateQueue, store);
    }

    // Creates an object and sets the given values one by one, leaving the others at their
    // defaults. A refused value is reported as a test failure with its key, and the remaining
    // values are still set. Nothing is saved here.
    ManagedObjectPtr insert(const ManagedObjectContextPtr& ctx, const char* entity, Dictionary values) {
        auto o = ctx->insertNewObject(entity);
        EXPECT_TRUE(o);
        for (const auto& [k, v] : values) {
            ErrorPtr e;
            EXPECT_TRUE(o->setValue(k, v, &e)) << k << ": " << (e ? e->description() : "");
        }
        return o;
    }

    // Runs the request through performAndWait and carries the result out by reference, which works
    // because the call returns after the block has run. An empty optional means that the fetch
    // failed, an empty list that nothing matched.
    std::optional<std::vector<ManagedObjectPtr>> fetch(const ManagedObjectContextPtr& ctx, const char* entity,
                                                       PredicatePtr predicate = nullptr,
                                                       std::vector<SortDescriptor> sort = {},
                                                       ErrorPtr* error = nullptr) {
        FetchRequest request(entity);
        request.setPredicate(std::move(predicate));
        request.setSortDescriptors(std::move(sort));
        std::optional<std::vector<ManagedObjectPtr>> out;
        ctx->performAndWait([&] { out = ctx->executeFetchRequest(request, error); });
        return out;
    }

    // Returns what the context's save returned. The result starts as false, so a block that did
    // not run would count as a failed save.
    bool save(const ManagedObjectContextPtr& ctx, ErrorPtr* error = nullptr) {
        bool ok = false;
        ctx->performAndWait([&] { ok = ctx->save(error); });
        return ok;
    }

    // Members are destroyed in reverse order, so the context and the store go before the directory
    // that holds their files.
    cstest::TempDir dir;
    std::filesystem::path path;
    std::shared_ptr<ObjectStore> store;
    ManagedObjectContextPtr context;
};

// Decodes a fixed text, checks the kind of a value as well as its content, then encodes and
// decodes it again. The later parts cover refused input, the nesting bound and the exact bytes of
// an untagged value.
TEST(ObjectStoreValuesTest, RowsOfTheEarlierCodecReadBackUnchanged) {
    // Texts exactly as the store's earlier writer left them: "/" unescaped,
    // control characters as lower-case \u00xx, integral doubles with ".0",
    // whole-second dates without a fraction, tags for what JSON cannot hold.
    const std::string old =
        R"({"text":"a/b \u001f \"q\" \u00e9","d":2.0,"neg":-0.0,"e":1e+20,"big":18446744073709551615,)"
        R"("i":-7,"when":{"$date":1700000000},"half":{"$date":12.25},"bytes":{"$data":"AQID"},)"
        R"("u":{"$url":"https://x/y"},"inf":{"$double":"-inf"},"nan":{"$double":"nan"},"$$date":"v",)"
        R"("raw":{"$text":"//4="},"n":null,"l":[1,[],{}],"t":true})";
    Value v;
    ASSERT_TRUE(objectstore::decodeJson(old, &v));
    EXPECT_EQ(v["text"], Value("a/b \x1f \"q\" \xc3\xa9"));
    // The kind is checked along with the number, because a reader that turned 2.0 into the integer
    // 2 would pass a check of the number alone.
    EXPECT_TRUE(v["d"].isDouble() && v["d"].doubleValue() == 2.0);
    // -0.0 compares equal to 0.0, so the sign bit has to be looked at directly.
    EXPECT_TRUE(v["neg"].isDouble() && std::signbit(v["neg"].doubleValue()));
    EXPECT_TRUE(v["e"].isDouble() && v["e"].doubleValue() == 1e20);
    // 18446744073709551615 is the largest unsigned 64-bit number and does not fit a signed one, so
    // the value must come back unsigned.
    EXPECT_EQ(v["big"].type(), Value::Type::UInt);
    EXPECT_EQ(v["i"].type(), Value::Type::Int);
    EXPECT_EQ(v["when"], Value(Date{1700000000}));
    EXPECT_EQ(v["half"], Value(Date{12.25}));
    EXPECT_EQ(v["bytes"], Value(Bytes{1, 2, 3}));
    EXPECT_EQ(v["u"], Value(Url{"https://x/y"}));
    EXPECT_EQ(v["inf"].doubleValue(), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan(v["nan"].doubleValue()));
    // The doubled dollar in the text marks an ordinary key: "$$date" reads back as the key "$date"
    // instead of a date tag.
    EXPECT_EQ(v["$date"], Value("v"));
    // The two bytes ff fe are not valid UTF-8, which is why the text form carries them in base64
    // under a tag. The explicit length builds the expected string from exactly these bytes.
    EXPECT_EQ(v["raw"], Value(std::string("\xff\xfe", 2)));
    EXPECT_TRUE(v["n"].isNull());
    EXPECT_EQ(v["l"], Value(Array{Value(1), Value(Array{}), Value(Dictionary{})}));
    EXPECT_EQ(v["t"], Value(true));
    // Checks the order as well: the first key of the text must still be the first key of the
    // dictionary.
    EXPECT_EQ(v.dictionaryRef().keys().front(), "text");

    // Written again, it reads back the same; the common forms keep their bytes.
    std::string again;
    ASSERT_TRUE(objectstore::encodeJson(v, &again));
    Value back;
    ASSERT_TRUE(objectstore::decodeJson(again, &back));
    EXPECT_TRUE(std::isnan(back["nan"].doubleValue()));
    // NaN is unequal to itself, so a dictionary holding one would not compare equal to its own
    // copy. The entry is taken out of a copy here and checked separately above.
    auto withoutNaN = [](const Value& d) {
        Dictionary copy = d.dictionaryRef();
        copy.remove("nan");
        return Value(std::move(copy));
    };
    EXPECT_EQ(withoutNaN(back), withoutNaN(v));
    // Compares the key lists, so that a change of order is noticed too.
    EXPECT_EQ(back.dictionaryRef().keys(), v.dictionaryRef().keys());
    EXPECT_TRUE(back["d"].isDouble());
    std::string common;
    ASSERT_TRUE(objectstore::encodeJson(
        Value(Dictionary{{"a", Value("x")}, {"d", Value(2.0)}, {"when", Value(Date{1700000000})}, {"n", Value(3)}}),
        &common));
    // The double 2.0 keeps its ".0" while the integer 3 has none, which is how the two kinds stay
    // apart when read back. The whole-second date is written without a fraction.
    EXPECT_EQ(common, R"({"a":"x","d":2.0,"when":{"$date":1700000000},"n":3})");

    // What is not the form is refused: a tag in a larger object, an unknown
    // tag, a tag of the wrong kind, nesting beyond the bound.
    for (const char* bad :
         {R"({"$date":1,"x":2})", R"({"$evil":1})", R"({"$date":"soon"})", R"({"$data":"%%"})", "[1,", "nope"}) {
        Value out;
        EXPECT_FALSE(objectstore::decodeJson(bad, &out)) << bad;
    }
    Value deep = Value(1);
    // Wraps the number in 300 arrays, well past the nesting bound, so that encoding must report
    // failure.
    for (int i = 0; i < 300; ++i) deep = Value(Array{deep});
    std::string tooDeep;
    EXPECT_FALSE(objectstore::encodeJson(deep, &tooDeep));
    // The bound is exact, also for values the writer could take as they are.
    for (int depth : {256, 257}) {
        Value nested = Value(1);
        for (int i = 0; i < depth; ++i) nested = Value(Array{nested});
        std::string text;
        // 256 nested arrays are written and 257 are refused.
        EXPECT_EQ(objectstore::encodeJson(nested, &text), depth == 256) << depth;
    }
    // A value that needs no tag keeps the writer's bytes: "/" escaped, integral
    // doubles with ".0", UTF-8 raw, keys in order.
    std::string plain;
    ASSERT_TRUE(objectstore::encodeJson(Value(Dictionary{{"z", Value("x/y")},
                                                         {"d", Value(2.0)},
                                                         {"l", Value(Array{Value(1), Value(true), Value::null()})},
                                                         {"\xc3\xa9", Value("\xc3\xbc")}}),
                                        &plain));
    EXPECT_EQ(plain, "{\"z\":\"x\\/y\",\"d\":2.0,\"l\":[1,true,null],\"\xc3\xa9\":\"\xc3\xbc\"}");
    // An object has no JSON form of its own, so it is refused even inside an array.
    EXPECT_FALSE(objectstore::encodeJson(Value(Array{Value(std::make_shared<Badge>("x"))}), &tooDeep));
}

// Writes one fully filled and one nearly empty message, then checks the file from outside: values,
// column types, indexes, journal mode and permissions.
TEST_F(ObjectStoreTest, TablesAreReadableWithTheSqliteTool) {
    context->performAndWait([&] {
        insert(context, "Message",
               {{"name", Value("first")},
                {"sortOrder", Value(3)},
                {"isUnread", Value(true)},
                {"score", Value(2.5)},
                {"expiry", Value(Date{1700000000.5})},
                {"blob", Value(Bytes{0x00, 0xff, 0x10})},
                {"payloads",
                 Value(Dictionary{{"payload1", Value(Dictionary{{"templateData", Value("t")}})}, {"n", Value(7)}})}});
        // Has a name and nothing else. The unset columns print as empty fields in the tool's
        // output, while sortOrder shows its default.
        insert(context, "Message", {{"name", Value("second")}});
        ErrorPtr error;
        // In a lambda a failed ASSERT leaves the lambda and not the test, so the checks after the
        // block still run. The same holds for the other blocks passed to performAndWait.
        ASSERT_TRUE(context->save(&error)) << error->description();
    });

    EXPECT_EQ(sqlite(path, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(sqlite(path,
                     "SELECT name, sortOrder, isUnread, score, expiry, hex(blob), "
                     "json_extract(payloads, '$.payload1.templateData'), json_extract(payloads, '$.n') "
                     "FROM Message ORDER BY _pk"),
              "first|3|1|2.5|1700000000.5|00FF10|t|7\n"
              "second|9223372036854775807||||||");
    EXPECT_EQ(sqlite(path, "SELECT typeof(name), typeof(sortOrder), typeof(score), typeof(blob) FROM Message LIMIT 1"),
              "text|integer|real|blob");
    // The uniqueness constraint and the requested index are real SQLite indexes.
    EXPECT_EQ(sqlite(path,
                     "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND sql LIKE '%UNIQUE%' "
                     "AND tbl_name = 'UniqueItem'"),
              "1");
    EXPECT_EQ(sqlite(path, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'Item'"), "1");

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // After masking, 0600 means that the owner may read and write the file and that group and
    // others have no access.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Puts quote characters and SQL words into values, formats, attribute names, entity names and sort
// keys. Values must be compared as plain text, and unknown names must make the fetch fail.
TEST_F(ObjectStoreTest, InjectionTextIsOnlyEverAValue) {
    const std::string attack = "x' OR '1'='1";
    context->performAndWait([&] {
        insert(context, "Item", {{"collectionID", Value("c")}, {"itemID", Value("a")}});
        insert(context, "Item", {{"collectionID", Value("c")}, {"itemID", Value("b")}});
        ASSERT_TRUE(context->save());
    });
    // The same text comes in as a direct value, as an argument, as an escaped literal and inside a
    // list. No row holds it, so nothing may match; were it read as SQL, the part OR '1'='1' would
    // match both rows.
    const std::vector<PredicatePtr> predicates = {
        Predicate::equal("itemID", Value(attack)),
        Predicate::predicateWithFormat("itemID == %@", {Value(attack)}),
        Predicate::predicateWithFormat("itemID = 'x\\' OR \\'1\\'=\\'1'"),
        Predicate::predicateWithFormat(
            "itemID BEGINSWITH[c] %@ OR itemID IN %@",
            {Value("' OR 1=1 --"), Value(Array{Value(attack), Value("\"; DROP TABLE Item; --")})}),
    };
    for (const auto& p : predicates) {
        ASSERT_TRUE(p);
        auto found = fetch(context, "Item", p);
        ASSERT_TRUE(found) << p->predicateFormat();
        EXPECT_TRUE(found->empty()) << p->predicateFormat();
    }
    // Names never reach SQL: an attribute, entity or sort key that is not in
    // the model is refused (a format cannot even name such an attribute).
    ErrorPtr error;
    EXPECT_FALSE(Predicate::predicateWithFormat("%K == 1", {Value("itemID\" OR 1=1 --")}));
    // Predicate::equal accepts this key, so the refusal has to come from the fetch, which looks
    // the name up in the model.
    EXPECT_FALSE(fetch(context, "Item", Predicate::equal("itemID\" OR 1=1 --", Value(1)), {}, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), ObjectStoreError::CoreData);
    EXPECT_FALSE(fetch(context, "Item; DROP TABLE Item", nullptr, {}, &error));
    EXPECT_FALSE(fetch(context, "Item", nullptr, {{"itemID; DROP TABLE Item", true}}, &error));
    // Both rows are still there after the refused requests.
    EXPECT_EQ(sqlite(path, "SELECT count(*) FROM Item"), "2");
}

// Each case runs against saved objects (SQL) and against the same objects
// unsaved (in memory): both must give the same names in the same order.
TEST_F(ObjectStoreTest, PredicatesAgreeInSqlAndInMemory) {
    // Inserts the same five messages into whichever context it is given, without saving. Their
    // insertion order is the order the expected lists use.
    auto seed = [&](const ManagedObjectContextPtr& ctx) {
        struct Row {
            const char* name;
            Value sortOrder, isUnread, score, expiry;
        };
        // "Café" and "cafe" differ in case and accent, which separates the plain, [c] and [cd]
        // comparisons. Tea has no score, and zebra lacks all but name and score, so that rows
        // without a value take part in the comparisons.
        const Row rows[] = {
            {"Café", Value(1), Value(true), Value(1.5), Value(Date{100})},
            {"cafe", Value(2), Value(false), Value(2), Value(Date{200})},
            {"Tea", Value(3), Value(true), Value(), Value(Date{300})},
            {"zebra", Value(), Value(), Value(-1.25), Value()},
        };
        for (const auto& r : rows) {
            auto o =
                insert(ctx, "Message",
                       {{"name", Value(r.name)}, {"isUnread", r.isUnread}, {"score", r.score}, {"expiry", r.expiry}});
            // A nil entry is left alone and not set, so zebra keeps the default sortOrder. Setting
            // nil would take the default away, and "sortOrder > 2" would no longer find zebra.
            if (!r.sortOrder.isNil()) o->setValue("sortOrder", r.sortOrder);
        }
        insert(ctx, "Message", {{"payloads", Value(Dictionary{{"k", Value(1)}})}});  // no name
    };
    struct Case {
        const char* format;
        Array args;
        std::vector<std::string> expected;
    };
    // Makes 301 names and a chain of 301 comparisons joined by OR, each with its own argument.
    // Just the last name, "Tea", exists. The format is 4,210 bytes long, within the 8,192 a format
    // may have.
    Array manyNames;
    for (int i = 0; i < 300; ++i) manyNames.push_back(Value("n" + std::to_string(i)));
    manyNames.push_back(Value("Tea"));
    std::string manyOrs;
    for (std::size_t i = 0; i < manyNames.size(); ++i) manyOrs += (i ? " OR name == %@" : "name == %@");

    // The expected lists follow two-valued logic: a comparison with a missing value is false, and
    // NOT turns it true. So "score > 1" leaves out Tea, which has no score, while "NOT (score >
    // 1)" includes it. Plain SQL would give NULL for Tea in both cases and drop it twice. In the
    // same way "name != 'cafe'" includes the message without a name.
    const std::vector<Case> cases = {
        {"name == 'cafe'", {}, {"cafe"}},
        {"name ==[c] 'CAFE'", {}, {"cafe"}},
        {"name ==[cd] 'CAFE'", {}, {"Café", "cafe"}},
        {"name != 'cafe'", {}, {"Café", "Tea", "zebra", "<nil>"}},
        {"NOT name == 'cafe'", {}, {"Café", "Tea", "zebra", "<nil>"}},
        {"name == nil", {}, {"<nil>"}},
        {"name != nil AND score == nil", {}, {"Tea"}},
        {"NOT (score > 1)", {}, {"Tea", "zebra", "<nil>"}},
        {"score > 1", {}, {"Café", "cafe"}},
        {"score >= 2 OR score < 0", {}, {"cafe", "zebra"}},
        {"1.5 < score", {}, {"cafe"}},
        {"sortOrder > 2", {}, {"Tea", "zebra", "<nil>"}},
        {"sortOrder <= 2.5", {}, {"Café", "cafe"}},
        {"isUnread == YES", {}, {"Café", "Tea"}},
        {"isUnread == NO", {}, {"cafe"}},
        {"isUnread != 1", {}, {"cafe", "zebra", "<nil>"}},
        {"expiry < %@", {Value(Date{250})}, {"Café", "cafe"}},
        {"expiry < CAST(-978306950, 'NSDate')", {}, {"Café", "cafe"}},  // 250 s after 1970
        {"name IN {'Tea', 'zebra', 'nobody'}", {}, {"Tea", "zebra"}},
        {"name IN %@", {Value(Array{})}, {}},
        {"NOT name IN %@", {Value(Array{Value("Tea")})}, {"Café", "cafe", "zebra", "<nil>"}},
        {"name BEGINSWITH 'ca'", {}, {"cafe"}},
        {"name BEGINSWITH[c] 'CA'", {}, {"Café", "cafe"}},
        {"name CONTAINS[cd] 'FE'", {}, {"Café", "cafe"}},
        {"name ENDSWITH 'a'", {}, {"Tea", "zebra"}},
        {"name CONTAINS ''", {}, {}},
        {"payloads != nil", {}, {"<nil>"}},
        {"TRUEPREDICATE AND NOT FALSEPREDICATE", {}, {"Café", "cafe", "Tea", "zebra", "<nil>"}},
        {manyOrs.c_str(), manyNames, {"Tea"}},
    };

    context->performAndWait([&] {
        seed(context);
        ASSERT_TRUE(context->save());
    });
    auto pending = ManagedObjectContext::create(ConcurrencyType::PrivateQueue, store);
    // The second context holds the same objects unsaved, plus a stored object
    // it has deleted, so every fetch takes the in-memory path.
    pending->performAndWait([&] {
        auto stored = pending->executeFetchRequest(FetchRequest("Message"));
        // Deletes the first of the five stored messages without saving, then the seed adds five
        // unsaved ones. A fetch without a predicate would thus give nine objects.
        pending->deleteObject(stored->front());
        seed(pending);
    });
    for (const auto& c : cases) {
        ErrorPtr error;
        auto predicate = Predicate::predicateWithFormat(c.format, c.args, &error);
        ASSERT_TRUE(predicate) << c.format << ": " << error->description();
        auto fromStore = names(fetch(context, "Message", predicate));
        EXPECT_EQ(fromStore, c.expected) << "store: " << c.format;
        FetchRequest request("Message");
        request.setPredicate(predicate);
        std::vector<std::string> inMemory;
        std::size_t fetched = 0, counted = 0;
        pending->performAndWait([&] {
            auto all = pending->executeFetchRequest(request);
            ASSERT_TRUE(all);
            fetched = all->size();
            for (const auto& o : *all) {
                // Stored objects match as well, so just the unsaved ones are collected; they are
                // the ones to compare with the expected list.
                if (o->isInserted()) inMemory.push_back(o->stringValue("name").value_or("<nil>"));
            }
            // A failed count becomes 99, which no fetch here can return with nine objects at most,
            // so the comparison below reports it.
            counted = pending->countForFetchRequest(request).value_or(99);
        });
        EXPECT_EQ(inMemory, c.expected) << "memory: " << c.format;
        EXPECT_EQ(counted, fetched) << c.format;
    }
}

// Runs the same requests before and after a save, so that sorting in memory and sorting in SQLite
// are held to the same expected lists.
TEST_F(ObjectStoreTest, SortLimitOffsetAndCount) {
    context->performAndWait([&] {
        const std::pair<const char*, Value> rows[] = {
            {"b", Value(2)}, {"a", Value(2)}, {"c", Value(1)}, {"d", Value()}};
        for (const auto& [name, sortOrder] : rows) {
            auto o = insert(context, "Message", {{"name", Value(name)}});
            // Set separately so that "d" gets an explicit nil, which replaces the default. With
            // the default it would sort last instead of first.
            o->setValue("sortOrder", sortOrder);
        }
    });
    // Sorts by sortOrder ascending, then by name descending. "d" has no value and comes first, "c"
    // has 1, and the tie at 2 puts "b" before "a".
    const std::vector<SortDescriptor> order = {{"sortOrder", true}, {"name", false}};
    auto run = [&](std::size_t limit, std::size_t offset) {
        FetchRequest request("Message");
        request.setSortDescriptors(order);
        request.setFetchLimit(limit);
        request.setFetchOffset(offset);
        std::vector<std::string> out;
        std::size_t count = 0;
        context->performAndWait([&] {
            out = names(context->executeFetchRequest(request));
            count = context->countForFetchRequest(request).value_or(99);
        });
        // The count obeys limit and offset just as the fetch does: with limit 2 and offset 1 both
        // give two objects.
        EXPECT_EQ(count, out.size());
        return out;
    };
    // Unsaved (sorted in memory), then saved (sorted by SQLite): the same order,
    // objects without a value first when ascending.
    for (int pass = 0; pass < 2; ++pass) {
        // A limit of 0 means no limit, so the whole list comes back.
        EXPECT_EQ(run(0, 0), (std::vector<std::string>{"d", "c", "b", "a"})) << pass;
        EXPECT_EQ(run(2, 1), (std::vector<std::string>{"c", "b"})) << pass;
        EXPECT_EQ(run(0, 3), (std::vector<std::string>{"a"})) << pass;
        // An offset past the four objects gives an empty list and no failure.
        EXPECT_EQ(run(5, 9), (std::vector<std::string>{})) << pass;
        // The save after the first pass makes the second one read from the store. The second save
        // has nothing to write and still succeeds.
        ASSERT_TRUE(save(context));
    }
}

TEST(PredicateFormatTest, RefusesWhatItCannotTurnIntoATypedPredicate) {
    // Groups formats by why they fail: incomplete text, operators without support, comparisons of
    // two keys or two constants, a wrong number or kind of arguments, an unknown option letter,
    // trailing text, nesting too deep and text too long.
    const std::pair<std::string, Array> bad[] = {
        {"", {}},
        {"name ==", {}},
        {"name == 'open", {}},
        {"(name == 'a'", {}},
        {"name LIKE 'a*'", {}},
        {"name MATCHES '.*'", {}},
        {"ANY tags == 'a'", {}},
        {"SUBQUERY(x, $x, $x == 1).@count > 0", {}},
        {"name == other", {}},
        {"'a' == 'b'", {}},
        {"name == %@", {}},
        {"name == %@", {Value("a"), Value("b")}},
        {"%K == 1", {Value(1)}},
        {"sortOrder == %d", {Value("7")}},
        {"'a' BEGINSWITH name", {}},
        {"name ==[x] 'a'", {}},
        {"name == 1; DROP TABLE Message", {}},
        {std::string(100, '(') + "name == 1" + std::string(100, ')'), {}},
        {"name IN " + std::string(100, '{') + std::string(100, '}'), {}},
        {"name == '" + std::string(9000, 'a') + "'", {}},
    };
    for (const auto& [format, args] : bad) {
        ErrorPtr error;
        // Cuts the format to 60 characters, because some of these are thousands of characters long
        // and would flood the output.
        EXPECT_FALSE(Predicate::predicateWithFormat(format, args, &error)) << format.substr(0, 60);
        ASSERT_TRUE(error) << format.substr(0, 60);
        EXPECT_EQ(error->code(), ObjectStoreError::CoreData);
    }

    // The format text reads back to the same predicate.
    const char* good[] = {
        "collectionID == \"c\" AND (itemID == \"a\" OR itemID == \"b\")",
        "NOT isUnread == 1",
        "sortOrder < -3 AND name BEGINSWITH[cd] \"x\\\"y\"",
        "name IN {\"a\", \"b\"} OR score >= 1.5",
        "expiry == nil",
        // Keys spelled like a reserved word or not starting like a name keep their '#'.
        "#AND == 1 OR #true == 2 OR #6th == 3 OR #.x == 4",
    };
    for (const char* text : good) {
        auto p = Predicate::predicateWithFormat(text);
        ASSERT_TRUE(p) << text;
        EXPECT_EQ(p->predicateFormat(), text);
    }
    // Shows what the writer normalises: the constant on the left moves to the right with the
    // operator turned, so 5 > sortOrder becomes sortOrder < 5. The signs && and || become words, =
    // becomes ==, and parentheses are set around the AND inside the OR.
    EXPECT_EQ(Predicate::predicateWithFormat("5 > sortOrder && !(name = %@) || TRUEPREDICATE", {Value("n")})
                  ->predicateFormat(),
              "(sortOrder < 5 AND NOT name == \"n\") OR TRUEPREDICATE");
    // A negative zero written without a leading digit is accepted and comes out as plain 0.
    EXPECT_EQ(Predicate::predicateWithFormat("score != -.0")->predicateFormat(), "score != 0");
}

namespace {

// Compares two predicate trees node by node, including the order of subpredicates, so "a AND b"
// differs from "b AND a". It looks at the structure and not at the written text, which the tests
// compare separately.
bool samePredicate(const Predicate& a, const Predicate& b) {
    // The sizes are compared here first, so the loop below can index both lists with the same
    // number.
    if (a.kind() != b.kind() || a.key() != b.key() || a.op() != b.op() || a.options() != b.options() ||
        !(a.value() == b.value()) || a.subpredicates().size() != b.subpredicates().size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.subpredicates().size(); ++i) {
        if (!samePredicate(*a.subpredicates()[i], *b.subpredicates()[i])) return false;
    }
    return true;
}

// Joins count copies of a part, with the joiner between them and none at the ends. The length is
// count times the part plus count - 1 times the joiner, which the sizes in the tests build on; a
// count of 0 gives an empty string.
std::string repeated(std::string_view part, std::string_view joiner, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += joiner;
        out += part;
    }
    return out;
}

// "x == 1 OR (y == 1 AND (...))": two levels of AND/OR for each parenthesis.
std::string alternating(int levels, std::string_view innermost) {
    std::string out;
    // Opens one parenthesis per level; && binds tighter than ||, so each parenthesis sits in an
    // AND that sits in an OR. One level around z==1 gives "x==1||y==1&&(z==1)".
    for (int i = 0; i < levels; ++i) out += "x==1||y==1&&(";
    out += innermost;
    out += std::string(levels, ')');
    return out;
}

}  // namespace

// Formats are at most 8192 bytes; the written text of what they give may be
// longer (spaces, AND for &&, NOT for !), and reads back as it is.
TEST(PredicateFormatTest, WhatParsesWritesBackToTextThatParsesToTheSamePredicate) {
    // 64 negations are the deepest nesting a format may have. The text is 68 bytes long, so 117 of
    // them with 116 joiners of two bytes make 8,188.
    const std::string notChain = std::string(64, '!') + "a==1";
    // 27 bytes long. With the five of " AND " that makes 32, so 256 copies fit into 8,192 bytes.
    const std::string mixed = "(a==1||!b=='x')&&c IN {1,2}";
    // The sizes can be worked out: 1365 times "a==1" is 5,460 bytes and 1364 times "&&" is 2,728,
    // together 8,188. Written out, "a == 1" takes 6 bytes and " AND " takes 5, which gives 8,190 +
    // 6,820 = 15,010.
    const std::string atTheBound[] = {
        repeated("a==1", "&&", 1365),                                // 8,188 bytes, written 15,010
        repeated("a==1", "||", 1365),                                // written 13,646
        repeated(notChain, "&&", 117),                               // 8,188 bytes, written 31,234
        repeated(mixed, " AND ", 8192 / (mixed.size() + 5)),         // AND of ORs of NOTs
        "k IN {" + repeated("1", ",", 4093) + "}",                   // 8,192 bytes
        alternating(32, "z==1||w==1"),                               // nested 64 deep when written
        std::string(32, '!') + "(" + alternating(16, "z==1") + ")",  // NOT over AND/OR
    };
    for (const std::string& format : atTheBound) {
        SCOPED_TRACE(format.substr(0, 40) + "... (" + std::to_string(format.size()) + " bytes)");
        ErrorPtr error;
        auto p = Predicate::predicateWithFormat(format, {}, &error);
        ASSERT_LE(format.size(), 8192u);
        // Records the failure and goes on to the next format instead of ending the test, and
        // leaves the null pointer untouched.
        if (!p) {
            ADD_FAILURE() << error->localizedDescription();
            continue;
        }
        const std::string written = p->predicateFormat();
        auto again = Predicate::predicateWithFormat(written, {}, &error);
        if (!again) {
            ADD_FAILURE() << "written " << written.size() << " bytes: " << error->localizedDescription();
            continue;
        }
        // Two separate properties are checked: the reread predicate has the same structure, and
        // writing it again gives the same text, so the written form is stable.
        EXPECT_TRUE(samePredicate(*p, *again));
        EXPECT_EQ(again->predicateFormat(), written);
    }
    EXPECT_EQ(Predicate::predicateWithFormat(atTheBound[0])->predicateFormat().size(), 15010u);

    // The writer's own text beyond 8192 bytes reads back; the same predicate
    // spelled any other way that long does not.
    const std::string written = Predicate::predicateWithFormat(atTheBound[0])->predicateFormat();
    // 15,010 bytes are over the limit for ordinary formats and are accepted because the text is
    // exactly what the writer produces. One added space or an outer pair of parentheses takes that
    // exception away.
    EXPECT_TRUE(Predicate::predicateWithFormat(written));
    EXPECT_FALSE(Predicate::predicateWithFormat(written + " "));
    EXPECT_FALSE(Predicate::predicateWithFormat("(" + written + ")"));
    EXPECT_FALSE(Predicate::predicateWithFormat(repeated("a==1", "&&", 1639)));  // 8,194 bytes

    // Nothing longer than 32768 bytes reads, the writer's text included, and
    // nothing parses whose written text would be longer or nested deeper.
    std::vector<PredicatePtr> many(3000, Predicate::equal("a", Value(1)));
    const std::string tooLong = Predicate::andPredicateWithSubpredicates(many)->predicateFormat();
    ASSERT_GT(tooLong.size(), 32768u);
    // The second entry shows that the written length counts and not the format's own: "a IN %@" is
    // seven bytes, but its 5000 strings take about 50,000 when written out. The last entries go
    // past the nesting bound, such as 65 negations where 64 are accepted.
    const std::pair<std::string, Array> refused[] = {
        {tooLong, {}},
        {"a IN %@", {Value(Array(5000, Value("abcdef")))}},
        {alternating(33, "z==1"), {}},  // 33 parentheses, written 65 deep
        {std::string(65, '!') + "a==1", {}},
        {std::string(33, '!') + "(" + alternating(16, "z==1") + ")", {}},
    };
    for (const auto& [format, args] : refused) {
        ErrorPtr error;
        EXPECT_FALSE(Predicate::predicateWithFormat(format, args, &error)) << format.substr(0, 60);
        // Tests the pointer first, so that a refusal without an error is reported as a failure and
        // not dereferenced.
        EXPECT_TRUE(error && error->code() == ObjectStoreError::CoreData) << format.substr(0, 60);
    }
    // At the depth bound with arguments: accepted.
    EXPECT_TRUE(Predicate::predicateWithFormat(std::string(64, '!') + "a IN %@", {Value(Array(100, Value("x")))}));
}

// Every argument either reads back from the written text to the same
// predicate and the same value, or is refused when parsed, with a reason,
// because the format has no way to write it.
TEST(PredicateFormatTest, ArgumentsReadBackOrAreRefusedWhereTheFormatCannotWriteThem) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double huge = std::numeric_limits<double>::max();
    // One row of the table: a format with its arguments, and either a part of the expected error
    // text or, with an empty refusal, the demand that the predicate reads back.
    struct Case {
        std::string format;
        Array args;
        std::string refusal;                          // part of the error's text; empty: reads back
        std::optional<Value> readsAs = std::nullopt;  // the value read back, when not the one argument
    };
    // The refusal texts are searched for as parts of the error message, so words around them may
    // change without breaking the table.
    const std::string badName = "%K needs a name of letters, digits, '_' and '.'";
    const std::string notFinite = "gives NaN or an infinity";
    const std::string badDate = "a date whose seconds since 2001 are not finite or not exact";
    // Builds a date from seconds counted from 2001, the count that CAST uses, whereas Date{...} in
    // this table counts from 1970.
    const auto since2001 = [](double s) { return Value(Date::fromSecondsSinceReferenceDate(s)); };
    // Lists are searched to the bottom, so a NaN two arrays deep is still refused. A key such as
    // "AND" or "6th" passes because the writer can mark it with '#'. The string with a zero byte
    // is given its length, 7, since a plain literal would end at that byte. Numbers at the ends of
    // their ranges have to come back exactly, not merely close.
    const Case cases[] = {
        {"a == %@", {Value(nan)}, notFinite},
        {"a == %@", {Value(inf)}, notFinite},
        {"a < %@", {Value(-inf)}, notFinite},
        {"a > %f", {Value(inf)}, notFinite},
        {"a IN %@", {Value(Array{Value(1), Value(Array{Value(nan)})})}, notFinite},
        {"%K == 1", {Value("a b")}, badName},
        {"%K == 1", {Value("a-b")}, badName},
        {"%K == 1", {Value("a[c]")}, badName},
        {"%K == 1", {Value("café")}, badName},
        {"%K == 1", {Value("a==1")}, badName},
        {"%K == 1", {Value("")}, badName},
        {"%K == 1", {Value("#x")}, badName},
        {"%K == 1", {Value("a\nb")}, badName},
        {"%K == 1", {Value("AND")}, ""},
        {"%K == 1", {Value("6th")}, ""},
        {"%K == 1", {Value(".x")}, ""},
        {"%K == 1", {Value("a.b_C9")}, ""},
        {"%K == 1", {Value("_")}, ""},
        {"a == %@", {Value(std::numeric_limits<double>::max())}, ""},
        {"a == %@", {Value(-std::numeric_limits<double>::min())}, ""},
        {"a == %@", {Value(std::numeric_limits<double>::denorm_min())}, ""},
        {"a == %@", {Value(0.1)}, ""},
        {"a == %@", {Value(std::numeric_limits<std::int64_t>::min())}, ""},
        {"a == %@", {Value::unsignedInteger(std::numeric_limits<std::uint64_t>::max())}, ""},
        {"a IN %@", {Value(Array{Value(1e300), Value(-2.5e-300), Value("x")})}, ""},
        {"a > %f", {Value(1e-5)}, ""},
        {"a == %@", {Value(std::string("x\0\"'\\\n\xff", 7))}, ""},
        // Dates are written as CAST(seconds since 2001, "NSDate").
        {"a == %@", {Value(Date{1000})}, ""},
        {"a == %@", {Value(Date{1700000000.123})}, ""},
        {"a == %@", {Value(Date{Date::kReferenceDateOffset})}, ""},
        {"a < %@", {Value(Date{-1e300})}, ""},
        {"a > %@", {Value(Date{1e300})}, ""},
        {"a > %@", {Value(Date{huge})}, ""},
        {"a IN %@", {Value(Array{Value(Date{0}), Value(Array{Value(Date{-5.5})})})}, ""},
        {"a == %@", {Value(Date{nan})}, badDate},
        {"a == %@", {Value(Date{inf})}, badDate},
        {"a == %@", {Value(Date{-inf})}, badDate},
        {"a == %@", {Value(Date{0.1})}, badDate},  // 0.1 s after 1970 is no exact number of seconds since 2001
        {"a IN %@", {Value(Array{Value(1), Value(Date{nan})})}, badDate},
        {"a == CAST(1000, \"NSDate\")", {}, "", since2001(1000)},
        {"a == CAST(-2.5e+300, 'NSDate')", {}, "", since2001(-2.5e300)},
        {"a IN {CAST(0, \"NSDate\"), 1}", {}, "", Value(Array{since2001(0), Value(1)})},
        {"CAST(1, \"NSDate\") < a", {}, "", since2001(1)},
        {"a == CAST(1, \"NSString\")", {}, "CAST can only make a date"},
        {"a == CAST('1', \"NSDate\")", {}, "CAST needs a number"},
        {"a == CAST(1 \"NSDate\")", {}, "expected , in CAST"},
        {"a == CAST(1, \"NSDate\"", {}, "missing ) after CAST"},
        {"CAST == 1", {}, ""},
        // The null marker is written, and reads back, as nil.
        {"a == %@", {Value::null()}, "", Value()},
        {"a IN %@",
         {Value(Array{Value::null(), Value(Array{Value::null()})})},
         "",
         Value(Array{Value(), Value(Array{Value()})})},
        // No format text writes data, dictionaries, URLs or objects.
        {"a == %@", {Value(Bytes{0x01, 0x02, 0xff})}, "%@ gives data, which a format cannot write"},
        {"a IN %@", {Value(Array{Value("x"), Value(Bytes{})})}, "%@ gives data"},
        {"a == %@", {Value(Dictionary{{"k", Value(1)}})}, "%@ gives a dictionary"},
        {"a == %@", {Value(Url{"https://example.com/a"})}, "%@ gives a URL"},
        {"a == %@", {Value(std::make_shared<Badge>("b"))}, "%@ gives an object"},
    };
    for (const auto& c : cases) {
        const std::string trace = c.format + " with " + (c.args.empty() ? "" : c.args.front().description());
        SCOPED_TRACE(trace);
        ErrorPtr error;
        auto p = Predicate::predicateWithFormat(c.format, c.args, &error);
        // For a refusal the predicate must be null, and the error must be set and name the reason.
        // The loop then moves on, as there is nothing to read back.
        if (!c.refusal.empty()) {
            if (p || !error) {
                ADD_FAILURE() << (p ? "parsed, written " + p->predicateFormat() : "refused without an error");
                continue;
            }
            EXPECT_EQ(error->code(), ObjectStoreError::CoreData);
            EXPECT_NE(error->localizedDescription().find(c.refusal), std::string::npos)
                << error->localizedDescription();
            continue;
        }
        if (!p) {
            ADD_FAILURE() << error->localizedDescription();
            continue;
        }
        const std::string written = p->predicateFormat();
        auto again = Predicate::predicateWithFormat(written, {}, &error);
        if (!again) {
            ADD_FAILURE() << written << ": " << error->localizedDescription();
            continue;
        }
        EXPECT_TRUE(samePredicate(*p, *again)) << written << " reads back as " << again->predicateFormat();
        EXPECT_EQ(again->predicateFormat(), written);
        // Compares the value directly where the row names one or where %@ supplied it. Rows with
        // %K or %f have no such value to look up and rely on samePredicate above.
        if (c.readsAs || c.format.find("%@") != std::string::npos) {
            const Value expected = c.readsAs ? *c.readsAs : c.args.front();
            EXPECT_EQ(again->value(), expected) << written;
            // The kind is compared as well, so a number or date that came back as another kind of
            // value is noticed.
            EXPECT_EQ(again->value().type(), expected.type()) << written;
        }
    }
    // A date 1000 seconds after 1970 lies 978307200 - 1000 = 978306200 seconds before 2001, hence
    // the negative number.
    EXPECT_EQ(Predicate::predicateWithFormat("a == %@", {Value(Date{1000})})->predicateFormat(),
              "a == CAST(-978306200, \"NSDate\")");
}

TEST_F(ObjectStoreTest, ValuesMustFitTheirAttributes) {
    context->performAndWait([&] {
        auto m = context->insertNewObject("Message");
        // Each value is of the wrong kind or out of range for its attribute, like 1.5 for an
        // integer or 2 for a truth value; the last key is not in the entity. The refusal comes
        // from setValue itself, before a save.
        const std::pair<const char*, Value> wrong[] = {
            {"name", Value(5)},       {"sortOrder", Value("5")}, {"sortOrder", Value(1.5)}, {"isUnread", Value(2)},
            {"expiry", Value(100.0)}, {"blob", Value("bytes")},  {"nosuch", Value(1)},
        };
        for (const auto& [key, value] : wrong) {
            ErrorPtr error;
            EXPECT_FALSE(m->setValue(key, value, &error)) << key;
            ASSERT_TRUE(error);
            EXPECT_EQ(error->code(), ObjectStoreError::ValidationValue);
        }
        // Truth values and the integers 0 and 1 convert into each other: true is stored as 1 in an
        // integer attribute and 0 reads as false in a boolean one.
        EXPECT_TRUE(m->setValue("sortOrder", Value(true)));
        EXPECT_EQ(m->int64Value("sortOrder"), 1);
        EXPECT_TRUE(m->setValue("isUnread", Value(0)));
        EXPECT_EQ(m->boolValue("isUnread"), false);

        ErrorPtr error;
        FetchRequest request("Message");
        // These formats are well formed and parse, since parsing knows no model. They fail at the
        // fetch, which compares the operator and the value with the attribute's type. Were one to
        // parse to null, the request would have no predicate, the fetch would succeed and the
        // check below would fail.
        for (const char* format : {"sortOrder == 'x'", "name > 3", "payloads == 'x'", "blob BEGINSWITH 'a'",
                                   "score CONTAINS 'a'", "nosuch == 1"}) {
            request.setPredicate(Predicate::predicateWithFormat(format));
            EXPECT_FALSE(context->executeFetchRequest(request, &error)) << format;
            EXPECT_FALSE(context->countForFetchRequest(request, &error)) << format;
        }
        // Removes the last refused predicate, so that the sort key alone can make the next fetch
        // fail.
        request.setPredicate(nullptr);
        // A transformable attribute cannot serve as a sort key.
        request.setSortDescriptors({{"payloads", true}});
        EXPECT_FALSE(context->executeFetchRequest(request, &error));
        EXPECT_FALSE(context->insertNewObject("Nothing", &error));
        EXPECT_EQ(error->code(), ObjectStoreError::CoreData);
    });
}

TEST_F(ObjectStoreTest, TransformableValuesRoundTripExactly) {
    // Mixes values JSON has a form for with ones it lacks, such as an infinity, dates, bytes, URLs
    // and text that is not UTF-8. The "$date" key looks like a tag and must still come back as an
    // ordinary key.
    const Value payload(Dictionary{
        {"text", Value("é \"quoted\" \n\t\x01")},
        {"int", Value(-7)},
        {"big", Value::unsignedInteger(18446744073709551615ULL)},
        {"double", Value(2.0)},
        {"nan", Value(std::numeric_limits<double>::infinity())},
        {"null", Value::null()},
        {"bool", Value(false)},
        {"date", Value(Date{12.25})},
        {"data", Value(Bytes{1, 2, 3})},
        {"url", Value(Url{"https://example.com/a"})},
        {"$date", Value("a key that looks like a tag")},
        {"list", Value(Array{Value(1), Value(Array{}), Value(Dictionary{})})},
        {"raw", Value(std::string("\xff\xfe", 2))},
    });
    ManagedObjectIDPtr id;
    context->performAndWait([&] {
        auto m = insert(context, "Message", {{"payloads", payload}, {"badge", Value(std::make_shared<Badge>("gold"))}});
        ASSERT_TRUE(context->save());
        // Taken after the save, because before it the object has a temporary ID that another
        // context cannot look up.
        id = m->objectID();
    });
    // A second context has not loaded the object yet, so its values come from the stored row and
    // not from the objects set above.
    auto reader = ManagedObjectContext::create(ConcurrencyType::PrivateQueue, store);
    reader->performAndWait([&] {
        auto m = reader->existingObjectWithID(*id);
        ASSERT_TRUE(m);
        Value read = m->value("payloads");
        EXPECT_EQ(read, payload);
        // Checks kinds one by one, because 2.0 written as 2 would come back as an integer.
        EXPECT_TRUE(read["double"].isDouble());
        EXPECT_TRUE(read["int"].isInteger());
        EXPECT_TRUE(read["date"].isDate());
        EXPECT_TRUE(read["data"].isData());
        EXPECT_TRUE(read["url"].isUrl());
        EXPECT_TRUE(read["null"].isNull());
        auto badge = m->value("badge").objectAs<Badge>();
        ASSERT_TRUE(badge);
        EXPECT_EQ(badge->label, "gold");

        // A model object without a transformer cannot be stored: the save fails, nothing is written.
        m->setValue("payloads", Value(std::make_shared<Badge>("lost")));
        // The value was accepted when it was set; the missing stored form is noticed at the save.
        ErrorPtr error;
        EXPECT_FALSE(reader->save(&error));
        EXPECT_EQ(error->code(), ObjectStoreError::ValidationValue);
        // Drops the value that cannot be stored, so that the context is left without pending
        // changes.
        reader->rollback();
    });
    // The stored key has its dollar doubled, so the JSON path asks for "$$date". The backslashes
    // keep the shell from replacing the two dollars inside the double quotes.
    EXPECT_EQ(sqlite(path, "SELECT json_extract(payloads, '$.\\$\\$date') FROM Message"),
              "a key that looks like a tag");

    // A stored value that is not our JSON form fails the fetch cleanly.
    int status = 0;
    // Changes the row behind the store's back, giving it a tag the decoder does not know. This
    // runs without -readonly, unlike the sqlite helper.
    cstest::runCommand("sqlite3 '" + path.string() + "' \"UPDATE Message SET payloads = '{\\\"\\$evil\\\": 1}'\"",
                       &status);
    ASSERT_EQ(status, 0);
    // A new context holds no objects yet, so the fetch has to decode the changed text.
    auto fresh = ManagedObjectContext::create(ConcurrencyType::PrivateQueue, store);
    ErrorPtr error;
    EXPECT_FALSE(fetch(fresh, "Message", nullptr, {}, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code(), ObjectStoreError::CoreData);
}

// One save of inserts, updates and deletes whose column sets differ though
// their counts agree: every row gets its own values in its own columns.
TEST_F(ObjectStoreTest, OneSaveWritesEachChangeToItsOwnColumns) {
    context->performAndWait([&] {
        insert(context, "Item", {{"collectionID", Value("c")}, {"itemID", Value("1")}});
        insert(context, "Item", {{"collectionID", Value("c")}, {"itemID", Value("2")}});
        insert(context, "Item", {{"collectionID", Value("c")}, {"itemID", Value("3")}});
        ASSERT_TRUE(context->save());
    });
    context->performAndWait([&] {
        FetchRequest request("Item");
        // Sorting by itemID fixes which object is which: index 0 is "1", index 1 is "2" and index
        // 2 is "3".
        request.setSortDescriptors({SortDescriptor{"itemID", true}});
        auto stored = context->executeFetchRequest(request);
        ASSERT_TRUE(stored && stored->size() == 3u);
        (*stored)[0]->setValue("updatedAt", Value("u1"));
        (*stored)[1]->setValue("itemID", Value("2b"));
        context->deleteObject((*stored)[2]);
        insert(context, "Item", {{"collectionID", Value("c")}, {"itemID", Value("4")}});
        // This insert and its neighbours fill two columns each, but different pairs. Were a
        // statement chosen by the number of columns alone, "u5" would end up in itemID instead of
        // updatedAt.
        insert(context, "Item", {{"collectionID", Value("c")}, {"updatedAt", Value("u5")}});
        insert(context, "Item", {{"itemID", Value("6")}, {"updatedAt", Value("u6")}});
        // Puts another entity between two Item inserts, so the same save also has to change tables
        // and come back.
        insert(context, "Message", {{"name", Value("m")}});
        insert(context, "Item", {{"collectionID", Value("c")}, {"itemID", Value("7")}});
        ASSERT_TRUE(context->save());
    });
    // A '-' stands for a missing value, and _pk gives the order of insertion. The deleted third
    // row is absent, and the two updates changed one column each.
    EXPECT_EQ(sqlite(path,
                     "SELECT ifnull(collectionID, '-'), ifnull(itemID, '-'), ifnull(updatedAt, '-') FROM Item "
                     "ORDER BY _pk"),
              "c|1|u1\nc|2b|-\nc|4|-\nc|-|u5\n-|6|u6\nc|7|-");
    EXPECT_EQ(sqlite(path, "SELECT name, sortOrder FROM Message"), "m|9223372036854775807");
}

TEST_F(ObjectStoreTest, UnsavedChangesRollbackAndReset) {
    context->performAndWait([&] {
        EXPECT_FALSE(context->hasChanges());
        auto a = insert(context, "Item", {{"collectionID", Value("c")}, {"itemID", Value("a")}});
        auto b = insert(context, "Item", {{"collectionID", Value("c")}, {"itemID", Value("b")}});
        EXPECT_TRUE(context->hasChanges());
        // An object has a temporary ID until it is saved, and a permanent one afterwards.
        EXPECT_TRUE(a->objectID()->isTemporaryID());
        ASSERT_TRUE(context->save());
        EXPECT_FALSE(context->hasChanges());
        EXPECT_FALSE(a->objectID()->isTemporaryID());

        // Setting the stored value again is no change.
        a->setValue("itemID", Value("a"));
        EXPECT_FALSE(context->hasChanges());
        a->setValue("itemID", Value("a2"));
        context->deleteObject(b);
        auto c = insert(context, "Item", {{"collectionID", Value("c")}, {"itemID", Value("c")}});
        EXPECT_EQ(context->updatedObjects().size(), 1u);
        EXPECT_EQ(context->deletedObjects().size(), 1u);
        // A normal fetch reflects pending changes: "a" shows its new value "a2", the deleted "b"
        // is left out and the unsaved "c" is included.
        EXPECT_EQ(names(context->executeFetchRequest(FetchRequest("Item")), "itemID"),
                  (std::vector<std::string>{"a2", "c"}));
        FetchRequest storedOnly("Item");
        // Without pending changes the fetch picks the rows as stored, so "b" is there and "c" is
        // not. The first object still reads "a2", because the row's registered object keeps its
        // unsaved value.
        storedOnly.setIncludesPendingChanges(false);
        EXPECT_EQ(names(context->executeFetchRequest(storedOnly), "itemID"), (std::vector<std::string>{"a2", "b"}));
        FetchRequest byOld("Item");
        // The row in the file still says "a", but the object now holds "a2", so the pending value
        // decides and nothing matches.
        byOld.setPredicate(Predicate::equal("itemID", Value("a")));
        EXPECT_TRUE(context->executeFetchRequest(byOld)->empty());

        // Takes back the three kinds of change at once: "a" gets its saved value again, "b" is no
        // longer deleted and the unsaved "c" leaves the context.
        context->rollback();
        EXPECT_FALSE(context->hasChanges());
        EXPECT_EQ(a->stringValue("itemID"), "a");
        EXPECT_FALSE(b->isDeleted());
        EXPECT_FALSE(c->managedObjectContext());
        EXPECT_EQ(names(context->executeFetchRequest(FetchRequest("Item")), "itemID"),
                  (std::vector<std::string>{"a", "b"}));

        // An inserted object deleted before saving is never written.
        auto d = insert(context, "Item", {{"itemID", Value("d")}});
        // Insertion and deletion cancel out, which leaves the context without changes to save.
        context->deleteObject(d);
        EXPECT_FALSE(context->hasChanges());

        a->setValue("itemID", Value("changed"));
        // Reset goes further than rollback: it drops the unsaved value and also detaches the saved
        // object, so "a" no longer has a context and must be fetched again.
        context->reset();
        EXPECT_FALSE(context->hasChanges());
        EXPECT_FALSE(a->managedObjectContext());
        EXPECT_TRUE(context->registeredObjects().empty());
        EXPECT_EQ(names(context->executeFetchRequest(FetchRequest("Item")), "itemID"),
                  (std::vector<std::string>{"a", "b"}));
    });
    // The file holds the first save alone; nothing changed after it was saved.
    EXPECT_EQ(sqlite(path, "SELECT group_concat(itemID) FROM Item"), "a,b");
}

TEST_F(ObjectStoreTest, ContextsOnDifferentQueuesSeeEachOthersSaves) {
    auto mainContext = ManagedObjectContext::create(ConcurrencyType::MainQueue, store);
    auto other = ManagedObjectContext::create(ConcurrencyType::PrivateQueue, store);
    ASSERT_EQ(mainContext->queue(), Queue::main());
    ASSERT_NE(context->queue(), other->queue());

    // Atomic because the block sets it on the context's queue while this thread polls it.
    std::atomic<bool> saved{false};
    std::thread::id backgroundThread;
    context->perform([&] {
        backgroundThread = std::this_thread::get_id();
        EXPECT_TRUE(context->queue()->isCurrent());
        insert(context, "Item", {{"collectionID", Value("inbox")}, {"itemID", Value("1")}, {"updatedAt", Value("v1")}});
        EXPECT_TRUE(context->save());
        saved = true;
    });
    // perform may return before its block has run, so the test runs the main loop until the flag
    // is set, up to the given limit.
    ASSERT_TRUE(MainLoop::main()->runUntil([&] { return saved.load(); }, 10));
    EXPECT_NE(backgroundThread, std::this_thread::get_id());

    ManagedObjectPtr seenOnMain;
    // A plain bool is enough here: the block runs on the main loop, which is this same thread.
    bool ran = false;
    mainContext->perform([&] {
        EXPECT_TRUE(MainLoop::isMainThread());
        auto found = mainContext->executeFetchRequest(FetchRequest("Item"));
        // A failed assertion leaves the block before ran is set, so the wait below ends at its
        // limit and fails as well.
        ASSERT_EQ(found->size(), 1u);
        seenOnMain = found->front();
        ran = true;
    });
    ASSERT_TRUE(MainLoop::main()->runUntil([&] { return ran; }, 10));
    EXPECT_EQ(seenOnMain->stringValue("updatedAt"), "v1");

    // An update saved on a third queue reaches the main context's object at its next fetch.
    other->performAndWait([&] {
        auto found = other->executeFetchRequest(FetchRequest("Item"));
        ASSERT_EQ(found->size(), 1u);
        found->front()->setValue("updatedAt", Value("v2"));
        EXPECT_TRUE(other->save());
    });
    mainContext->performAndWait([&] {
        auto found = mainContext->executeFetchRequest(FetchRequest("Item"));
        ASSERT_EQ(found->size(), 1u);
        EXPECT_EQ(found->front(), seenOnMain);  // one object per row in a context
        // The object was loaded with "v1" and has not been replaced; the fetch above brought its
        // values up to date.
        EXPECT_EQ(seenOnMain->stringValue("updatedAt"), "v2");
    });
}

TEST_F(ObjectStoreTest, ObjectIDsAreRealisedAcrossContexts) {
    auto other = ManagedObjectContext::create(ConcurrencyType::PrivateQueue, store);
    ManagedObjectIDPtr temporary, permanent, gone;
    context->performAndWait([&] {
        auto a = insert(context, "Item", {{"itemID", Value("a")}});
        auto b = insert(context, "Item", {{"itemID", Value("b")}});
        // Keeps the ID from before the save. Saving gives the object another ID, so this pointer
        // still holds the temporary one.
        temporary = a->objectID();
        ASSERT_TRUE(context->save());
        permanent = a->objectID();
        // Remembers the permanent ID of an object that is then deleted, for the lookups below.
        gone = b->objectID();
        EXPECT_NE(*temporary, *permanent);
        EXPECT_EQ(permanent->entityName(), "Item");
        EXPECT_EQ(permanent->storeIdentifier(), store->identifier());
        context->deleteObject(b);
        ASSERT_TRUE(context->save());
    });
    EXPECT_EQ(sqlite(path, "SELECT _pk FROM Item"), std::to_string(permanent->primaryKey()));

    other->performAndWait([&] {
        ErrorPtr error;
        auto a = other->existingObjectWithID(*permanent, &error);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->stringValue("itemID"), "a");
        // A repeated lookup gives the same object and not a second copy of the row.
        EXPECT_EQ(other->existingObjectWithID(*permanent), a);

        EXPECT_FALSE(other->existingObjectWithID(*gone, &error));
        EXPECT_EQ(error->code(), ObjectStoreError::ObjectDeleted);
        // The object was saved, but its temporary ID means nothing to another context and is
        // reported like a deleted object. An ID from another store, two lines below, gets a
        // different code.
        EXPECT_FALSE(other->existingObjectWithID(*temporary, &error));
        EXPECT_EQ(error->code(), ObjectStoreError::ObjectDeleted);
        EXPECT_FALSE(other->existingObjectWithID(ManagedObjectID("another-store", "Item", 1), &error));
        EXPECT_EQ(error->code(), ObjectStoreError::CoreData);

        // Keys are never reused: a new row does not answer to the deleted object's ID.
        insert(other, "Item", {{"itemID", Value("c")}});
        ASSERT_TRUE(other->save());
        EXPECT_FALSE(other->existingObjectWithID(*gone, &error));
    });

    // A change to a row that another context deleted meanwhile fails the save.
    ManagedObjectPtr stale;
    // Loads the object into the second context before the first one deletes its row, so this
    // context works from an outdated state.
    other->performAndWait([&] { stale = other->existingObjectWithID(*permanent); });
    context->performAndWait([&] {
        context->deleteObject(context->existingObjectWithID(*permanent));
        ASSERT_TRUE(context->save());
    });
    other->performAndWait([&] {
        stale->setValue("itemID", Value("late"));
        ErrorPtr error;
        // The update finds no row to change, which is reported as a merge conflict. The change
        // stays pending after the failure, so the caller still has it.
        EXPECT_FALSE(other->save(&error));
        EXPECT_EQ(error->code(), ObjectStoreError::MergeConflict);
        EXPECT_TRUE(other->hasChanges());
    });
}

TEST_F(ObjectStoreTest, UniquenessConstraintsFailTheWholeSave) {
    auto other = ManagedObjectContext::create(ConcurrencyType::PrivateQueue, store);
    context->performAndWait([&] {
        insert(context, "UniqueItem", {{"collectionID", Value("c")}, {"itemID", Value("1")}, {"note", Value("first")}});
        ASSERT_TRUE(context->save());
    });
    other->performAndWait([&] {
        // This object is acceptable by itself and becomes part of the failure because it is saved
        // together with the clashing one below.
        insert(other, "UniqueItem", {{"collectionID", Value("c")}, {"itemID", Value("2")}});
        insert(other, "UniqueItem", {{"collectionID", Value("c")}, {"itemID", Value("1")}, {"note", Value("second")}});
        ErrorPtr error;
        EXPECT_FALSE(other->save(&error));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), ObjectStoreError::ConstraintConflict);
        // The store's own error carries the SQLite error inside its user info, from where its
        // domain can be checked.
        auto underlying = error->userInfo()[kUnderlyingErrorKey].objectAs<Error>();
        ASSERT_TRUE(underlying);
        EXPECT_EQ(underlying->domain(), kSQLiteErrorDomain);
        EXPECT_TRUE(other->hasChanges());
        // The first object did not clash, yet it still has its temporary ID: the failed save kept
        // nothing of it.
        EXPECT_TRUE(other->insertedObjects().front()->objectID()->isTemporaryID());

        // The same key in another collection is fine once the clash is gone.
        other->insertedObjects().back()->setValue("collectionID", Value("d"));
        EXPECT_TRUE(other->save(&error));
    });
    EXPECT_EQ(sqlite(path, "SELECT collectionID || itemID || coalesce(note, '') FROM UniqueItem ORDER BY _pk"),
              "c1first\nc2\nd1second");

    // Mandatory attributes are checked before anything is written.
    context->performAndWait([&] {
        insert(context, "UniqueItem", {{"collectionID", Value("x")}});
        ErrorPtr error;
        EXPECT_FALSE(context->save(&error));
        EXPECT_EQ(error->code(), ObjectStoreError::ValidationMissingMandatoryProperty);
        // The error names the attribute that lacks a value: itemID, since collectionID was set.
        EXPECT_EQ(error->userInfo()["NSValidationErrorKey"], Value("itemID"));
    });
    EXPECT_EQ(sqlite(path, "SELECT count(*) FROM UniqueItem"), "3");
}

TEST_F(ObjectStoreTest, SavePostsNotificationsAndCallsWillSave) {
    // What an observer saw at the moment of posting. The number of willSave calls by then shows
    // whether the notification came before or after the hooks.
    struct Seen {
        std::string name;
        Value info;
        int hookCallsBefore;
    };
    std::vector<Seen> seen;
    auto& center = NotificationCenter::defaultCenter();
    // Registers for one notification name of this context alone and returns a scoped token, so the
    // registration ends with the test and does not outlive the captured list.
    auto observe = [&](const char* name) {
        return center
            .addObserver(name, context.get(), nullptr,
                         [&](const Notification& n) {
                             seen.push_back({n.name, n.userInfo, HookedItem::calls.load()});
                         })
            .scoped();
    };
    auto willSave = observe(ManagedObjectContextWillSaveNotification);
    auto didSave = observe(ManagedObjectContextDidSaveNotification);
    // The counter is shared by the whole program, so it starts from 0 here.
    HookedItem::calls = 0;

    ManagedObjectIDPtr first;
    context->performAndWait([&] {
        EXPECT_TRUE(context->save());  // nothing to save: no notification
        auto a = insert(context, "Hooked", {{"name", Value("a")}});
        insert(context, "Hooked", {{"name", Value("b")}});
        ASSERT_TRUE(std::dynamic_pointer_cast<HookedItem>(a));
        ASSERT_TRUE(context->save());
        first = a->objectID();
    });
    // Two objects give two calls: the value the hook sets during the save does not bring a second
    // round of hooks.
    EXPECT_EQ(HookedItem::calls.load(), 2);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].name, ManagedObjectContextWillSaveNotification);
    // The first notification saw no hook call yet, so it is posted before willSave runs on the
    // objects.
    EXPECT_EQ(seen[0].hookCallsBefore, 0);
    EXPECT_EQ(seen[1].name, ManagedObjectContextDidSaveNotification);
    ASSERT_EQ(seen[1].info[InsertedObjectIDsKey].count(), 2u);
    // The notification lists permanent IDs in insertion order, so the first entry equals the ID
    // that "a" has after the save.
    EXPECT_EQ(*seen[1].info[InsertedObjectIDsKey][0].objectAs<ManagedObjectID>(), *first);
    EXPECT_EQ(seen[1].info[UpdatedObjectIDsKey].count(), 0u);
    // The hook's change was saved with the objects.
    EXPECT_EQ(sqlite(path, "SELECT group_concat(stamp) FROM Hooked"), "saved,saved");

    seen.clear();
    context->performAndWait([&] {
        auto objects = context->executeFetchRequest(FetchRequest("Hooked"));
        (*objects)[0]->setValue("name", Value("a2"));
        context->deleteObject((*objects)[1]);
        ASSERT_TRUE(context->save());
    });
    // The update and the deletion add one hook call each to the earlier two, so a deleted object
    // is told about the save as well.
    EXPECT_EQ(HookedItem::calls.load(), 4);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(*seen[1].info[UpdatedObjectIDsKey][0].objectAs<ManagedObjectID>(), *first);
    EXPECT_EQ(seen[1].info[DeletedObjectIDsKey].count(), 1u);

    // Another context's saves do not reach observers of this one.
    auto other = ManagedObjectContext::create(ConcurrencyType::PrivateQueue, store);
    other->performAndWait([&] {
        insert(other, "Item", {});
        ASSERT_TRUE(other->save());
    });
    EXPECT_EQ(seen.size(), 2u);
}

// Writes the delegate's calls down as short lines like "move c2 from 2 to 1", so a whole batch can
// be compared as one list.
class ChangeRecorder : public FetchedResultsControllerDelegate {
public:
    void controllerWillChangeContent(FetchedResultsController&) override { log.push_back("will"); }
    void controller(FetchedResultsController&, const ManagedObjectPtr& object, std::optional<IndexPath> from,
                    FetchedResultsChangeType type, std::optional<IndexPath> to) override {
        // The change type indexes this table directly. The empty first entry is needed because the
        // type values start at 1; the order must match insert, delete, move, update.
        static const char* kinds[] = {"", "insert", "delete", "move", "update"};
        // The name is read when the call arrives, so an object renamed in the same save appears
        // under its new name.
        std::string entry = std::string(kinds[static_cast<int>(type)]) + " " + object->stringValue("name").value_or("");
        if (from) entry += " from " + std::to_string(from->row);
        if (to) entry += " to " + std::to_string(to->row);
        log.push_back(entry);
    }
    void controllerDidChangeContent(FetchedResultsController&) override {
        log.push_back("did");
        // Counted at the end of a batch, so a test can wait for this number and then read a
        // complete log.
        ++batches;
    }
    std::vector<std::string> log;
    int batches = 0;
};

TEST_F(ObjectStoreTest, FetchedResultsControllerFollowsSaves) {
    context->performAndWait([&] {
        insert(context, "Message", {{"name", Value("a")}, {"sortOrder", Value(1)}});
        insert(context, "Message", {{"name", Value("b")}, {"sortOrder", Value(2)}});
        insert(context, "Message", {{"name", Value("c")}, {"sortOrder", Value(3)}});
        ASSERT_TRUE(context->save());
    });
    auto mainContext = ManagedObjectContext::create(ConcurrencyType::MainQueue, store);
    FetchRequest request("Message");
    request.setSortDescriptors({{"sortOrder", true}});
    // The controller works on the main-queue context while the changes are saved by a private one,
    // so it has to learn of them through the saves.
    auto controller = FetchedResultsController::create(request, mainContext);
    auto recorder = std::make_shared<ChangeRecorder>();
    controller->setDelegate(recorder);
    // Creating the controller fetches nothing; sections exist after performFetch.
    EXPECT_TRUE(controller->sections().empty());
    ASSERT_TRUE(controller->performFetch());
    ASSERT_EQ(controller->sections().size(), 1u);
    EXPECT_EQ(controller->sections()[0].numberOfObjects, 3u);
    EXPECT_EQ(controller->objectAtIndexPath({0, 2})->stringValue("name"), "c");
    // A row or section that does not exist gives null.
    EXPECT_FALSE(controller->objectAtIndexPath({0, 3}));
    EXPECT_FALSE(controller->objectAtIndexPath({1, 0}));

    context->performAndWait([&] {
        // Fetched with the same request, so the indices below mean a, b and c in that order.
        auto all = context->executeFetchRequest(request);
        context->deleteObject((*all)[1]);            // b
        (*all)[0]->setValue("sortOrder", Value(5));  // a goes last
        (*all)[2]->setValue("name", Value("c2"));    // c changes in place
        insert(context, "Message", {{"name", Value("d")}, {"sortOrder", Value(0)}});
        ASSERT_TRUE(context->save());
    });
    // The delegate is called from the main loop, so the test has to run it. Waiting for the end of
    // the batch makes sure the log is complete.
    ASSERT_TRUE(MainLoop::main()->runUntil([&] { return recorder->batches == 1; }, 10));
    // "from" is a row of the old list a, b, c and "to" a row of the new list d, c2, a. Both a and
    // c2 stay but swap their order; moving c2 is enough to explain that, so a is reported as an
    // update at its old row 0.
    EXPECT_EQ(recorder->log, (std::vector<std::string>{"will", "delete b from 1", "insert d to 0",
                                                       "move c2 from 2 to 1", "update a from 0", "did"}));
    EXPECT_EQ(names(controller->fetchedObjects()), (std::vector<std::string>{"d", "c2", "a"}));

    // Saves that leave the result as it was tell the delegate nothing.
    context->performAndWait([&] {
        insert(context, "Item", {{"itemID", Value("unrelated")}});
        ASSERT_TRUE(context->save());
    });
    // Runs whatever the unrelated save may have queued, so that an unwanted batch would show up in
    // the count.
    MainLoop::main()->runUntilIdle();
    EXPECT_EQ(recorder->batches, 1);
}

TEST_F(ObjectStoreTest, ReopeningChecksAndExtendsTheSchema) {
    context->performAndWait([&] {
        insert(context, "Item", {{"itemID", Value("kept")}});
        ASSERT_TRUE(context->save());
    });
    // Copied out before the store is closed, to compare with the reopened one.
    const std::string identifier = store->identifier();
    // Lets go of the context and the store, so that the open below really starts from the file.
    context.reset();
    store.reset();

    // A new attribute and a new entity are added; the rows and the identifier stay.
    EntityDescription item = itemEntity();
    item.addAttribute("extra", AttributeType::Int64);
    ManagedObjectModel model;
    model.addEntity(item);
    model.addEntity(EntityDescription("Fresh").addAttribute("x", AttributeType::String));
    ErrorPtr error;
    auto reopened = ObjectStore::open(path.string(), model, &error);
    ASSERT_TRUE(reopened) << error->description();
    EXPECT_EQ(reopened->identifier(), identifier);
    // The old row has no value in the new column, which coalesce shows as "none".
    EXPECT_EQ(sqlite(path, "SELECT itemID || ':' || coalesce(extra, 'none') FROM Item"), "kept:none");
    EXPECT_EQ(sqlite(path, "SELECT count(*) FROM Fresh"), "0");
    reopened.reset();

    // An index the model no longer asks for is dropped.
    ManagedObjectModel plain;
    // This model names fewer attributes than the table has columns. That is accepted; just the
    // unrequested index goes away.
    plain.addEntity(EntityDescription("Item").addAttribute("itemID", AttributeType::String));
    ASSERT_TRUE(ObjectStore::open(path.string(), plain, &error));
    EXPECT_EQ(sqlite(path, "SELECT count(*) FROM sqlite_master WHERE type = 'index' AND tbl_name = 'Item'"), "0");

    // A column of another type is refused, and so is a constraint the rows break.
    ManagedObjectModel changed;
    // The column was created for text and the model now asks for an integer, so the store refuses
    // to open instead of converting.
    changed.addEntity(EntityDescription("Item").addAttribute("itemID", AttributeType::Int64));
    EXPECT_FALSE(ObjectStore::open(path.string(), changed, &error));
    EXPECT_EQ(error->code(), ObjectStoreError::IncompatibleSchema);
    int status = 0;
    // Adds a second row with the same itemID through the tool, so that a unique index on that
    // column can no longer be built.
    cstest::runCommand("sqlite3 '" + path.string() + "' \"INSERT INTO Item (itemID) VALUES ('kept')\"", &status);
    ASSERT_EQ(status, 0);
    ManagedObjectModel constrained;
    constrained.addEntity(EntityDescription(itemEntity()).addUniquenessConstraint({"itemID"}));
    EXPECT_FALSE(ObjectStore::open(path.string(), constrained, &error));
    EXPECT_EQ(error->code(), ObjectStoreError::IncompatibleSchema);

    // Invalid models and files that are not stores.
    const std::vector<std::function<void(ManagedObjectModel&)>> invalid = {
        [](ManagedObjectModel& m) { m.addEntity(EntityDescription("Bad\"Name")); },
        [](ManagedObjectModel& m) { m.addEntity(EntityDescription("sqlite_master")); },
        [](ManagedObjectModel& m) {
            m.addEntity(EntityDescription("A")
                            .addAttribute("x", AttributeType::String)
                            .addAttribute("X", AttributeType::Int64));
        },
        [](ManagedObjectModel& m) { m.addEntity(EntityDescription("A")).addEntity(EntityDescription("a")); },
        [](ManagedObjectModel& m) { m.addEntity(EntityDescription("A").addAttribute("_pk", AttributeType::Int64)); },
        [](ManagedObjectModel& m) { m.addEntity(EntityDescription("A").addUniquenessConstraint({"missing"})); },
    };
    // The models fail for different reasons: a quote in a name, a name SQLite keeps for itself,
    // attribute or entity names that differ just in case, which SQLite treats as equal, the
    // store's own key column, and a constraint on an attribute that does not exist.
    for (const auto& build : invalid) {
        ManagedObjectModel m;
        build(m);
        EXPECT_FALSE(ObjectStore::open((dir / "other.sqlite").string(), m, &error));
        EXPECT_EQ(error->code(), ObjectStoreError::CoreData);
    }
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the store tries to open it.
    std::ofstream(dir / "text.sqlite") << "this is not a database, only some text that is long enough";
    EXPECT_FALSE(ObjectStore::open((dir / "text.sqlite").string(), testModel(), &error));
    EXPECT_EQ(error->code(), ObjectStoreError::OpenFailed);
    // The parent directory does not exist, and opening fails instead of creating it.
    EXPECT_FALSE(ObjectStore::open((dir / "missing" / "x.sqlite").string(), testModel(), &error));
    EXPECT_EQ(error->code(), ObjectStoreError::OpenFailed);
}

// Queues 100 small save-and-count blocks over four contexts that write to the same table at the
// same time, and checks that none fails or sees a wrong count.
TEST_F(ObjectStoreTest, ManyContextsShareOneStore) {
    constexpr int kContexts = 4;
    constexpr int kItems = 25;
    std::vector<ManagedObjectContextPtr> contexts;
    for (int i = 0; i < kContexts; ++i)
        contexts.push_back(ManagedObjectContext::create(ConcurrencyType::PrivateQueue, store));
    std::atomic<int> done{0};
    std::atomic<int> failures{0};
    for (int c = 0; c < kContexts; ++c) {
        auto ctx = contexts[c];
        for (int i = 0; i < kItems; ++i) {
            // The context and the two numbers are copied because the loops move on before the
            // block runs. The counters can be captured by reference, since the test waits for the
            // blocks before it ends.
            ctx->perform([&, ctx, c, i] {
                auto o = ctx->insertNewObject("Item");
                o->setValue("collectionID", Value("c" + std::to_string(c)));
                o->setValue("itemID", Value(std::to_string(i)));
                if (!ctx->save()) failures++;
                FetchRequest request("Item");
                request.setPredicate(Predicate::equal("collectionID", Value("c" + std::to_string(c))));
                auto n = ctx->countForFetchRequest(request);
                // A context runs its blocks in order and counts just its own collection, so block
                // i must find i + 1 items whatever the other contexts have saved meanwhile.
                if (!n || *n != static_cast<std::size_t>(i + 1)) failures++;
                done++;
            });
        }
    }
    // An empty performAndWait comes after the blocks already queued on that context, so its return
    // means they are done.
    for (auto& ctx : contexts) ctx->performAndWait([] {});
    EXPECT_EQ(done.load(), kContexts * kItems);
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(sqlite(path, "SELECT count(*) FROM Item"), std::to_string(kContexts * kItems));
}

// A key looked up in a list seeks the unique index once per value: its null
// test must not turn into a range that SQLite scans instead (a batch of
// item lookups in a large collection would read every row of it).
TEST_F(ObjectStoreTest, InListOnAnIndexedKeySeeksEachValue) {
    Array ids;
    // Makes "item-0" to "item-99", all of which go into one IN list.
    for (int i = 0; i < 100; ++i) ids.push_back(Value("item-" + std::to_string(i)));
    const auto predicate = Predicate::andPredicateWithSubpredicates(
        {Predicate::equal("collectionID", Value("c")), Predicate::in("itemID", ids)});
    FetchRequest request("UniqueItem");
    request.setPredicate(predicate);
    // Compiles the request without running it, so the test can hand the WHERE clause to the
    // sqlite3 tool.
    objectstore::CompiledFetch compiled;
    ErrorPtr error;
    ASSERT_TRUE(compiled.compile(request, *store->entity("UniqueItem"), &error));
    // sqlite3 plans the clause as it stands, its parameters left unbound.
    const std::string plan =
        sqlite(path, "EXPLAIN QUERY PLAN SELECT _pk FROM UniqueItem WHERE " + compiled.whereClause());
    // Both columns must appear with '=' in the plan. A plan that used itemID as a range, or not at
    // all, would lack this text.
    EXPECT_NE(plan.find("(collectionID=? AND itemID=?)"), std::string::npos) << plan;

    // And the list still finds what it names, never a row without the key.
    auto ctx = context;
    // Two of the three keys are in the list of 100; "other" is not and must not be found.
    for (const char* itemID : {"item-3", "item-99", "other"})
        insert(ctx, "UniqueItem", {{"collectionID", Value("c")}, {"itemID", Value(itemID)}});
    ASSERT_TRUE(save(ctx));
    EXPECT_EQ(names(fetch(ctx, "UniqueItem", predicate, {SortDescriptor{"itemID", true}}), "itemID"),
              (std::vector<std::string>{"item-3", "item-99"}));
}

// The write-ahead log is copied back into the file once it has grown, with
// no later save needed: a reader of the file alone (immutable, ignoring the
// log) comes to see the rows.
TEST_F(ObjectStoreTest, TheLogIsCopiedBackIntoTheFileAfterSaves) {
    const std::string blob(4000, 'x');
    constexpr int kSaves = 30;
    // 30 saves of 50 rows are 1,500 rows with 4,000 bytes of data each, enough to make the log
    // grow well past a small size.
    constexpr int kRowsPerSave = 50;  // about 1,500 pages in all
    for (int s = 0; s < kSaves; ++s) {
        for (int i = 0; i < kRowsPerSave; ++i)
            insert(context, "Message",
                   {{"name", Value("m" + std::to_string(s * kRowsPerSave + i))},
                    {"blob", Value(Bytes(blob.begin(), blob.end()))}});
        ASSERT_TRUE(save(context));
    }
    // Read while pages are still being copied, the file alone may not yet
    // make sense to sqlite3: it is asked again until it does.
    const std::string command =
        "sqlite3 -readonly 'file:" + path.string() + "?immutable=1' 'SELECT count(*) FROM Message'";
    // Tries up to 400 times with pauses of 50 ms, which is about 20 seconds of waiting at most,
    // and stops at the first usable answer.
    bool copied = false;
    for (int attempt = 0; attempt < 400 && !copied; ++attempt) {
        int status = 0;
        const std::string count = cstest::runCommand(command, &status);
        // A failing tool, no output and a count of 0 all mean that the rows have not arrived yet.
        // Some rows are enough; the full 1,500 are not asked for.
        copied = status == 0 && !count.empty() && count != "0\n";
        if (!copied) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(copied);
    // Closing the store with the thread still about is clean.
    store.reset();
    context.reset();
}

// Saves are written to the log a transaction at a time. Saves larger than the
// page cache (which SQLite spills into the log before the commit, writing a
// page again in place when the transaction comes back to it) and larger than
// what is held back at once reach another reader whole.
TEST_F(ObjectStoreTest, LargeSavesReachOtherReadersWhole) {
    constexpr int kItems = 12000;  // about 12 MB, six times the page cache
    for (int i = 0; i < kItems; ++i)
        insert(context, "Item",
               {{"collectionID", Value("c" + std::to_string(i % 7))},
                {"itemID", Value("i" + std::to_string(i))},
                {"updatedAt", Value(std::string(1000, 'a'))}});
    ASSERT_TRUE(save(context));
    auto items = fetch(context, "Item");
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), static_cast<std::size_t>(kItems));
    // In no order, so that the save comes back to pages it has spilled.
    std::shuffle(items->begin(), items->end(), std::mt19937(7));
    context->performAndWait([&] {
        // The new text differs from the old in length and letter, so a row left half written or
        // not rewritten would not equal 900 times 'u'.
        for (const auto& item : *items) item->setValue("updatedAt", Value(std::string(900, 'u')));
    });
    ASSERT_TRUE(save(context));
    EXPECT_EQ(sqlite(path, "PRAGMA integrity_check"), "ok");
    // A comparison yields 1 or 0 in SQLite, so the sum counts the rows with the complete new text.
    // The remainder of i by 7 gives seven collections, which shows that the other columns survived
    // the update.
    EXPECT_EQ(sqlite(path,
                     "SELECT count(*), sum(updatedAt = printf('%.*c', 900, 'u')), count(DISTINCT collectionID) "
                     "FROM Item"),
              "12000|12000|7");
}

// A save whose log cannot be written fails, and the store keeps what it had:
// the write that fails is the one that ends the transaction, and SQLite
// hears of it.
TEST_F(ObjectStoreTest, ASaveThatCannotBeWrittenFailsAndChangesNothing) {
    for (int i = 0; i < 10; ++i) insert(context, "Item", {{"itemID", Value("kept" + std::to_string(i))}});
    ASSERT_TRUE(save(context));

    // The files may grow no further than a little past their largest now.
    std::uintmax_t largest = 0;
    for (const char* suffix : {"", "-wal", "-shm"}) {
        // The overload with an error code does not throw when one of the side files is missing;
        // such a file is just left out of the maximum.
        std::error_code ec;
        const auto size = std::filesystem::file_size(path.string() + suffix, ec);
        if (!ec) largest = std::max(largest, size);
    }
    rlimit unlimited{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &unlimited), 0);
    rlimit limited = unlimited;
    // Leaves 64 KiB of room above the largest file, while the 200 rows below carry about 600,000
    // bytes, so the save must run into the limit. Just the soft limit is lowered, which lets the
    // process raise it again afterwards.
    limited.rlim_cur = largest + 64 * 1024;
    // Going over the limit raises a signal that ends the process by default. With the signal
    // ignored, the write fails with an error that SQLite can report.
    const auto handler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    for (int i = 0; i < 200; ++i)
        insert(context, "Item",
               {{"itemID", Value("lost" + std::to_string(i))}, {"updatedAt", Value(std::string(3000, 'x'))}});
    ErrorPtr error;
    // Keeps the result and checks it after the limit and the handler are restored, because the
    // limit holds for the whole process and the programs it starts, not just for the store.
    const bool saved = save(context, &error);
    setrlimit(RLIMIT_FSIZE, &unlimited);
    std::signal(SIGXFSZ, handler);
    EXPECT_FALSE(saved);
    EXPECT_TRUE(error);

    // Drops the 200 unsaved rows. Without this they would still be pending, and the later save
    // would write them along with "after".
    context->performAndWait([&] { context->rollback(); });
    EXPECT_EQ(sqlite(path, "SELECT count(*) FROM Item"), "10");
    insert(context, "Item", {{"itemID", Value("after")}});
    ASSERT_TRUE(save(context));
    // Ten old rows and the new one make 11, and none of the failed save's rows is among them: the
    // store can be used normally after the failure.
    EXPECT_EQ(sqlite(path, "SELECT count(*), sum(itemID LIKE 'lost%') FROM Item"), "11|0");
    EXPECT_EQ(sqlite(path, "PRAGMA integrity_check"), "ok");
}

}  // namespace

}  // namespace object_store_test
