/*
 * Runs data templates through the JavaScript executor and turns the text they produce into Vizlet
 * data. The synchronous generating forms narrow down to one core that runs, escapes and parses;
 * around it sit the template lookup, the retry with a default ID, the conversion of a model object
 * and the carry-over from old data. The asynchronous forms do the run and the parse inside the
 * lookup's callback and hand the result to the completion. Nil is the failure signal throughout,
 * and the retries depend on it, so a step that fails has to give nil rather than half-built data.
 */
#include "vizlets/data/ORVOVizletDataGenerator.h"

#include "foundation/DictionaryAdditions.h"
#include "foundation/ORVOJSONAdapter.h"
#include "foundation/StringAdditions.h"
#include "foundation/WDXLog.h"
#include "vizlets/data/ORVOVizletTemplateStore.h"

namespace {

// A Value holding an empty dictionary differs from a nil Value: it lets a run without an object
// still hand the template a dictionary.
platform::Value emptyObject() { return platform::Value(platform::Dictionary()); }

// Anything that is not a dictionary, be it nil, text or an array, is replaced, so callers may pass
// a nil Value to mean "no store".
platform::Value storeOrEmpty(const platform::Value& kv) { return kv.isDictionary() ? kv : emptyObject(); }

// What a log line shows of produced text: its size only.
std::string sizeOf(const std::string& text) {
    // The cast makes the argument match %lu on platforms where size_t is not unsigned long. Text
    // of 5 bytes gives "<5 bytes>".
    return platform::format("<%lu bytes>", static_cast<unsigned long>(text.size()));
}

// What a log line shows of an error about outside data: its domain and code.
// Its description and user info may quote the value that failed (a card
// number in a model), so they stay out.
std::string errorIdentity(const platform::ErrorPtr& error) {
    // The error stays null when no conversion was tried, as with a null model object in
    // objectOfModel, so this case does occur.
    if (!error) return "(null)";
    return platform::format("Error Domain=%@ Code=%ld", error->domain(), error->code());
}

}  // namespace

// The generator has to be owned by a shared_ptr for the asynchronous retry to work, since that
// retry reaches it through weak_from_this(). The executor is shared too, so a pending callback can
// hold it on its own.
ORVOVizletDataGenerator::ORVOVizletDataGenerator(platform::ManagedObjectContextPtr readingMOC,
                                                 std::shared_ptr<ORVOVantorUserStore> vantorUserStore)
    : readingMOC_(std::move(readingMOC)),
      templateExecutor_(std::make_shared<ORVOUnderscoreJSTemplateExecutor>()),
      vantorUserStore_(std::move(vantorUserStore)) {}

ORVOVizletDataPtr ORVOVizletDataGenerator::generateDataForTemplateIDTemplateDataString(
    const std::string& templateID, const std::optional<std::string>& templateDataString, const platform::Value& object,
    const platform::Value& vizletKVStore) {
    if (!templateDataString) {
        WDXLogError("dataTemplate not available for templateID: %@", templateID);
        return nullptr;
    }
    WDXLogInfo("Generating template data string for template ID : %@", templateID);
    auto response = templateExecutor_->loadTemplateString(templateDataString, object.isNil() ? emptyObject() : object,
                                                          templateID, storeOrEmpty(vizletKVStore));
    // An empty text counts as a failed run and stops here, before the parser sees it.
    if (!response || response->templatedString().empty()) return nullptr;
    // Both readings below, as payload and as plain dictionary, use this one escaped text, so they
    // can't disagree about the content.
    const std::string escaped = orvo_escapeString(response->templatedString());
    auto payload = orvo_modelFromJSONString<ORVOVizletDataPayload>(escaped);
    ORVOVizletDataPtr data;
    // The mere presence of a non-empty version selects the state form. With "v2" the states are
    // used; with "v3" initWithTemplateID gives nil and the legacy form is not tried. Without a
    // version, the whole top-level object is taken as the element map, so {"title": {...}} yields
    // one element named "title".
    if (payload && payload->version && !payload->version->empty()) {
        // The store comes from the response, not from the vizletKVStore argument. It becomes the
        // data's kvStore(), which the preserve-state forms feed into the next run.
        data = ORVOVizletData::initWithTemplateID(templateID, payload->version, payload->states, payload->defaultState,
                                                  payload->analytics, payload->onLoad, payload->subscribersConfig,
                                                  response->vizletKVStore());
    } else if (payload) {
        data = ORVOVizletData::initWithTemplateIDElementsData(templateID, orvo_JSONDictionary(escaped));
    }
    // Reached with nil both when the text did not parse and when the version was refused, so this
    // one line logs either case.
    if (!data)
        WDXLogError("was not able to generate data for template id : %@ templateDataString %@", templateID,
                    sizeOf(response->templatedString()));
    return data;
}

