// libFuzzer target: mini-app registry records as the collection delivers
// them (one record, or an array of records). Every record that reads is put
// through what the registry does with it: the version bounds (against a
// fixed version and against its own bounds), the order, a copy with the
// user's tokens added to its launch URL, and the category of the same data.
// A record writes back to JSON that reads as a record again, and the
// registry's content reads as Vizlet template data.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "foundation/ORVOJSONAdapter.h"
#include "foundation/URLAdditions.h"
#include "platform/core/JSON.h"
#include "webapps/registry/ORVOShophooksManager.h"

using platform::Value;

namespace {

// The tokens a host adds, with characters a query must escape.
const Value& tokens() {
    static const Value value(platform::Dictionary{
        {"authorization", Value("j+w/e=&x")}, {"authToken", Value("s&1 ?#")}, {"userID", Value("u 1%")}});
    return value;
}

void checkRecord(const ORVOShophookMetaDataPtr& record, std::vector<ORVOShophookMetaDataPtr>& records) {
    records.push_back(record);
    for (const auto& version : {record->attributes ? record->attributes->minSupportedVersion() : std::nullopt,
                                record->attributes ? record->attributes->maxSupportedVersion() : std::nullopt}) {
        if (version) ORVOShophooksManager::validShophooksFromArray({record}, *version);
    }
    auto copy = record->copy();
    if (!copy) std::abort();
    if (copy->launchURL) {
        if (auto url = orvo_URLByAddingQueryParams(*copy->launchURL, tokens())) copy->launchURL = *url;
    }
    platform::ErrorPtr error;
    Value json = ORVOJSONAdapter::JSONDictionaryFromModel(*record, &error);
    if (json.isNil()) return;
    if (!orvo_modelFromJSONDictionary<ORVOShophookMetaData>(json)) std::abort();  // what is written reads back
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::ErrorPtr error;
    Value json = platform::json::parse(std::string_view(reinterpret_cast<const char*>(data), size), {}, &error);
    if (json.isNil()) return 0;
    std::vector<Value> items;
    if (json.isArray()) {
        for (const Value& item : json.arrayRef()) items.push_back(item);
    } else {
        items.push_back(json);
    }
    std::vector<ORVOShophookMetaDataPtr> records;
    std::vector<ORVOShophookCategoryPtr> categories;
    for (const Value& item : items) {
        if (auto record = orvo_modelFromJSONDictionary<ORVOShophookMetaData>(item)) checkRecord(record, records);
        if (auto category = orvo_modelFromJSONDictionary<ORVOShophookCategory>(item)) categories.push_back(category);
    }
    auto valid = ORVOShophooksManager::validShophooksFromArray(records, "5.2.0");
    ORVOShophooksManager::sortShophooks(valid);
    ORVOShophooksManager::sortShophooks(records);
    // Records with a sortOrder come first, in ascending order.
    for (std::size_t i = 1; i < records.size(); ++i) {
        const auto& a = records[i - 1]->sortOrder;
        const auto& b = records[i]->sortOrder;
        if (b && (!a || *b < *a)) std::abort();
    }
    ORVOShophooksVizletModel model;
    model.shophooks = records;
    model.shophooksCategory = categories;
    ORVOJSONAdapter::JSONDictionaryFromModel(model, &error);
    return 0;
}
