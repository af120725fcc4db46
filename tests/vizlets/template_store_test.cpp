// The template store: collection order, the template index, lookups in a
// context with their cache, and the template-ID resolver.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>

#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "collections/sync/ORVOCollectionSyncConstants.h"
#include "collections/sync/ORVOCollectionsRecords.h"
#include "platform/dispatch/NotificationCenter.h"
#include "support/LogCapture.h"
#include "support/TemplateStoreSupport.h"
#include "vizlets/data/ORVOTemplateResolver.h"
#include "vizlets/data/ORVOVizletCollectionsManager.h"
#include "vizlets/data/ORVOVizletTemplateStore.h"
#include "vizlets/data/ORVOVizletUtil.h"

namespace template_store_test {

using platform::Value;
using vizlettest::storeTemplate;
using vizlettest::templateItemData;

TEST(VizletTemplateStore, CollectionOrder) {
    // The comparator ranks listed strings by their place in the list and puts unlisted ones behind
    // them, so "w" ends up last although it comes second in the input.
    auto compare = ORVOVizletUtil::comparatorForSortingTemplateCollectionIDsUsingStringsInOrder({"x", "y", "z"});
    std::vector<std::string> v = {"z", "w", "x", "y"};
    // A sort needs an equal pair to come out as not less. The comparator answers 1 even for two
    // equal strings, so they are ruled out first and only a negative answer counts as "before".
    std::stable_sort(v.begin(), v.end(), [&](const auto& a, const auto& b) { return a != b && compare(a, b) < 0; });
    EXPECT_EQ(v, (std::vector<std::string>{"x", "y", "z", "w"}));
    EXPECT_EQ(compare("x", "x"), 1);  // never equal
    EXPECT_EQ(
        prioritizedCollectionIDs(),
        (std::vector<std::string>{"vizlets.ios_templates_v3", "vizlets.ios_templates_v2", "vizlets.ios_templates"}));
    // This list runs the other way from the prioritized one and starts with the base collection.
    // The collections manager test below relies on its order when it picks a collection's info by
    // position.
    EXPECT_EQ(templateCollectionIDs().front(), "vizlets.ios_templates");
}

// GoogleTest builds a new fixture object for each test, so the stores and contexts in `f` are set
// up and torn down around every test case.
class TemplateStoreTest : public ::testing::Test {
protected:
    synctest::SyncFixture f;
};

TEST_F(TemplateStoreTest, IndexAddsAndRemoves) {
    // The store file is replaced (a new file) on every save.
    const auto store = (f.folder / "Library/ORVOKVStore/VantorUserStoreName.plist").string();
    // Identifies the store file by inode and the nanosecond part of its modification time. The
    // time helps where a new file happens to get the old inode again. A file that cannot be read
    // gives a pair of zeros.
    const auto fileID = [&] {
        struct stat st {};
        return ::stat(store.c_str(), &st) == 0 ? std::make_pair(st.st_ino, st.st_mtim.tv_nsec)
                                               : std::make_pair(ino_t{}, 0L);
    };
    // Adding one ID first makes sure the file exists, so the equality check below compares a real
    // file with itself and not two failed `stat` calls.
    addTemplateID(*f.userStore, "seed", ORVOTemplateCollectionID);
    const auto before = fileID();
    // "a" is not in the index yet, so there is nothing to remove and the file must not be
    // rewritten.
    removeTemplateID(*f.userStore, "a", ORVOTemplateCollectionIDV2);
    EXPECT_EQ(fileID(), before);  // nothing saved
    addTemplateID(*f.userStore, "a", ORVOTemplateCollectionIDV2);
    EXPECT_NE(fileID(), before);
    // Adding the same ID again must not leave a second entry. The single removal below has to be
    // enough to make "a" unknown, while its neighbour "b" stays in the list.
    addTemplateID(*f.userStore, "a", ORVOTemplateCollectionIDV2);
    addTemplateID(*f.userStore, "b", ORVOTemplateCollectionIDV2);
    EXPECT_EQ(latestCollectionIDForTemplateID(*f.userStore, "a"), ORVOTemplateCollectionIDV2);
    removeTemplateID(*f.userStore, "a", ORVOTemplateCollectionIDV2);
    EXPECT_EQ(latestCollectionIDForTemplateID(*f.userStore, "a"), std::nullopt);
    EXPECT_EQ(latestCollectionIDForTemplateID(*f.userStore, "b"), ORVOTemplateCollectionIDV2);
    // Template IDs are compared with their case: "b" is listed, "B" is not.
    EXPECT_EQ(latestCollectionIDForTemplateID(*f.userStore, "B"), std::nullopt);
}

TEST_F(TemplateStoreTest, LookupTakesTheNewestCollectionAndCaches) {
    // "t" gets a copy in two collections with different data, so the text that comes back tells
    // which copy was read.
    storeTemplate(f, ORVOTemplateCollectionIDV2, "t", templateItemData("t", "v2"));
    storeTemplate(f, ORVOTemplateCollectionIDV3, "t", templateItemData("t", "v3"));
    // The last argument `false` leaves the template out of the index. It is still found below,
    // because an ID the index does not know is looked up in the base collection.
    storeTemplate(f, ORVOTemplateCollectionID, "plain", templateItemData("plain", "base"), false);
    // Listed under V3 but stored in the base collection only: not found.
    storeTemplate(f, ORVOTemplateCollectionID, "missing-in-v3", templateItemData("x", "x"), false);
    addTemplateID(*f.userStore, "missing-in-v3", ORVOTemplateCollectionIDV3);
    auto moc = f.backgroundMOC;

    auto t = templateWrapperWithTemplateID(moc, "t", *f.userStore);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->dataTemplate, "v3");
    EXPECT_EQ(templateWrapperWithTemplateID(moc, "plain", *f.userStore)->dataTemplate, "base");
    // The index decides which collection is read, and there is no second try: with V3 named for
    // this ID, the copy in the base collection is not used.
    EXPECT_FALSE(templateWrapperWithTemplateID(moc, "missing-in-v3", *f.userStore));
    EXPECT_FALSE(templateWrapperWithTemplateID(moc, "nowhere", *f.userStore));