ORVOVizletDataPtr ORVOVizletDataGenerator::generateDataForTemplateID(const std::string& templateID,
                                                                     const platform::Value& object,
                                                                     const platform::Value& vizletKVStore) {
    // The lookup takes the user store by reference, so the null check must come first. A missing
    // store then ends the same way as an unknown template ID.
    auto wrapper =
        vantorUserStore_ ? templateWrapperWithTemplateID(readingMOC_, templateID, *vantorUserStore_) : nullptr;
    if (!wrapper) {
        WDXLogError("Template for templateID: %@ does not exist", templateID);
        return nullptr;
    }
    return generateDataForTemplateIDTemplateDataString(templateID, wrapper->dataTemplate, object, vizletKVStore);
}

ORVOVizletDataPtr ORVOVizletDataGenerator::generateDataForTemplateID(
    const std::string& templateID, const std::optional<std::string>& defaultTemplateID, const platform::Value& object,
    const platform::Value& vizletKVStore) {
    auto data = generateDataForTemplateID(templateID, object, vizletKVStore);
    // Any nil triggers the retry, whether the template was missing, its run failed or its text did
    // not parse. Comparing the IDs avoids running the same failing template twice: "a" with
    // default "b" makes two attempts at most, "a" with default "a" only one.
    if (!data && defaultTemplateID && templateID != *defaultTemplateID)
        data = generateDataForTemplateID(*defaultTemplateID, object, vizletKVStore);
    return data;
}

ORVOVizletDataPtr ORVOVizletDataGenerator::generateDataForTemplateIDPreservingState(const std::string& templateID,
                                                                                    const platform::Value& object,
                                                                                    const ORVOVizletDataPtr& oldData) {
    // The old store has to go in before the run because the template works with it, while the
    // state can only be set afterwards, on the finished data. Without old data the nil Value
    // becomes an empty store in the core.
    auto data = generateDataForTemplateID(templateID, object, oldData ? oldData->kvStore() : platform::Value());
    return restoreVizletStateForNewData(data, oldData);
}

ORVOVizletDataPtr ORVOVizletDataGenerator::generateDataForTemplateIDPreservingState(
    const std::string& templateID, const std::optional<std::string>& defaultTemplateID, const platform::Value& object,
    const ORVOVizletDataPtr& oldData) {
    auto data = generateDataForTemplateID(templateID, defaultTemplateID, object,
                                          oldData ? oldData->kvStore() : platform::Value());
    // The state is restored whichever of the two templates produced the data.
    return restoreVizletStateForNewData(data, oldData);
}

ORVOVizletDataPtr ORVOVizletDataGenerator::generateDataForTemplateIDWithTemplateData(
    const std::string& templateID, const platform::Value& templateData, const platform::Value& object,
    const ORVOVizletDataPtr& oldData) {
    // No lookup takes place here: the serialised dictionary is the template text itself, and
    // templateID only labels the run, the log lines and the result.
    auto data = generateDataForTemplateIDTemplateDataString(templateID, orvo_JSONString(templateData), object,
                                                            oldData ? oldData->kvStore() : platform::Value());
    return restoreVizletStateForNewData(data, oldData);
}

platform::Value ORVOVizletDataGenerator::objectOfModel(const ORVOModel* modelObject) {
    platform::ErrorPtr error;
    platform::Value json =
        modelObject ? ORVOJSONAdapter::JSONDictionaryFromModel(*modelObject, &error) : platform::Value();
    // One test covers a null model object and a failed conversion. The result is therefore either
    // a dictionary or nil, which is why the callers need to check isNil() only. A model that
    // converts to an empty dictionary still passes.
    if (!json.isDictionary()) {
        // The model object's class and the error's identity only: values stay out of the log.
        WDXLogError("Parsing for modelObject: %@ failed with error, %@",
                    modelObject ? modelObject->className() : std::string("(null)"), errorIdentity(error));
        return {};
    }
    return json;
}

ORVOVizletDataPtr ORVOVizletDataGenerator::generateDataForTemplateID(const std::string& templateID,
                                                                     const ORVOModel* modelObject) {
    platform::Value json = objectOfModel(modelObject);
    if (json.isNil()) return nullptr;
    return generateDataForTemplateID(templateID, json, platform::Value());
}

ORVOVizletDataPtr ORVOVizletDataGenerator::generateDataForTemplateID(
    const std::string& templateID, const std::optional<std::string>& defaultTemplateID, const ORVOModel* modelObject) {
    platform::Value json = objectOfModel(modelObject);
    if (json.isNil()) return nullptr;
    // With templateID "" and default "base", the first attempt uses "base". With neither, the
    // lookup runs with the empty string.
    const std::string first = !templateID.empty() ? templateID : defaultTemplateID.value_or("");
    auto data = generateDataForTemplateID(first, json, platform::Value());
    if (!data && defaultTemplateID && templateID != *defaultTemplateID)
        data = generateDataForTemplateID(*defaultTemplateID, json, platform::Value());
    return data;
}

ORVOVizletDataPtr ORVOVizletDataGenerator::restoreVizletStateForNewData(const ORVOVizletDataPtr& newData,
                                                                        const ORVOVizletDataPtr& oldData) {
    if (newData && oldData) {
        // Because currentState() falls back to the default, the old default also wins over the new
        // one: old data never switched from "closed" puts new data whose default is "open" into
        // "closed". Old data with no state at all leaves the new data as it is.
        if (auto state = oldData->currentState()) newData->setCurrentState(*state);
    }
    return newData;
}

