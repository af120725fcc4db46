// ORVOVizletDataGenerator: turns a template ID and an object into Vizlet
// data: finds the stored template, runs its data template with the object in
// the JavaScript context, reads the produced JSON and builds the state form
// ("v2") or the legacy form. Variants start from a model object, retry with
// a default template ID, carry the Vizlet-scope key-value store and the
// current state over from the data being replaced, run a template given
// directly, or call a completion instead of returning.
//
// Synchronous forms run on the caller's thread (blocking while the reading
// context fetches). Asynchronous forms run the template and call the
// completion on the reading context's queue, or at once on the caller's
// thread when the template is cached. Template runs of all generators share
// the one context; the executor keeps them apart.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "collections/state/ORVOVantorUserStore.h"
#include "foundation/ORVOModel.h"
#include "platform/storage/ManagedObjectContext.h"
#include "vizlets/data/ORVOUnderscoreJSTemplateExecutor.h"
#include "vizlets/data/ORVOVizletData.h"

CARDSERVICES_API_BEGIN

class ORVOVizletDataGenerator : public std::enable_shared_from_this<ORVOVizletDataGenerator> {
public:
    using Completion = std::function<void(ORVOVizletDataPtr)>;

    ORVOVizletDataGenerator(platform::ManagedObjectContextPtr readingMOC,
                            std::shared_ptr<ORVOVantorUserStore> vantorUserStore);

    // The core: runs the data template text with the object (nil: the empty
    // default object) and the KV store (nil: empty), and reads the result.
    ORVOVizletDataPtr generateDataForTemplateIDTemplateDataString(const std::string& templateID,
                                                                  const std::optional<std::string>& templateDataString,
                                                                  const platform::Value& object,
                                                                  const platform::Value& vizletKVStore);
    // Looks the template up (blocking) and runs the core with its data template.
    ORVOVizletDataPtr generateDataForTemplateID(const std::string& templateID, const platform::Value& object,
                                                const platform::Value& vizletKVStore);
    // The same, retried once with the default template ID when it gives nil
    // and the IDs differ.
    ORVOVizletDataPtr generateDataForTemplateID(const std::string& templateID,
                                                const std::optional<std::string>& defaultTemplateID,
                                                const platform::Value& object, const platform::Value& vizletKVStore);
    // Preserve-state forms: the old data's KV store goes into the run, its
    // current state onto the result.
    ORVOVizletDataPtr generateDataForTemplateIDPreservingState(const std::string& templateID,
                                                               const platform::Value& object,
                                                               const ORVOVizletDataPtr& oldData);
    ORVOVizletDataPtr generateDataForTemplateIDPreservingState(const std::string& templateID,
                                                               const std::optional<std::string>& defaultTemplateID,
                                                               const platform::Value& object,
                                                               const ORVOVizletDataPtr& oldData);
    // The data template given as a dictionary (serialised to JSON text).
    ORVOVizletDataPtr generateDataForTemplateIDWithTemplateData(const std::string& templateID,
                                                                const platform::Value& templateData,
                                                                const platform::Value& object,
                                                                const ORVOVizletDataPtr& oldData);
    // Model-object forms (no KV store). With a default ID, an empty template
    // ID tries the default first.
    ORVOVizletDataPtr generateDataForTemplateID(const std::string& templateID, const ORVOModel* modelObject);
    ORVOVizletDataPtr generateDataForTemplateID(const std::string& templateID,
                                                const std::optional<std::string>& defaultTemplateID,
                                                const ORVOModel* modelObject);
    // Sets the new data's current state to the old one's (which falls back
    // to its default state); returns the new data.
    static ORVOVizletDataPtr restoreVizletStateForNewData(const ORVOVizletDataPtr& newData,
                                                          const ORVOVizletDataPtr& oldData);
    // One run with no KV store and no parsing: the produced text or nil.
    std::optional<std::string> evaluateTemplateString(const std::optional<std::string>& templateString,
                                                      const platform::Value& data, const std::string& templateID);

    // Asynchronous forms.
    void generateDataForTemplateID(const std::string& templateID, const platform::Value& object,
                                   const platform::Value& vizletKVStore, Completion completion);
    void generateDataForTemplateID(const std::string& templateID, const ORVOModel* modelObject, Completion completion);
    // Retries once with the default ID when the first result is nil and the
    // IDs differ; a generator gone by then completes with nil.
    void generateDataForTemplateID(const std::string& templateID, const std::optional<std::string>& defaultTemplateID,
                                   const ORVOModel* modelObject, Completion completion);

    const platform::ManagedObjectContextPtr& readingMOC() const { return readingMOC_; }
    const std::shared_ptr<ORVOUnderscoreJSTemplateExecutor>& templateExecutor() const { return templateExecutor_; }
    const std::shared_ptr<ORVOVantorUserStore>& vantorUserStore() const { return vantorUserStore_; }

private:
    // The model object's JSON dictionary, or nil after the ERROR line.
    static platform::Value objectOfModel(const ORVOModel* modelObject);
    void generateFromModelJSON(const std::string& templateID, const platform::Value& json, Completion completion);

    platform::ManagedObjectContextPtr readingMOC_;
    std::shared_ptr<ORVOUnderscoreJSTemplateExecutor> templateExecutor_;
    std::shared_ptr<ORVOVantorUserStore> vantorUserStore_;
};

CARDSERVICES_API_END