    auto presentation = templateWithTemplateID(moc, "t", *f.userStore);
    ASSERT_TRUE(presentation && presentation->container && presentation->elements);
    EXPECT_EQ(presentation->container->type, ORVOVizletElementTypeComposite);
    EXPECT_EQ((*presentation->elements)[0]->itemID, "title");
    EXPECT_NE(presentation, templateWithTemplateID(moc, "t", *f.userStore));  // read anew

    // A cached template comes back before the call returns, on this thread.
    bool called = false;
    // A plain local flag is enough here only because the completion runs on this thread before the
    // call returns. The pointer comparison asks for the very object of the first read, not an
    // equal copy.
    templateWrapperWithTemplateID(moc, "t", f.userStore, [&](ORVOVizletTemplateWrapperPtr w) {
        called = true;
        EXPECT_EQ(w, t);
    });
    EXPECT_TRUE(called);
    // Uncached: on the context's queue.
    std::promise<std::thread::id> where;
    // No template has this ID, so the cache cannot hold it and the completion gets null. The
    // completion is still called, and the promise carries its thread out; waiting on the future
    // also keeps the captured locals alive until then.
    templateWrapperWithTemplateID(moc, "plain-uncached", f.userStore, [&](ORVOVizletTemplateWrapperPtr w) {
        EXPECT_FALSE(w);
        where.set_value(std::this_thread::get_id());
    });
    EXPECT_NE(where.get_future().get(), std::this_thread::get_id());
    // Clearing works per context and template ID; after it the cache look-up alone, which does not
    // read the store, finds nothing.
    clearCacheForTemplateID(moc, "t");
    EXPECT_FALSE(cachedTemplateWrapperForTemplateID(moc, "t"));
}

