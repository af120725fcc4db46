/*
 * Builds action records and defines how JSON fields map onto actions, their transitions, the
 * screens they present and the API calls they run. The mappings nest: an action can hold API
 * actions, and their success and failure lists hold actions again, so one document can describe a
 * chain of follow-up work. Shared fields are listed once, in a base record or in the screen
 * property macro, and derived records add their own. The static factories build the same records
 * in code without JSON, and the URL queries classify an action from its stored URL alone.
 */
#include "vizlets/data/ORVOVizletAction.h"

#include "foundation/NamedValueTransformers.h"
#include "foundation/ORVOJSONAdapter.h"
#include "foundation/URLAdditions.h"
#include "platform/core/URL.h"
#include "vizlets/data/ORVOVizletElementData.h"
#include "vizlets/data/detail/VizletMapping.h"

using vizlets::detail::enumProperty;
using vizlets::detail::multiKeyProperty;

namespace {
// Read in both directions: the mapping below turns text into a number with it, and
// actionStringForType turns a number back into text. The numbers must stay equal to those of
// ORVOVizletActionType, because the factories set the enum values directly. The enum's None, 0,
// has no entry and so no text.
const vizlets::detail::EnumTable kActionTypes = {
    {"tap", 1}, {"inlineLinkTap", 2}, {"callback", 3}, {"swipe", 4}, {"youtube", 5}};
}

// The numbers repeat ORVOVizletTransitionType, so "inline" is stored as 1 and "fullScreen" as 2.
// Change the enum and this table together, since generateInlineTransitionActionToState uses the
// enum while JSON goes through the table.
ORVO_MODEL_PROPERTIES(ORVOVizletActionTransition, property("toState", &ORVOVizletActionTransition::toState),
                      enumProperty("type", &ORVOVizletActionTransition::type, {{"inline", 1}, {"fullScreen", 2}}, 0))

ORVO_MODEL_PROPERTIES(
    ORVOVizletAction, enumProperty("type", &ORVOVizletAction::type, kActionTypes, 0),
    property("URL", &ORVOVizletAction::URL).key("url").transformer(ORVOURLJSONTransformerName),
    property("transition", &ORVOVizletAction::transition).transformer(orvo_nestedModel<ORVOVizletActionTransition>()),
    property("requiresAuth", &ORVOVizletAction::requiresAuth).transformer(ORVOBooleanValueTransformerName),
    property("injectJSPlugins", &ORVOVizletAction::injectJSPlugins).transformer(ORVOBooleanValueTransformerName),
    property("analytics", &ORVOVizletAction::analytics),
    property("eventName", &ORVOVizletAction::eventName).transformer(ORVOStringValueTransformerName),
    property("eventAttributes", &ORVOVizletAction::eventAttributes),
    property("api", &ORVOVizletAction::api).transformer(orvo_arrayOfModels<ORVOAPIAction>()),
    property("loader", &ORVOVizletAction::loader).transformer(orvo_nestedModel<ORVOVizletElementData>()),
    property("screen", &ORVOVizletAction::screen).transformer(orvo_nestedModel<ORVOVizletScreen>()),
    property("videoID", &ORVOVizletAction::videoID).unmapped(),
    property("dataAPIs", &ORVOVizletAction::dataAPIs)
        .key("dataApis")
        .transformer(orvo_arrayOfModels<ORVODataAPIAction>()),
    property("js", &ORVOVizletAction::js).transformer(ORVOStringValueTransformerName))

std::shared_ptr<ORVOVizletAction> ORVOVizletAction::initWithURL(platform::Url url) {
    // A fresh record has type 0, both flags false and the other fields empty, so each factory
    // needs to set only what its kind of action carries.
    auto a = std::make_shared<ORVOVizletAction>();
    a->type = ORVOVizletActionTypeTap;
    a->URL = std::move(url);
    return a;
}

