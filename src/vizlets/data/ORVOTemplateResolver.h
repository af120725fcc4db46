// ORVOTemplateResolver: turns a template group into the template ID to show,
// from the app language and the host's field values: "<group>_<LANG>_UIVIEW",
// plus the suffix that the base template's mappings give for the values of
// its ordered fields. One shared resolver per process, set up by the host.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "collections/state/ORVOVantorUserStore.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/storage/ManagedObjectContext.h"
#include "vizlets/data/ORVOVizletTemplateWrapper.h"

CARDSERVICES_API_BEGIN

class ORVOTemplateResolver;

class ORVOTemplateResolverDelegate {
public:
    virtual ~ORVOTemplateResolverDelegate() = default;
    // The app language code (upper-cased by the resolver). Optional: the
    // default does not answer (nullopt).
    virtual std::optional<std::string> templateResolverDidRequestCurrentAppLanguage(ORVOTemplateResolver& resolver) {
        (void)resolver;
        return std::nullopt;
    }
    // Field name → current value. Optional: the default does not answer.
    virtual std::optional<platform::Value> templateResolverDidRequestCurrentFieldOrderMappings(
        ORVOTemplateResolver& resolver) {
        (void)resolver;
        return std::nullopt;
    }
};

class ORVOTemplateResolver {
public:
    ORVOTemplateResolver(platform::ManagedObjectContextPtr mainMOC,
                         std::shared_ptr<ORVOVantorUserStore> vantorUserStore);

    // Makes the shared resolver once; later calls do nothing until reset.
    static void setupSharedResolverWithMainMOC(platform::ManagedObjectContextPtr mainMOC,
                                               std::shared_ptr<ORVOVantorUserStore> vantorUserStore);
    // The shared resolver; nil (with an ERROR line) before set-up.
    static std::shared_ptr<ORVOTemplateResolver> sharedResolver();
    static void reset();

    // The template ID for the group, or nil for an empty group.
    std::optional<std::string> templateIDFromTemplateGroup(const std::optional<std::string>& templateGroup);
    std::optional<std::string> templateIDFromTemplateGroup(const std::optional<std::string>& templateGroup,
                                                           const ORVOVizletTemplateWrapperPtr& templateWrapper);

    // The steps.
    static std::string templateGroupFromTemplateID(const std::string& templateID);
    std::string getUIVIEWTemplateID(const std::string& templateGroup);
    std::string baseTemplateIDFromTemplateGroup(const std::string& templateGroup);
    std::optional<std::string> getFieldData(const std::string& fieldName);
    ORVOVizletTemplateWrapperPtr templateWrapperForTemplateID(const std::string& templateID);

    std::shared_ptr<ORVOTemplateResolverDelegate> delegate() const;
    void setDelegate(std::weak_ptr<ORVOTemplateResolverDelegate> delegate);
    const platform::ManagedObjectContextPtr& mainMOC() const { return mainMOC_; }
    const std::shared_ptr<ORVOVantorUserStore>& vantorUserStore() const { return vantorUserStore_; }

private:
    platform::ManagedObjectContextPtr mainMOC_;
    std::shared_ptr<ORVOVantorUserStore> vantorUserStore_;
    platform::Synchronized<std::weak_ptr<ORVOTemplateResolverDelegate>> delegate_;
};

CARDSERVICES_API_END