TEST_F(TemplateStoreTest, PresentationMustBeJSONText) {
    // Only the presentation is changed, from JSON text to an already parsed dictionary. The rest
    // is ordinary item data, so the refusal can only come from that one value.
    platform::Dictionary d = templateItemData("obj", "x").dictionaryRef();
    d.set("presentation", platform::json::parse(R"({"container":{"type":"text"}})"));
    storeTemplate(f, ORVOTemplateCollectionID, "obj", Value(std::move(d)));
    cstest::LogCapture logs;
    EXPECT_FALSE(templateWrapperWithTemplateID(f.backgroundMOC, "obj", *f.userStore));
    // A template that could not be read leaves no cache entry behind.
    EXPECT_FALSE(cachedTemplateWrapperForTemplateID(f.backgroundMOC, "obj"));
}

namespace {
// Both answers are plain members, so a test changes what the resolver is told by assigning them.
// `nullopt` stands for a delegate that has no answer.
class ResolverDelegate : public ORVOTemplateResolverDelegate {
public:
    std::optional<std::string> language;
    std::optional<Value> fields;
    std::optional<std::string> templateResolverDidRequestCurrentAppLanguage(ORVOTemplateResolver&) override {
        return language;
    }
    std::optional<Value> templateResolverDidRequestCurrentFieldOrderMappings(ORVOTemplateResolver&) override {
        return fields;
    }
};
}  // namespace

TEST_F(TemplateStoreTest, ResolverPicksTheVariant) {
    // The field values are joined with "_" in the order of the field ordering: city "BLR" and tier
    // "gold" give the key "BLR_gold", which maps to the suffix "north". A key without its own
    // entry takes the one for "*", and the value "default" there means no suffix at all.
    storeTemplate(f, ORVOTemplateCollectionIDV2, "offers_EN_UIVIEW",
                  templateItemData("offers_EN_UIVIEW", "x", R"({"BLR_gold":"north","gold":"gold-only","*":"default"})",
                                   R"(["city","tier"])"));
    storeTemplate(f, ORVOTemplateCollectionID, "promo_EN_UIVIEW",
                  templateItemData("promo_EN_UIVIEW", "x", R"({"*":"generic"})", R"(["city"])"));
    // The shared resolver is state of the whole process, set up here with this fixture's context
    // and user store. The end of the test has to reset it.
    ORVOTemplateResolver::setupSharedResolverWithMainMOC(f.backgroundMOC, f.userStore);
    auto resolver = ORVOTemplateResolver::sharedResolver();
    ASSERT_TRUE(resolver);
    auto delegate = std::make_shared<ResolverDelegate>();
    resolver->setDelegate(delegate);

    // The group is cut at its underscore, the language is put in upper case, and "EN" is used when
    // there is none: "card_promo" with "de" gives "card_DE_UIVIEW", and with no such template
    // stored it gets no suffix. A missing city is left out of the key, so tier "gold" alone gives
    // "gold" and the suffix "gold-only". An empty group gives no ID.
    struct Case {
        const char* group;
        std::optional<std::string> language;
        std::optional<std::string> fields;
        std::optional<std::string> expected;
    } cases[] = {
        {"card_promo", "de", std::nullopt, "card_DE_UIVIEW"},
        {"offers", std::nullopt, R"({"city":"BLR","tier":"gold"})", "offers_EN_UIVIEW_north"},
        {"offers_anything", "en", R"({"city":"DEL","tier":"gold"})", "offers_EN_UIVIEW"},
        {"offers", "en", R"({"tier":"gold"})", "offers_EN_UIVIEW_gold-only"},
        {"promo", "en", R"({"city":"DEL"})", "promo_EN_UIVIEW_generic"},
        {"", "en", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group);
        // Both answers are set anew for each case, so nothing carries over from the one before.
        delegate->language = c.language;
        delegate->fields = c.fields ? std::optional<Value>(platform::json::parse(*c.fields)) : std::nullopt;
        EXPECT_EQ(resolver->templateIDFromTemplateGroup(std::string(c.group)), c.expected);
    }
    // Without field values the key is empty: only "*" could give a suffix.
    cstest::LogCapture logs;
    // The language is still "en" from the last case. The "*" entry of "offers" is "default", so
    // the ID comes back without a suffix even though the missing answer is logged as an error.
    delegate->fields.reset();
    EXPECT_EQ(resolver->templateIDFromTemplateGroup(std::string("offers")), "offers_EN_UIVIEW");
    EXPECT_TRUE(logs.hasMessage("ERROR", "Failed to fetch fieldOrderMappings from delegate"));
    // Without the reset the shared resolver would outlive this test's stores. Asking for it
    // afterwards logs an error and gives null; it is not made on demand.
    ORVOTemplateResolver::reset();
    EXPECT_FALSE(ORVOTemplateResolver::sharedResolver());
    EXPECT_TRUE(logs.hasMessage("ERROR", "Trying to access sharedResolver before creating it"));
}