// The mapping declares videoID as unmapped, so the ID has to be put on the record in code, as
// here, and does not come from a JSON field of its own.
std::shared_ptr<ORVOVizletAction> ORVOVizletAction::initWithVideoID(std::string videoID) {
    auto a = std::make_shared<ORVOVizletAction>();
    a->type = ORVOVizletActionTypeYoutube;
    a->videoID = std::move(videoID);
    return a;
}

std::shared_ptr<ORVOVizletAction> ORVOVizletAction::initWithTransition(
    std::shared_ptr<ORVOVizletActionTransition> transition) {
    auto a = std::make_shared<ORVOVizletAction>();
    // The type is deliberately left at 0: the action is recognised by its transition being set,
    // and actionStringForType returns nothing for it. The pointer is stored as given, so a null
    // transition yields an action without one.
    a->transition = std::move(transition);
    return a;
}

// Two records are made, and two different type fields are involved. For the state "expanded", the
// inner transition gets toState "expanded" and type 1 (inline), while the outer action keeps type
// 0.
std::shared_ptr<ORVOVizletAction> ORVOVizletAction::generateInlineTransitionActionToState(std::string state) {
    return initWithTransition(
        std::make_shared<ORVOVizletActionTransition>(std::move(state), ORVOVizletTransitionTypeInline));
}

std::optional<std::string> ORVOVizletAction::actionStringForType(std::uint64_t type) {
    // A linear scan is enough for five entries. The cast puts the table's number in the same
    // unsigned type as the argument before comparing. For 4 the loop stops at the fourth entry and
    // returns "swipe"; 0 and 6 match nothing and fall through.
    for (const auto& [text, number] : kActionTypes)
        if (static_cast<std::uint64_t>(number) == type) return text;
    // No match is reported as an empty optional, not as an empty string, so callers must check
    // before using the text.
    return std::nullopt;
}

// The order of the two tests matters: the optional must be known to hold a URL before it is
// dereferenced for the blank check.
bool ORVOVizletAction::containsNonEmptyURL() const { return URL && !orvo_isEmpty(*URL); }

bool ORVOVizletAction::isInternalAction() const {
    // This guard also makes the next line valid, since URL->text may be read only when URL holds a
    // value.
    if (!containsNonEmptyURL()) return false;
    auto parts = platform::parseURL(URL->text);
    // A text that does not parse gives no parts and counts as not internal; testing parts first
    // keeps the host from being read in that case. The comparison is exact, so a parsed host of
    // "internalvizletaction" or one with a subdomain in front does not match.
    return parts && parts->host == "internalVizletAction";
}

// The navigation numbers repeat ORVOVizletScreenNavigationType, where 0 has no text of its own.
// The animation style differs: its 0 can be written out as "none".
ORVO_MODEL_PROPERTIES(
    ORVOVizletScreenConfig,
    enumProperty("navigationType", &ORVOVizletScreenConfig::navigationType, {{"push", 1}, {"pop", 2}, {"popAll", 3}},
                 0),
    property("showBack", &ORVOVizletScreenConfig::showBack).transformer(ORVOBooleanValueTransformerName),
    property("showNavigationBar", &ORVOVizletScreenConfig::showNavigationBar)
        .transformer(ORVOBooleanValueTransformerName),
    property("backgroundOpacity", &ORVOVizletScreenConfig::backgroundOpacity)
        .transformer(ORVONumberValueTransformerName),
    enumProperty("presentationAnimationStyle", &ORVOVizletScreenConfig::presentationAnimationStyle,
                 {{"none", 0}, {"dimBackground", 1}}, 0))

