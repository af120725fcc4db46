// libFuzzer target: stored Vizlet messages. A message item as the sync
// delivers it is created in the object store, saved, and read back from the
// file in a fresh context: the stored message is found, and its attributes
// and payloads read back as they were written; every read of the templating
// (Vizlet data, store receipt, data attributes, sort order) runs on it. The
// message is deleted again, so each input starts from an empty store.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "collections/sync/ORVOCollectionsRecords.h"
#include "foundation/ORVOJSONAdapter.h"
#include "platform/core/JSON.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/ObjectStore.h"
#include "support/LeakSuppressions.h"
#include "vizlets/data/ORVOVizletMessage.h"

namespace fs = std::filesystem;
using platform::Value;

CS_LEAK_SUPPRESSIONS_FOR_SYSTEM_LIBRARIES();

namespace {

constexpr const char* kInbox = "inbox.messages";

// One store for the run, in a folder of its own (under TMPDIR) that goes
// with the store when the run ends.
struct Store {
    Store() {
        std::string pattern = (fs::temp_directory_path() / "vizlet-messages-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        folder = pattern;
        platform::AppFolders::setRoot(folder);
        platform::ManagedObjectModel model;
        model.addEntity(ORVOCollectionItem::collectionItemClass()->entityDescription());
        model.addEntity(VizletAppDataClass::shared()->entityDescription());
        store = platform::ObjectStore::open((folder / "store.sqlite").string(), model);
        if (!store) std::abort();
        moc = platform::ManagedObjectContext::create(platform::ConcurrencyType::PrivateQueue, store);
    }
    // Runs at exit (libFuzzer ends a run with exit()). The folder is removed
    // here, by the object that still holds its path, once the context and
    // the store have closed their files.
    ~Store() {
        moc.reset();
        store.reset();
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
    static Store& instance() {
        static Store store;
        return store;
    }
    fs::path folder;
    std::shared_ptr<platform::ObjectStore> store;
    platform::ManagedObjectContextPtr moc;
};

void readEverything(const ORVOVizletMessage& message) {
    auto payloads = message.payloads();
    ORVOVizletDataAttributes::vizletDataAttributesFromDictionary(payloads);
    VizletAppDataAttributes::vizletDataAttributesFromDictionary(payloads);
    message.isNonVizletLegacyMessage();
    if (auto data = message.vizletData()) {
        data->currentState();
        data->kvStore();
    }
    message.staticStoreReceipt();
    message.expiry();
    message.dataAttributes();
    message.templateData();
    if (auto app = dynamic_cast<const VizletAppData*>(&message)) app->sortOrder();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Store& s = Store::instance();
    platform::ErrorPtr error;
    Value json = platform::json::parse(std::string_view(reinterpret_cast<const char*>(data), size), {}, &error);
    auto payload = orvo_modelFromJSONDictionary<ORVOGenericMessagePayload>(json);
    s.moc->performAndWait([&] {
        ORVOStringCollectionItem wire;
        wire.itemID = "m";
        wire.updatedAt = "2024-01-01T00:00:00Z";
        auto created =
            std::dynamic_pointer_cast<ORVOVizletMessage>(VizletAppDataClass::shared()->createOrUpdateCollectionID(
                kInbox, wire, payload ? Value(payload) : json, std::string("push"), false, s.moc, nullptr));
        if (!created) {
            s.moc->rollback();
            return;
        }
        readEverything(*created);
        const Value attributes = created->value("attributes");
        const auto payloads = created->payloads();
        if (!s.moc->save()) std::abort();  // what the sync made is stored
        s.moc->reset();

        auto stored = VizletAppDataClass::shared()->messageWithCollectionID(kInbox, "m", s.moc);
        if (!stored) std::abort();  // nothing saved is lost
        if (stored->payloads() != payloads) std::abort();
        const Value attributesAgain = stored->value("attributes");
        if (attributes.isNil() != attributesAgain.isNil()) std::abort();
        readEverything(*stored);
        s.moc->deleteObject(stored);
        if (!s.moc->save()) std::abort();
        s.moc->reset();
    });
    return 0;
}