namespace {
// Load reports may come from another thread than the one that checks them, so both sides take the
// mutex around the list.
class LoadRecorder : public ORVOVizletCollectionsManagerDelegate {
public:
    std::mutex mutex;
    std::vector<std::string> loaded;
    void templateCollectionLoadedFromDisk(ORVOVizletCollectionsManager&, const std::string& id) override {
        std::lock_guard<std::mutex> guard(mutex);
        loaded.push_back(id);
    }
};
}  // namespace

TEST_F(TemplateStoreTest, CollectionsManagerKeepsTheIndexInStep) {
    auto generic = f.makeManager();
    auto recorder = std::make_shared<LoadRecorder>();
    auto manager = ORVOVizletCollectionsManager::create(generic, f.userStore, recorder);
    ASSERT_TRUE(manager);
    manager->loadTemplatesFromDiskInSync(true);
    // Draining lets the queued loads finish before the recorder is read.
    f.drain(generic);
    {
        // No dumps in the bundle: each load still completes, base first.
        std::lock_guard<std::mutex> guard(recorder->mutex);
        // The number of reports is only a lower bound; the fixed part is that the base collection
        // comes first.
        ASSERT_GE(recorder->loaded.size(), 3u);
        EXPECT_EQ(recorder->loaded[0], ORVOTemplateCollectionID);
    }
    // Creating the manager has registered one info per template collection, in the order base, V2,
    // V3. That is why `infos[2]` stands for V3 below.
    const auto infos = generic->arrayOfCollectionIDInfo();
    ASSERT_EQ(infos.size(), 3u);
    for (std::size_t i = 0; i < infos.size(); ++i) {
        EXPECT_EQ(infos[i]->collectionID(), templateCollectionIDs()[i]);
        EXPECT_FALSE(infos[i]->shouldSubscribe());
    }
    // A stored item of the V3 collection joins its index; its deletion leaves it.
    storeTemplate(f, ORVOTemplateCollectionIDV3, "t3", templateItemData("t3", "x"), false);
    // The item belongs to the background context, so it is fetched and handed to the processing
    // block inside that context's block. It was stored without an index entry, so only the
    // processing block can have added one.
    f.backgroundMOC->performAndWait([&] {
        auto item =
            ORVOCollectionItem::collectionItemWithCollectionID(ORVOTemplateCollectionIDV3, "t3", f.backgroundMOC);
        ASSERT_TRUE(item);
        infos[2]->itemProcessingBlock()(Value(std::static_pointer_cast<platform::Object>(item)), false);
    });
    EXPECT_EQ(latestCollectionIDForTemplateID(*f.userStore, "t3"), ORVOTemplateCollectionIDV3);
    // For a deletion the block gets the item ID as text in place of the stored object, with `true`
    // as the second argument.
    infos[2]->itemProcessingBlock()(Value("t3"), true);
    EXPECT_EQ(latestCollectionIDForTemplateID(*f.userStore, "t3"), std::nullopt);
    // Dropping the manager takes its infos out of the generic manager again. The drain comes
    // before the check so that queued work is done by then.
    manager.reset();
    f.drain(generic);
    EXPECT_TRUE(generic->arrayOfCollectionIDInfo().empty());
}

