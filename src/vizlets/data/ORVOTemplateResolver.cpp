/*
 * Builds a template ID in two stages: a base ID from the group and the app language, then an
 * optional suffix looked up in the mappings of the wrapper found for that base ID. The language
 * and field values are requested from the delegate on every use, so the same group can give
 * different IDs over time. The shared instance sits behind one mutex and must be set up before
 * sharedResolver can return it.
 */
#include "vizlets/data/ORVOTemplateResolver.h"

#include <algorithm>
#include <cctype>

#include "foundation/WDXLog.h"
#include "platform/core/ThreadAnnotations.h"
#include "vizlets/data/ORVOVizletTemplateStore.h"

namespace {
platform::Mutex gSharedMutex;
std::shared_ptr<ORVOTemplateResolver> gShared CS_GUARDED_BY(gSharedMutex);

// Values that are neither strings nor numbers give nullopt, which callers treat as no value.
std::optional<std::string> textOf(const platform::Value& v) {
    if (v.isString()) return v.stringRef();
    if (v.isNumber()) return v.description();
    return std::nullopt;
}
}  // namespace

ORVOTemplateResolver::ORVOTemplateResolver(platform::ManagedObjectContextPtr mainMOC,
                                           std::shared_ptr<ORVOVantorUserStore> vantorUserStore)
    : mainMOC_(std::move(mainMOC)), vantorUserStore_(std::move(vantorUserStore)) {}

void ORVOTemplateResolver::setupSharedResolverWithMainMOC(platform::ManagedObjectContextPtr mainMOC,
                                                          std::shared_ptr<ORVOVantorUserStore> vantorUserStore) {
    platform::MutexLock guard(gSharedMutex);
    // The first set-up wins; the arguments of a later one are dropped.
    if (gShared) return;
    gShared = std::make_shared<ORVOTemplateResolver>(std::move(mainMOC), std::move(vantorUserStore));
}

std::shared_ptr<ORVOTemplateResolver> ORVOTemplateResolver::sharedResolver() {
    platform::MutexLock guard(gSharedMutex);
    if (!gShared) WDXLogError("Trying to access sharedResolver before creating it");
    // Returns a shared owner, so a caller's resolver outlives a reset().
    return gShared;
}

void ORVOTemplateResolver::reset() {
    platform::MutexLock guard(gSharedMutex);
    gShared.reset();
}

std::string ORVOTemplateResolver::templateGroupFromTemplateID(const std::string& templateID) {
    // Without an underscore, find gives npos and the whole text is kept.
    return templateID.substr(0, templateID.find('_'));
}

std::string ORVOTemplateResolver::getUIVIEWTemplateID(const std::string& templateGroup) {
    std::string language = "EN";
    std::optional<std::string> answer;
    if (auto d = delegate()) answer = d->templateResolverDidRequestCurrentAppLanguage(*this);
    if (answer)
        language = *answer;
    else
        WDXLogInfo("Failed to fetch current app language from delegate. Using default template language");
    // The lambda takes unsigned char because toupper is undefined for negative char values.
    std::transform(language.begin(), language.end(), language.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return templateGroup + "_" + language + "_UIVIEW";
}

std::string ORVOTemplateResolver::baseTemplateIDFromTemplateGroup(const std::string& templateGroup) {
    // Cutting at the first underscore lets a full ID serve as a group: "news_EN_UIVIEW" becomes
    // "news_FR_UIVIEW" when the language is "fr".
    return getUIVIEWTemplateID(templateGroupFromTemplateID(templateGroup));
}

std::optional<std::string> ORVOTemplateResolver::getFieldData(const std::string& fieldName) {
    if (fieldName.empty()) return std::nullopt;
    std::optional<platform::Value> mappings;
    if (auto d = delegate()) mappings = d->templateResolverDidRequestCurrentFieldOrderMappings(*this);
    if (!mappings) {
        WDXLogError("Failed to fetch fieldOrderMappings from delegate");
        return std::nullopt;
    }
    return textOf((*mappings)[fieldName]);
}

ORVOVizletTemplateWrapperPtr ORVOTemplateResolver::templateWrapperForTemplateID(const std::string& templateID) {
    if (!vantorUserStore_) return nullptr;
    return templateWrapperWithTemplateID(mainMOC_, templateID, *vantorUserStore_);
}

std::optional<std::string> ORVOTemplateResolver::templateIDFromTemplateGroup(
    const std::optional<std::string>& templateGroup) {
    if (!templateGroup || templateGroup->empty()) return std::nullopt;
    const std::string baseID = baseTemplateIDFromTemplateGroup(*templateGroup);
    // The overload derives the base ID again, so the delegate is asked for the language twice.
    return templateIDFromTemplateGroup(templateGroup, templateWrapperForTemplateID(baseID));
}

std::optional<std::string> ORVOTemplateResolver::templateIDFromTemplateGroup(
    const std::optional<std::string>& templateGroup, const ORVOVizletTemplateWrapperPtr& templateWrapper) {
    if (!templateGroup || templateGroup->empty()) return std::nullopt;
    const std::string baseID = baseTemplateIDFromTemplateGroup(*templateGroup);
    if (!templateWrapper) return baseID;
    std::string key;
    bool first = true;
    if (templateWrapper->fieldOrdering) {
        for (const auto& field : *templateWrapper->fieldOrdering) {
            auto value = getFieldData(field);
            // A field without a value leaves no gap: "a", none, "b" gives "a_b".
            if (!value) continue;
            // Tests a flag, not key.empty(), so an empty first value still counts: "" then "b"
            // gives "_b".
            if (!first) key += "_";
            key += *value;
            first = false;
        }
    }
    std::optional<std::string> suffix;
    if (templateWrapper->mappings) {
        // With no field values the key is "", and it is still looked up.
        suffix = textOf(templateWrapper->mappings->get(key));
        if (!suffix) {
            auto any = textOf(templateWrapper->mappings->get("*"));
            // A "*" entry of "default" means the plain base ID; an exact match is appended
            // whatever its text.
            if (any && *any != "default") suffix = any;
        }
    }
    // For base "news_EN_UIVIEW", values "a" and "2" and a mapping from "a_2" to "wide", the result
    // is "news_EN_UIVIEW_wide".
    return suffix ? baseID + "_" + *suffix : baseID;
}

// Null once the delegate is gone, so callers check it before each request.
std::shared_ptr<ORVOTemplateResolverDelegate> ORVOTemplateResolver::delegate() const { return delegate_.get().lock(); }

void ORVOTemplateResolver::setDelegate(std::weak_ptr<ORVOTemplateResolverDelegate> delegate) {
    delegate_.set(std::move(delegate));
}
