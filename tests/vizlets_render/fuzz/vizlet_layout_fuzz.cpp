// libFuzzer target: templates and data through the view builder and layout.
// The input is a JSON object: "templates" (template ID to presentation
// object, stored as template items and listed in the template index, so
// composites find each other), "dataTemplate" (the Underscore text of the
// template "root") and "data" (the object it runs with). The data template
// runs in JavaScriptCore under short bounds, the views of "root" are built,
// configured with the data and laid out at a phone's width. One build makes
// no more views than the builder's bound. The stored templates go again
// after each input, so every input starts from an empty store. Images the
// data names are fetched through a proxy address where nothing listens, so
// the target stays offline.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "collections/sync/ORVOCollectionsRecords.h"
#include "platform/core/JSON.h"
#include "platform/storage/AppFolders.h"
#include "platform/storage/Bundle.h"
#include "platform/storage/ObjectStore.h"
#include "support/LeakSuppressions.h"
#include "support/SourcePaths.h"
#include "ui/theme/ThemeValueTransformers.h"
#include "vizlets/data/ORVOUnderscoreJSTemplateExecutor.h"
#include "vizlets/data/ORVOVizletDataGenerator.h"
#include "vizlets/data/ORVOVizletTemplateStore.h"
#include "vizlets/render/ORVOVizletManager.h"
#include "vizlets/render/ORVOVizletView.h"

namespace fs = std::filesystem;
using platform::Value;

CS_LEAK_SUPPRESSIONS_FOR_SYSTEM_LIBRARIES();

namespace {

// A template run stops after this long or this much heap growth.
constexpr double kRunSeconds = 0.5;
constexpr std::size_t kRunHeapBytes = std::size_t(32) << 20;

// One store for the run, in a folder of its own (under TMPDIR) that goes
// with the store when the run ends.
struct Store {
    Store() {
        std::string pattern = (fs::temp_directory_path() / "vizlet-layout-fuzz-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) std::abort();
        folder = pattern;
        for (const char* name : {"ALL_PROXY", "all_proxy", "https_proxy", "HTTPS_PROXY", "http_proxy"})
            ::setenv(name, "http://127.0.0.1:9", 1);
        ::unsetenv("NO_PROXY");
        ::unsetenv("no_proxy");
        platform::AppFolders::setRoot(folder);
        platform::Bundle::setMainBundle(
            platform::Bundle::bundleWithPath(std::string(CS_SOURCE_DIR) + "/tests/vizlets/resources/TestBundle"));
        orvo_registerUIValueTransformers();
        ORVOUnderscoreJSTemplateExecutor::setExecutionLimits(kRunSeconds, kRunHeapBytes);
        platform::ManagedObjectModel model;
        model.addEntity(ORVOCollectionItem::collectionItemClass()->entityDescription());
        store = platform::ObjectStore::open((folder / "store.sqlite").string(), model);
        if (!store) std::abort();
        moc = platform::ManagedObjectContext::create(platform::ConcurrencyType::PrivateQueue, store);
        userStore = std::make_shared<ORVOVantorUserStore>();
    }
    // Runs at exit (libFuzzer ends a run with exit()). The folder is removed
    // here, by the object that still holds its path, once the context, the
    // store and the user state store have closed their files.
    ~Store() {
        userStore.reset();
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
    std::shared_ptr<ORVOVantorUserStore> userStore;
};

std::size_t builtViews(const platform::ui::View& view) {
    std::size_t count = view.accessibilityIdentifier().empty() ? 0 : 1;
    for (const auto& sub : view.subviews()) count += builtViews(*sub);
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    Store& s = Store::instance();
    platform::ErrorPtr error;
    const Value input = platform::json::parse(std::string_view(reinterpret_cast<const char*>(bytes), size), {}, &error);
    if (!input.isDictionary()) return 0;
    const platform::Dictionary& fields = input.dictionaryRef();
    const Value templates = fields.get("templates");
    const Value dataTemplate = fields.get("dataTemplate");
    const Value data = fields.get("data");

    std::vector<std::string> stored;
    s.moc->performAndWait([&] {
        for (const auto& [templateID, presentation] : templates.dictionaryRef()) {
            auto text = platform::json::write(presentation, {}, &error);
            if (!text) continue;
            platform::Dictionary item{{"templateID", Value(templateID)}, {"presentation", Value(*text)}};
            if (dataTemplate.isString()) item.set("dataTemplate", dataTemplate);
            ORVOStringCollectionItem wire;
            wire.itemID = templateID;
            wire.updatedAt = "20240101000000_000001";
            if (ORVOCollectionItem::createOrUpdateCollectionID(ORVOTemplateCollectionID, wire, Value(std::move(item)),
                                                               std::nullopt, false, s.moc, &error))
                stored.push_back(templateID);
        }
        if (!s.moc->save(&error)) std::abort();
    });
    for (const auto& templateID : stored) addTemplateID(*s.userStore, templateID, ORVOTemplateCollectionID);

    auto builder = ORVOVizletManager::initWithReadingMOC(s.moc, s.userStore, {});
    if (auto view = builder->createViewForTemplateID("root")) {
        if (builtViews(*view) > ORVOVizletManager::kMaxVizletViews) std::abort();
        ORVOVizletDataGenerator generator(s.moc, s.userStore);
        auto vizletData = generator.generateDataForTemplateID("root", data, Value());
        builder->configureVizletView(view, vizletData);
        view->setTranslatesAutoresizingMaskIntoConstraints(true);
        view->setFrame(platform::ui::Rect{0, 0, 390, 844});
        view->layoutIfNeeded();
    }

    for (const auto& templateID : stored) {
        removeTemplateID(*s.userStore, templateID, ORVOTemplateCollectionID);
        clearCacheForTemplateID(s.moc, templateID);
    }
    s.moc->performAndWait([&] {
        for (const auto& templateID : stored)
            ORVOCollectionItem::deleteCollectionItemWithCollectionID(ORVOTemplateCollectionID, templateID, s.moc);
        if (!s.moc->save(&error)) std::abort();
        s.moc->reset();
    });
    return 0;
}
