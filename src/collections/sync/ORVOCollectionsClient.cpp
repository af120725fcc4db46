#include "collections/sync/ORVOCollectionsClient.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "door/transport/WDXZDecompressor.h"
#include "foundation/ORVOJSONAdapter.h"
#include "foundation/StringAdditions.h"
#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/JSON.h"
#include "platform/storage/Bundle.h"

const char* const ORVOCollectionsClientErrorDomain = "ORVOCollectionsClientErrorDomain";
const char* const ORVOPushMessageNotification = "ORVOPushMessageNotification";
const char* const ORVOPushMessageTypeKey = "messageType";
const char* const ORVOPushMessageKey = "message";
const char* const ORVOCollectionItemDiffMessageType = "CollectionItemDiff";
const char* const PushNotificatitonMessageCollectionID = "collectionID";
const char* const ORVOGetCollectionDiffFragmentedMethodName = "getCollectionDiffFragmented";
const char* const ORVOGetLatestCollectionItemsFragmentedMethodName = "getLatestCollectionItemsFragmented";

using platform::ErrorPtr;
using platform::Value;

namespace {

constexpr const char* kDumpResourceType = "json.gz";
// gzip in the decompressor's terms.
constexpr std::uint64_t kGzipCompressionFormat = 1;

bool isInvalidSignature(const ORVOOMSErrorResponseData& error) {
    if (!error.type) return false;
    static constexpr std::string_view kType = "InvalidSignatureException";
    const std::string& t = *error.type;
    return t.size() == kType.size() && std::equal(t.begin(), t.end(), kType.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

// A resource name that names one file of the bundle's folder itself: not
// empty, no path separator, no parent step, no NUL.
bool isPlainResourceName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name.find('\0') == std::string::npos &&
           name.find("..") == std::string::npos;
}

// True when `path` (resolved, links followed) lies inside `folder`.
bool liesInside(const std::filesystem::path& path, const std::filesystem::path& folder) {
    std::error_code ec;
    auto file = std::filesystem::weakly_canonical(path, ec);
    if (ec) return false;
    auto root = std::filesystem::weakly_canonical(folder, ec);
    if (ec) return false;
    auto rel = file.lexically_relative(root);
    if (rel.empty() || rel.is_absolute()) return false;
    auto first = *rel.begin();
    return first != ".." && first != ".";
}

platform::ErrorPtr dumpError(const std::string& description) {
    return platform::Error::make(ORVOJSONMapperErrorDomain, ORVOJSONMapperErrorInvalidJSONDictionary,
                                 Value(platform::Dictionary{{platform::kLocalizedDescriptionKey, Value(description)}}));
}

// Why a dump item does not read (nullptr when it does; a null entry does).
template <class Read>
platform::ErrorPtr dumpItemError(bool isNull, bool isObject, Read read) {
    if (isNull) return nullptr;
    if (!isObject) return dumpError("A collection dump item must be a JSON object");
    platform::ErrorPtr error;
    if (read(&error)) return nullptr;
    return error ? error : dumpError("A collection dump item could not be read");
}

// The mapper leaves an array of models that does not read whole as no array
// at all. For a dump that would be a dump without items whose version an
// import still records, so the items it failed to read would never be
// fetched: a "changes" member that did not read fails the dump instead, with
// the error of its first unreadable item.
platform::ErrorPtr dumpChangesError(const platform::json::Element& root, const ORVOCollectionsDump& dump) {
    using platform::json::Element;
    std::optional<Element> changes;
    root.forEachMember([&](std::string_view key, const Element& e) {
        if (key == "changes") changes = e;  // a key given twice keeps its last value
        return true;
    });
    if (!changes || changes->isNull()) return nullptr;
    const auto& schema = ORVOJSONCollectionItem::schema();
    if (changes->isArray()) {
        if (dump.changes.size() == changes->count()) return nullptr;
        platform::ErrorPtr first;
        changes->forEachElement([&](const Element& e) {
            first = dumpItemError(e.isNull(), e.isObject(), [&](platform::ErrorPtr* error) {
                return ORVOJSONAdapter::modelOfClassFromJSONElement(schema, e, error) != nullptr;
            });
            return !first;
        });
        return first ? first : dumpError("The items of a collection dump could not be read");
    }
    if (changes->isString()) {
        // The array may come as JSON text.
        const Value items = platform::json::parse(changes->string());
        const platform::Array* array = items.asArray();
        if (!array) return dumpError("The items of a collection dump must be a JSON array");
        if (dump.changes.size() == array->size()) return nullptr;
        for (const Value& item : *array) {
            if (auto error = dumpItemError(item.isNull(), item.isDictionary(), [&](platform::ErrorPtr* e) {
                    return ORVOJSONAdapter::modelOfClass(schema, item, e) != nullptr;
                }))
                return error;
        }
        return dumpError("The items of a collection dump could not be read");
    }
    return dumpError("The items of a collection dump must be a JSON array");
}

}  // namespace

ORVOCollectionsClient::ORVOCollectionsClient(std::shared_ptr<ORVODoorStreamManager> doorStream,
                                             std::shared_ptr<ORVOAnalyticsManager> analyticsManager)
    : ORVOBaseDoorServiceClient(std::move(doorStream), std::move(analyticsManager)),
      listeners_(std::make_shared<Listeners>()) {
    // The observer holds the listener table, not the client, so that a push
    // posted while the client goes away finds a table that still exists.
    pushObservation_ =
        platform::NotificationCenter::defaultCenter()
            .addObserver(ORVOPushMessageNotification, nullptr, nullptr,
                         [listeners = listeners_](const platform::Notification& notification) {
                             const Value& info = notification.userInfo;
                             const Value& type = info[ORVOPushMessageTypeKey];
                             if (!type.isString() || type.stringRef() != ORVOCollectionItemDiffMessageType) return;
                             deliverPush(*listeners, info[ORVOPushMessageKey]);
                         })
            .scoped();
}

ORVOCollectionsClient::~ORVOCollectionsClient() { pushObservation_.reset(); }

bool ORVOCollectionsClient::isServiceSpecificError(const ORVOOMSErrorResponseData& error) const {
    return !isInvalidSignature(error);
}

long ORVOCollectionsClient::errorCodeForServiceOMSError(const ORVOOMSErrorResponseData&) const {
    return ORVOCollectionsClientErrorServiceError;
}

// --- change data ---------------------------------------------------------------

Value ORVOCollectionsClient::dataObjectForItemData(const std::optional<std::string>& data,
                                                   const ORVOModelSchema* dataClass) {
    Value parsed = data ? orvo_JSONDictionary(*data) : Value();
    if (parsed.isNil() || !dataClass) return parsed;
    ErrorPtr error;
    auto model = ORVOJSONAdapter::modelOfClass(*dataClass, parsed, &error);
    if (error || !model) {
        WDXLogError("`Data` parsing field in collection failed, %@", ORVOCollectionsErrorSummary(error));
        return Value();
    }
    return Value(std::static_pointer_cast<platform::Object>(model));
}

void ORVOCollectionsClient::notifyDiffHandlerBlock(const DiffHandler& handler, const ORVOModelSchema* dataClass,
                                                   const std::shared_ptr<ORVOCollectionItemDiff>& diff) {
    std::optional<std::string> data;
    if (diff && diff->change) data = diff->change->data;
    Value object = dataObjectForItemData(data, dataClass);
    if (handler) handler(diff, object);
}

void ORVOCollectionsClient::notifyLatestCollectionDiffHandlerBlock(
    const LatestItemHandler& handler, const ORVOModelSchema* dataClass,
    const std::shared_ptr<ORVOStringCollectionItem>& item) {
    Value object = dataObjectForItemData(item ? item->data : std::nullopt, dataClass);
    if (handler) handler(item, object);
}

// --- push path -------------------------------------------------------------------

void ORVOCollectionsClient::handleCollectionUpdateNotification(const platform::Notification& notification) {
    const Value& info = notification.userInfo;
    const Value& type = info[ORVOPushMessageTypeKey];
    if (!type.isString() || type.stringRef() != ORVOCollectionItemDiffMessageType) return;
    handleMessage(info[ORVOPushMessageKey]);
}

void ORVOCollectionsClient::handleMessage(const Value& message) { deliverPush(*listeners_, message); }

void ORVOCollectionsClient::deliverPush(const Listeners& listeners, const Value& message) {
    const Value& collectionID = message[PushNotificatitonMessageCollectionID];
    std::optional<Listener> listener;
    if (collectionID.isString()) {
        std::lock_guard lock(listeners.mutex);
        auto it = listeners.byCollectionID.find(collectionID.stringRef());
        if (it != listeners.byCollectionID.end()) listener = it->second;
    }
    if (!listener) {
        WDXLogError("Either recieved collection ID is nil or there is no listener for this collectionID.");
        return;
    }
    auto diff = message.isDictionary() ? orvo_modelFromJSONDictionary<ORVOCollectionItemDiff>(message) : nullptr;
    WDXLogInfo("Received update on collectionID: %@", collectionID);
    notifyDiffHandlerBlock(listener->handler, listener->itemClass, diff);
}

void ORVOCollectionsClient::attachListenerForUpdatesOfCollectionID(const std::string& collectionID,
                                                                   const ORVOModelSchema* itemClass,
                                                                   DiffHandler diffHandlerBlock) {
    if (!diffHandlerBlock) {
        PLATFORM_ASSERT_FAILURE("Invalid parameter not satisfying: %s", "diffHandlerBlock");
        return;
    }
    bool stored = false;
    {
        std::lock_guard lock(listeners_->mutex);
        stored = listeners_->byCollectionID.try_emplace(collectionID, Listener{itemClass, std::move(diffHandlerBlock)})
                     .second;
    }
    if (!stored) WDXLogInfo("Drop duplicate attach handler for [collectionID: %@]", collectionID);
}

bool ORVOCollectionsClient::hasListenerForCollectionID(const std::string& collectionID) const {
    std::lock_guard lock(listeners_->mutex);
    return listeners_->byCollectionID.count(collectionID) != 0;
}

// --- requests --------------------------------------------------------------------

namespace {

ORVOBaseDoorServiceClient::ResponseBlock ignoringResponse(ORVOBaseDoorServiceClient::VoidBlock success) {
    if (!success) return nullptr;
    return [success = std::move(success)](const Value&) { success(); };
}

ORVOBaseDoorServiceClient::ResponseBlock completionOf(ORVOCollectionsClient::CompletionSuccess success) {
    if (!success) return nullptr;
    return [success = std::move(success)](const Value& response) {
        success(response.objectAs<ORVOCollectionsCompletionMessage>());
    };
}

}  // namespace

void ORVOCollectionsClient::triggerCollectionDiffForCollectionsRequest(
    const std::shared_ptr<ORVOGetCollectionRequestPayload>& payload, std::optional<std::string> requestUniquingTag,
    const ORVOModelSchema* itemClass, DiffHandler diffHandler, CompletionSuccess success, FailureBlock failure) {
    std::optional<std::string> collectionID = payload ? payload->collectionID : std::nullopt;
    std::weak_ptr<ORVOBaseDoorServiceClient> weak = weak_from_this();
    FragmentBlock fragment = [weak, itemClass, diffHandler](const Value& fragment) {
        if (weak.expired()) return;
        notifyDiffHandlerBlock(diffHandler, itemClass, fragment.objectAs<ORVOCollectionItemDiff>());
    };
    dispatchSimpleOMSRequestWithQOS(1, std::move(requestUniquingTag), collectionID,
                                    ORVOGetCollectionDiffFragmentedMethodName, true, &ORVOCollectionItemDiff::schema(),
                                    &ORVOCollectionsCompletionMessage::schema(), payload ? Value(payload) : Value(),
                                    std::move(fragment), completionOf(std::move(success)), std::move(failure));
    if (collectionID) attachListenerForUpdatesOfCollectionID(*collectionID, itemClass, std::move(diffHandler));
}

void ORVOCollectionsClient::triggerLatestCollectionItemsDiffForRequest(
    const std::shared_ptr<ORVOGetLatestCollectionRequestPayload>& payload,
    std::optional<std::string> requestUniquingTag, const ORVOModelSchema* itemClass, LatestItemHandler diffHandler,
    CompletionSuccess success, FailureBlock failure) {
    std::weak_ptr<ORVOBaseDoorServiceClient> weak = weak_from_this();
    FragmentBlock fragment = [weak, itemClass, diffHandler = std::move(diffHandler)](const Value& fragment) {
        if (weak.expired()) return;
        notifyLatestCollectionDiffHandlerBlock(diffHandler, itemClass, fragment.objectAs<ORVOStringCollectionItem>());
    };
    dispatchSimpleOMSRequestWithQOS(1, std::move(requestUniquingTag), payload ? payload->collectionID : std::nullopt,
                                    ORVOGetLatestCollectionItemsFragmentedMethodName, true,
                                    &ORVOStringCollectionItem::schema(), &ORVOCollectionsCompletionMessage::schema(),
                                    payload ? Value(payload) : Value(), std::move(fragment),
                                    completionOf(std::move(success)), std::move(failure));
}

void ORVOCollectionsClient::getLatestCollectionItemForRequest(
    const std::shared_ptr<ORVOGetLatestCollectionRequestPayload>& payload,
    std::optional<std::string> requestUniquingTag, LatestItemsSuccess success, FailureBlock failure) {
    ResponseBlock response;
    if (success) {
        response = [success = std::move(success)](const Value& r) {
            success(r.objectAs<ORVOGetLatestCollectionItemsResponsePayload>());
        };
    }
    dispatchSimpleOMSRequestWithQOS(1, std::move(requestUniquingTag), payload ? payload->collectionID : std::nullopt,
                                    "getLatestCollectionItems", true,
                                    &ORVOGetLatestCollectionItemsResponsePayload::schema(),
                                    payload ? Value(payload) : Value(), std::move(response), std::move(failure));
}

void ORVOCollectionsClient::subscribeToCollectionsRequest(const std::shared_ptr<ORVOSubscribeRequest>& payload,
                                                          std::optional<std::string> requestUniquingTag,
                                                          VoidBlock success, FailureBlock failure) {
    dispatchSimpleOMSRequestWithQOS(1, std::move(requestUniquingTag), std::nullopt, "subscribe", true, nullptr,
                                    payload ? Value(payload) : Value(), ignoringResponse(std::move(success)),
                                    std::move(failure));
}

void ORVOCollectionsClient::subscribeToCollectionsRequest(const std::shared_ptr<ORVOSubscribeRequest>& payload,
                                                          std::optional<std::string> requestUniquingTag,
                                                          const ORVOModelSchema* itemClass,
                                                          DiffHandler diffHandlerBlock, VoidBlock success,
                                                          FailureBlock failure) {
    subscribeToCollectionsRequest(payload, std::move(requestUniquingTag), std::move(success), std::move(failure));
    if (!payload || !payload->collectionID) return;
    // The wrapper is the listener, given a handler or not: it claims the
    // collection either way and calls the caller's handler only when there is one.
    DiffHandler wrapper = [handler = std::move(diffHandlerBlock)](const std::shared_ptr<ORVOCollectionItemDiff>& diff,
                                                                  const Value&) {
        if (handler) handler(diff, diff && diff->change ? Value(diff->change) : Value());
    };
    attachListenerForUpdatesOfCollectionID(*payload->collectionID, itemClass, std::move(wrapper));
}

void ORVOCollectionsClient::unsubscribeToCollectionsRequest(const std::shared_ptr<ORVOUnSubscribeRequest>& payload,
                                                            std::optional<std::string> requestUniquingTag,
                                                            VoidBlock success, FailureBlock failure) {
    dispatchSimpleOMSRequestWithQOS(1, std::move(requestUniquingTag), std::nullopt, "unsubscribe", true, nullptr,
                                    payload ? Value(payload) : Value(), ignoringResponse(std::move(success)),
                                    std::move(failure));
}

void ORVOCollectionsClient::getItem(const std::shared_ptr<ORVOGetCollectionItemRequestPayload>& payload,
                                    std::optional<std::string> requestUniquingTag, const ORVOModelSchema* itemClass,
                                    bool requiresAuth, ItemSuccess success, FailureBlock failure) {
    if (!itemClass || !itemClass->isKindOf(ORVOBaseCollectionItem::schema())) {
        PLATFORM_ASSERT_FAILURE("Item should be a subclass of ORVOBaseCollectionItem class");
        WDXLogError("Item should be a subclass of ORVOBaseCollectionItem class");
    }
    ResponseBlock response;
    if (success) {
        response = [success = std::move(success)](const Value& r) { success(r.objectAs<ORVOModel>()); };
    }
    dispatchSimpleOMSRequestWithQOS(3, std::move(requestUniquingTag), payload ? payload->collectionID : std::nullopt,
                                    "getCollectionItem", requiresAuth, itemClass, payload ? Value(payload) : Value(),
                                    std::move(response), std::move(failure));
}

void ORVOCollectionsClient::getCollectionItem(const std::shared_ptr<ORVOGetCollectionItemRequestPayload>& payload,
                                              std::optional<std::string> requestUniquingTag,
                                              const ORVOModelSchema* itemClass, ItemSuccess success,
                                              FailureBlock failure) {
    getItem(payload, std::move(requestUniquingTag), itemClass, true, std::move(success), std::move(failure));
}

void ORVOCollectionsClient::getAnonCollectionItem(const std::shared_ptr<ORVOGetCollectionItemRequestPayload>& payload,
                                                  std::optional<std::string> requestUniquingTag,
                                                  const ORVOModelSchema* itemClass, ItemSuccess success,
                                                  FailureBlock failure) {
    getItem(payload, std::move(requestUniquingTag), itemClass, false, std::move(success), std::move(failure));
}

void ORVOCollectionsClient::setCollectionItem(const std::shared_ptr<ORVOSetCollectionItemRequest>& payload,
                                              std::optional<std::string> requestUniquingTag, VoidBlock success,
                                              FailureBlock failure) {
    dispatchSimpleOMSRequestWithQOS(3, std::move(requestUniquingTag), payload ? payload->collectionID : std::nullopt,
                                    "setCollectionItem2", true, nullptr, payload ? Value(payload) : Value(),
                                    ignoringResponse(std::move(success)), std::move(failure));
}

void ORVOCollectionsClient::setMultipleCollectionItems(
    const std::shared_ptr<ORVOSetMultipleCollectionItemsRequest>& payload,
    std::optional<std::string> requestUniquingTag, VoidBlock success, FailureBlock failure) {
    dispatchSimpleOMSRequestWithQOS(3, std::move(requestUniquingTag), payload ? payload->collectionID : std::nullopt,
                                    "setCollectionItems", true, nullptr, payload ? Value(payload) : Value(),
                                    ignoringResponse(std::move(success)), std::move(failure));
}

// --- dumps -------------------------------------------------------------------------

std::size_t ORVOCollectionsClient::maximumDumpLength() const {
    std::lock_guard lock(dumpMutex_);
    return maximumDumpLength_;
}

void ORVOCollectionsClient::setMaximumDumpLength(std::size_t length) {
    std::lock_guard lock(dumpMutex_);
    maximumDumpLength_ = length;
}

void ORVOCollectionsClient::loadCollectionDataFromFileName(const std::string& fileName, DumpSuccess success,
                                                           FailureBlock failure) {
    auto fail = [&](const ErrorPtr& error) {
        if (failure) failure(error);
    };
    if (fileName.empty()) {
        PLATFORM_ASSERT_FAILURE("Invalid parameter not satisfying: %s", "fileName");
        fail(nullptr);
        return;
    }
    const auto start = std::chrono::steady_clock::now();

    // The name comes from server data (a collection ID): it must name a file
    // of the bundle's own folder and nothing outside it.
    std::optional<std::filesystem::path> path;
    auto bundle = platform::Bundle::mainBundle();
    if (bundle && isPlainResourceName(fileName)) {
        path = bundle->pathForResource(fileName, kDumpResourceType);
        std::error_code ec;
        if (path && (!std::filesystem::is_regular_file(*path, ec) || !liesInside(*path, bundle->bundlePath())))
            path.reset();
    }
    if (!path) {
        WDXLogError("Collection data file, %@ doesnt exist", fileName);
        fail(nullptr);
        return;
    }

    WDXZDecompressor decompressor(kGzipCompressionFormat);
    decompressor.setMaximumOutputLength(maximumDumpLength());
    ErrorPtr inflateError;
    auto data = decompressor.decompressFile(path->string(), &inflateError);
    if (!data || inflateError) {
        WDXLogError("Errored while reading data from gzip file, %@", fileName);
        fail(nullptr);
        return;
    }

    const std::string_view text(reinterpret_cast<const char*>(data->data()), data->size());
    ErrorPtr parseError;
    ErrorPtr mappingError;
    std::shared_ptr<ORVOCollectionsDump> dump;
    bool parsed = platform::json::read(text, {}, &parseError, [&](const platform::json::Element& root) {
        if (root.kind() != platform::json::Element::Kind::Object) {
            mappingError = dumpError("A collection dump must be a JSON object");
            return;
        }
        auto model = ORVOJSONAdapter::modelOfClassFromJSONElement(ORVOCollectionsDump::schema(), root, &mappingError);
        dump = std::static_pointer_cast<ORVOCollectionsDump>(std::move(model));
        if (dump && !mappingError) mappingError = dumpChangesError(root, *dump);
    });
    if (!parsed) {
        WDXLogError("Error occured while parsing the JSON file, %@", fileName);
        fail(parseError);
        return;
    }
    if (!dump || mappingError) {
        WDXLogError("Error occured while parsing the data in JSON file, %@", fileName);
        fail(mappingError);
        return;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    WDXLogInfo("Elapsed Time for %@ : %f", platform::format("parse the collections file, %@", fileName), seconds);
    if (success) success(dump);
}