TEST_F(TemplateStoreTest, UpdatesOfOverriddenCopiesAreNotPassedOn) {
    // With "t" listed under both collections the V3 copy is the one in force, and the V2 copy is
    // overridden.
    addTemplateID(*f.userStore, "t", ORVOTemplateCollectionIDV2);
    addTemplateID(*f.userStore, "t", ORVOTemplateCollectionIDV3);
    struct Observer {
        std::mutex mutex;
        std::vector<std::string> seen;
    };
    auto observer = std::make_shared<Observer>();
    // The callback receives the observer as `self` and captures nothing, so the lambda itself does
    // not keep the observer alive.
    orvo_observeTemplateUpdatesWithVantorUserStore<Observer>(
        observer, f.userStore,
        [](std::shared_ptr<Observer> self, std::optional<std::string> id, std::optional<std::string> time) {
            std::lock_guard<std::mutex> guard(self->mutex);
            self->seen.push_back(id.value_or("-") + "@" + time.value_or("-"));
        });
    const auto post = [](const char* collectionID, const char* itemID) {
        platform::Dictionary info;
        info.set(ORVOCollectionIDKey, Value(collectionID));
        info.set(ORVOCollectionItemIDKey, Value(itemID));
        info.set(ORVOCollectionItemLastUpdateTimeKey, Value("42"));
        platform::NotificationCenter::defaultCenter().post(ORVOCollectionDidUpdateNotification, nullptr,
                                                           Value(std::move(info)));
    };
    post(ORVOTemplateCollectionIDV2, "t");  // an overridden copy
    post(ORVOTemplateCollectionIDV3, "t");
    post("some.other.collection", "t");
    bool done = false;
    // Waits for the first notice for up to 200 × 10 ms, about two seconds, and stops as soon as
    // one is there.
    for (int i = 0; i < 200 && !done; ++i) {
        {
            std::lock_guard<std::mutex> guard(observer->mutex);
            done = !observer->seen.empty();
        }
        if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A wrongly passed-on notice could still be on its way, so the test waits a little longer
    // before it looks at the whole list.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard<std::mutex> guard(observer->mutex);
    // Both posts for "t" would be recorded as the same "t@42", so it is the single entry, not its
    // text, that shows the V2 post was dropped.
    EXPECT_EQ(observer->seen, std::vector<std::string>{"t@42"});
}

namespace {

// Announces an item as changed, without a last update time. Storing the item is up to the caller
// and has to come first, as it does in a sync.
void postTemplateUpdate(const std::string& collectionID, const std::string& itemID) {
    platform::Dictionary info;
    info.set(ORVOCollectionIDKey, Value(collectionID));
    info.set(ORVOCollectionItemIDKey, Value(itemID));
    platform::NotificationCenter::defaultCenter().post(ORVOCollectionDidUpdateNotification, nullptr,
                                                       Value(std::move(info)));
}

// Counts the times the user store's file is replaced (each save writes a new
// file and renames it into place).
class StoreFileWrites {
public:
    // The folder must exist by now, since a watch cannot be set on a missing one. `IN_MOVED_TO`
    // reports the rename into place but not the writing of the temporary file, so one save counts
    // once. Saves made before the watch is set are not seen.
    explicit StoreFileWrites(const std::filesystem::path& folder) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        inotify_add_watch(fd_, (folder / "Library/ORVOKVStore").c_str(), IN_MOVED_TO);
    }
    ~StoreFileWrites() { ::close(fd_); }
    // Reads whatever events are waiting and returns the total since construction, so callers
    // compare two totals. The descriptor does not block: once the queue is empty `read` fails and
    // the loop ends.
    int count() {
        alignas(inotify_event) char buf[8192];
        ssize_t n;
        while ((n = ::read(fd_, buf, sizeof buf)) > 0) {
            // Events have different lengths: a fixed header followed by `len` bytes of padded
            // name, which may be zero. The step to the next event must therefore add `len`.
            for (char* p = buf; p < buf + n;) {
                auto* e = reinterpret_cast<inotify_event*>(p);
                if (e->len && std::string(e->name) == "VantorUserStoreName.plist") ++count_;
                p += sizeof(inotify_event) + e->len;
            }
        }
        return count_;
    }

private:
    int fd_ = -1;
    int count_ = 0;
};

}  // namespace