#define ORVO_SCREEN_PROPERTIES(C)                                                                     \
    property("screenID", &C::screenID), property("flowID", &C::flowID), property("title", &C::title), \
        multiKeyProperty("templateID", &C::templateID, {"iosTemplateID", "templateID"},               \
                         ORVOStringValueTransformerName),                                             \
        multiKeyProperty("templateData", &C::templateData, {"templateData", "object"},                \
                         ORVODictionaryValueTransformerName),                                         \
        property("config", &C::config).transformer(orvo_nestedModel<ORVOVizletScreenConfig>()),       \
        enumProperty("templateAt", &C::templateAt, {{"client", 0}, {"server", 1}}, 0),                \
        property("source", &C::source).transformer(ORVOStringValueTransformerName),                   \
        property("reloadOnAppear", &C::reloadOnAppear).transformer(ORVOBooleanValueTransformerName)

ORVO_MODEL_PROPERTIES(ORVOVizletScreen, ORVO_SCREEN_PROPERTIES(ORVOVizletScreen))

ORVO_MODEL_PROPERTIES_DERIVED(ORVOGenericDrawerScreen, ORVOVizletScreen,
                              property("url", &ORVOGenericDrawerScreen::url).transformer(ORVOURLJSONTransformerName))

ORVO_MODEL_PROPERTIES(
    ORVOGenericDrawer,
    property("leftScreen", &ORVOGenericDrawer::leftScreen).transformer(orvo_nestedModel<ORVOGenericDrawerScreen>()),
    property("rightScreen", &ORVOGenericDrawer::rightScreen).transformer(orvo_nestedModel<ORVOGenericDrawerScreen>()),
    property("centerScreen", &ORVOGenericDrawer::centerScreen).transformer(orvo_nestedModel<ORVOGenericDrawerScreen>()))

ORVO_MODEL_PROPERTIES(
    ORVOBaseAPIAction,
    property("responseKey", &ORVOBaseAPIAction::responseKey).transformer(ORVOStringValueTransformerName),
    property("viewsToRefresh", &ORVOBaseAPIAction::viewsToRefresh),
    property("params", &ORVOBaseAPIAction::params).transformer(ORVODictionaryValueTransformerName),
    property("successActions", &ORVOBaseAPIAction::successActions)
        .key("success")
        .transformer(orvo_arrayOfModels<ORVOVizletAction>()),
    property("failureActions", &ORVOBaseAPIAction::failureActions)
        .key("failure")
        .transformer(orvo_arrayOfModels<ORVOVizletAction>()))

ORVO_MODEL_PROPERTIES_DERIVED(
    ORVOAPIAction, ORVOBaseAPIAction,
    enumProperty("channel", &ORVOAPIAction::channel, {{"door", 1}, {"quorlin", 2}}, 0),
    property("baseURL", &ORVOAPIAction::baseURL).key("baseUrl").transformer(ORVOURLJSONTransformerName),
    property("endPoint", &ORVOAPIAction::endPoint).transformer(ORVOStringValueTransformerName),
    property("version", &ORVOAPIAction::version).transformer(ORVOStringValueTransformerName),
    property("method", &ORVOAPIAction::method).transformer(ORVOStringValueTransformerName),
    property("headers", &ORVOAPIAction::headers),
    enumProperty("verb", &ORVOAPIAction::verb, {{"GET", 1}, {"POST", 2}}, 0),
    property("payload", &ORVOAPIAction::payload),
    property("requiresAuth", &ORVOAPIAction::requiresAuth).transformer(ORVOBooleanValueTransformerName),
    property("dedupableID", &ORVOAPIAction::dedupableID).key("dedupableId").transformer(ORVOStringValueTransformerName),
    property("nodeID", &ORVOAPIAction::nodeID).key("nodeId").transformer(ORVOStringValueTransformerName))

ORVO_MODEL_PROPERTIES_DERIVED(
    ORVODataAPIAction, ORVOBaseAPIAction,
    enumProperty("type", &ORVODataAPIAction::type, {{"get", 1}, {"clearCache", 2}}, 0),
    property("key", &ORVODataAPIAction::key).key("params.key").transformer(ORVOStringValueTransformerName))