std::optional<std::string> ORVOVizletDataGenerator::evaluateTemplateString(
    const std::optional<std::string>& templateString, const platform::Value& data, const std::string& templateID) {
    auto response = templateExecutor_->loadTemplateString(templateString, data.isNil() ? emptyObject() : data,
                                                          templateID, platform::Value());
    // Only a missing response gives nil. Unlike in the core, an empty produced text is a valid
    // result and comes back as an empty string.
    if (!response) return std::nullopt;
    return response->templatedString();
}

void ORVOVizletDataGenerator::generateDataForTemplateID(const std::string& templateID, const platform::Value& object,
                                                        const platform::Value& vizletKVStore, Completion completion) {
    // The callback captures the executor and copies of the arguments, not this, so the generator
    // may be destroyed while the fetch is still pending.
    auto executor = templateExecutor_;
    const platform::Value kv = storeOrEmpty(vizletKVStore);
    templateWrapperWithTemplateID(
        readingMOC_, templateID, vantorUserStore_,
        [executor, templateID, object, kv, completion = std::move(completion)](ORVOVizletTemplateWrapperPtr wrapper) {
            // Each path below ends in exactly one call of done, and a new early return must keep
            // that up, or the caller waits forever. Capturing by reference is fine because done
            // does not outlive this callback.
            const auto done = [&](ORVOVizletDataPtr data) {
                if (completion) completion(std::move(data));
            };
            if (!wrapper) {
                WDXLogError("Template for templateID: %@ does not exist", templateID);
                return done(nullptr);
            }
            if (!wrapper->dataTemplate) {
                WDXLogError("dataTemplate not available for templateID: %@", templateID);
                return done(nullptr);
            }
            WDXLogInfo("Generating template data string for template ID : %@", templateID);
            auto response = executor->loadTemplateString(wrapper->dataTemplate, object, templateID, kv);
            if (!response || response->templatedString().empty()) {
                WDXLogError("Templating of dataTemplate failed for template ID %@", templateID);
                return done(nullptr);
            }
            const std::string escaped = orvo_escapeString(response->templatedString());
            auto payload = orvo_modelFromJSONString<ORVOVizletDataPayload>(escaped);
            if (!payload) {
                WDXLogError("Unable to parse vizletDataPayload for templateID %@ templateDataString %@", templateID,
                            sizeOf(response->templatedString()));
                return done(nullptr);
            }
            done(ORVOVizletData::initWithTemplateID(templateID, payload->version, payload->states,
                                                    payload->defaultState, payload->analytics, payload->onLoad,
                                                    payload->subscribersConfig, response->vizletKVStore()));
        });
}

// The shared way into the asynchronous form for model objects, first attempt and retry alike. The
// nil store turns into an empty one there.
void ORVOVizletDataGenerator::generateFromModelJSON(const std::string& templateID, const platform::Value& json,
                                                    Completion completion) {
    generateDataForTemplateID(templateID, json, platform::Value(), std::move(completion));
}

void ORVOVizletDataGenerator::generateDataForTemplateID(const std::string& templateID, const ORVOModel* modelObject,
                                                        Completion completion) {
    platform::Value json = objectOfModel(modelObject);
    // A failed conversion calls the completion on the caller's thread before this method returns,
    // so callers must be ready for that.
    if (json.isNil()) {
        if (completion) completion(nullptr);
        return;
    }
    generateFromModelJSON(templateID, json, std::move(completion));
}

void ORVOVizletDataGenerator::generateDataForTemplateID(const std::string& templateID,
                                                        const std::optional<std::string>& defaultTemplateID,
                                                        const ORVOModel* modelObject, Completion completion) {
    // The model is converted once, up front. The retry reuses this JSON, so the raw modelObject
    // pointer is not needed after the call returns.
    platform::Value json = objectOfModel(modelObject);
    if (json.isNil()) {
        if (completion) completion(nullptr);
        return;
    }
    // A weak reference keeps a pending fetch from prolonging the generator's life.
    std::weak_ptr<ORVOVizletDataGenerator> weak = weak_from_this();
    generateFromModelJSON(templateID, json,
                          [weak, templateID, defaultTemplateID, json, completion](ORVOVizletDataPtr data) {
                              // Success, no default ID or equal IDs all end the chain here,
                              // passing on the data or the nil as it came.
                              if (data || !defaultTemplateID || templateID == *defaultTemplateID) {
                                  if (completion) completion(std::move(data));
                                  return;
                              }
                              auto self = weak.lock();
                              if (!self) {
                                  // The generator is gone: no retry, but the caller still hears back.
                                  if (completion) completion(nullptr);
                                  return;
                              }
                              // The caller's own completion is passed, not this lambda, so a
                              // second nil goes straight to the caller and no further retry can
                              // follow.
                              self->generateFromModelJSON(*defaultTemplateID, json, completion);
                          });
}