TEST_F(TemplateStoreTest, AnnouncedUpdateIsReadAgain) {
    storeTemplate(f, ORVOTemplateCollectionIDV2, "t", templateItemData("t", "old"));
    storeTemplate(f, ORVOTemplateCollectionIDV2, "u", templateItemData("u", "kept"));
    // This read puts "t" into the cache; without the announcement below, later look-ups would go
    // on answering with this object.
    auto first = templateWrapperWithTemplateID(f.backgroundMOC, "t", *f.userStore);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->dataTemplate, "old");
    ASSERT_TRUE(templateWrapperWithTemplateID(f.backgroundMOC, "u", *f.userStore));
    // Sync stores the new version, then announces it.
    storeTemplate(f, ORVOTemplateCollectionIDV2, "t", templateItemData("t", "new"), false);
    // The look-up follows without any wait, so the cached "old" must be out of use by the time the
    // post returns.
    postTemplateUpdate(ORVOTemplateCollectionIDV2, "t");
    auto second = templateWrapperWithTemplateID(f.backgroundMOC, "t", *f.userStore);
    ASSERT_TRUE(second);
    EXPECT_EQ(second->dataTemplate, "new");
    std::promise<ORVOVizletTemplateWrapperPtr> viaCompletion;
    templateWrapperWithTemplateID(f.backgroundMOC, "t", f.userStore,
                                  [&](ORVOVizletTemplateWrapperPtr w) { viaCompletion.set_value(w); });
    EXPECT_EQ(viaCompletion.get_future().get(), second);  // cached again
    // Other templates and other collections' announcements leave entries alone.
    postTemplateUpdate("some.other.collection", "u");
    EXPECT_TRUE(cachedTemplateWrapperForTemplateID(f.backgroundMOC, "u"));
}

TEST_F(TemplateStoreTest, IndexKeepsIDsOnceAndSavesOncePerBatch) {
    auto generic = f.makeManager();
    auto manager = ORVOVizletCollectionsManager::create(generic, f.userStore, {});
    ASSERT_TRUE(manager);
    // Work left over from creating the manager has to be finished before the watch is set, or its
    // saves could be counted with the batch.
    f.drain(generic);
    const auto infos = generic->arrayOfCollectionIDInfo();
    ASSERT_EQ(infos.size(), 3u);
    StoreFileWrites writes(f.folder);
    const int before = writes.count();
    // One sync batch: 1,000 stored templates, each announced twice, and one deleted.
    f.backgroundMOC->performAndWait([&] {
        for (int i = 0; i < 1000; ++i) {
            ORVOStringCollectionItem wire;
            wire.itemID = "t" + std::to_string(i);
            wire.updatedAt = "20240101000000_000001";
            platform::ErrorPtr error;
            auto object = ORVOCollectionItem::createOrUpdateCollectionID(ORVOTemplateCollectionIDV2, wire,
                                                                         templateItemData(*wire.itemID, "x"),
                                                                         std::nullopt, false, f.backgroundMOC, &error);
            ASSERT_TRUE(object);
            const Value item(std::static_pointer_cast<platform::Object>(object));
            infos[1]->itemProcessingBlock()(item, false);
            infos[1]->itemProcessingBlock()(item, false);
        }
        infos[1]->itemProcessingBlock()(Value("t7"), true);
        // Readers see the index at once.
        EXPECT_EQ(latestCollectionIDForTemplateID(*f.userStore, "t999"), ORVOTemplateCollectionIDV2);
    });
    // An empty block gets its turn only after work that the batch queued on this context, so the
    // file has been written when the events are counted.
    f.backgroundMOC->performAndWait([] {});
    EXPECT_EQ(writes.count() - before, 1);
    const Value list = f.userStore->templateIDsPerCollectionID().get(ORVOTemplateCollectionIDV2);
    ASSERT_TRUE(list.isArray());
    EXPECT_EQ(list.count(), 999u);
    // The count alone could hide one ID listed twice and another one lost. As a set, 999 distinct
    // IDs are left: 1,000 stored, less the deleted "t7".
    std::set<std::string> unique;
    for (const auto& v : *list.asArray()) unique.insert(v.stringRef());
    EXPECT_EQ(unique.size(), 999u);
    EXPECT_FALSE(unique.count("t7"));
    // What was written is the whole batch.
    ORVOVantorUserStore reread;
    EXPECT_EQ(reread.templateIDsPerCollectionID().get(ORVOTemplateCollectionIDV2), list);
}

}  // namespace template_store_test
