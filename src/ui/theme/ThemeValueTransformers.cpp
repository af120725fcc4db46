/*
 * Turns colour text from model data into colours, and back where that is possible, through
 * transformers registered under fixed names. The two plain ones share a factory and differ only in
 * their alpha denominator. The themed one resolves its text against the theme in force at the
 * moment of each conversion. Registration has to run before a lookup by name can find them.
 */
#include "ui/theme/ThemeValueTransformers.h"

#include "ui/theme/ColorAdditions.h"
#include "ui/theme/ORVOColorObject.h"
#include "ui/theme/ORVOThemeConfigManager.h"

const char* const ORVOThemeHexColorCodeTransformerName = "ORVOThemeHexColorCodeTransformerName";
const char* const ORVOOldHexColorCodeTransformerName = "ORVOOldHexColorCodeTransformerName";
const char* const ORVONewHexColorCodeTransformerName = "ORVONewHexColorCodeTransformerName";

namespace {

using platform::Value;

// The closure holds no theme and asks the shared manager on each conversion, so it can be
// registered before the manager is set up and it follows a later theme switch. Until set-up a
// string gives nil without an error.
ValueTransformerPtr makeThemeTransformer() {
    return ValueTransformer::make(
        [](const Value& value, bool* success, platform::ErrorPtr* error) -> Value {
            if (!value.hasValue()) return Value();
            if (!value.isString()) return ValueTransformer::orvo_handleInvalidValue(value, success, error);
            auto manager = ORVOThemeConfigManager::sharedManager();
            if (!manager) return Value();
            auto theme = manager->currentThemeConfig();
            if (!theme) return Value();
            return orvo_valueWithColor(theme->getColorFromPattern(value.stringRef()));
        },
        // The reverse direction exists but writes nothing.
        [](const Value&, bool*, platform::ErrorPtr*) -> Value { return Value(); });
}

}  // namespace

// Both directions capture the same denominator, so alpha is written and read on one scale. With
// 100, an alpha byte of 0x64 is fully opaque; with 255, the same byte gives about 0.39.
ValueTransformerPtr colorCodeTransformerWithAlphaDenominator(int alphaDenominator) {
    return ValueTransformer::make(
        [alphaDenominator](const Value& value, bool* success, platform::ErrorPtr* error) -> Value {
            if (!value.hasValue()) return Value();
            if (!value.isString()) return ValueTransformer::orvo_handleInvalidValue(value, success, error);
            return orvo_valueWithColor(colorFromHexString(value.stringRef(), alphaDenominator));
        },
        [alphaDenominator](const Value& value, bool* success, platform::ErrorPtr* error) -> Value {
            if (!value.hasValue()) return Value();
            auto color = orvo_colorFromValue(value);
            if (!color) return ValueTransformer::orvo_handleInvalidValue(value, success, error);
            return Value(hexStringFromColor(*color, alphaDenominator));
        });
}

void ui::detail::registerValueTransformers() {
    ValueTransformer::setValueTransformer(makeThemeTransformer(), ORVOThemeHexColorCodeTransformerName);
    ValueTransformer::setValueTransformer(colorCodeTransformerWithAlphaDenominator(100),
                                          ORVOOldHexColorCodeTransformerName);
    ValueTransformer::setValueTransformer(colorCodeTransformerWithAlphaDenominator(255),
                                          ORVONewHexColorCodeTransformerName);
}

void orvo_registerUIValueTransformers() {
    // The lookup that follows discards its result; it is there to make the listed registrar run
    // now.
    orvo::detail::addValueTransformerRegistrar(&ui::detail::registerValueTransformers);
    (void)ValueTransformer::valueTransformerForName(ORVOOldHexColorCodeTransformerName);
}
