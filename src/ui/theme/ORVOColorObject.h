// A colour as a value object, so that colours travel in platform::Value (the
// results of the colour transformers, colours kept in models and
// dictionaries).
#pragma once

#include <optional>

#include "CardServicesExport.h"
#include "platform/core/Value.h"
#include "platform/ui/Color.h"

CARDSERVICES_API_BEGIN

class ORVOColorObject final : public platform::Object {
public:
    explicit ORVOColorObject(const platform::ui::Color& color) : color_(color) {}
    const platform::ui::Color& color() const { return color_; }

    std::string className() const override { return "ORVOColorObject"; }
    bool isEqual(const platform::Object& other) const override;
    std::size_t hash() const override;
    std::string description() const override;

private:
    platform::ui::Color color_;
};

// The colour in a Value, and back (nothing when the Value holds no colour).
platform::Value orvo_valueWithColor(const platform::ui::Color& color);
platform::Value orvo_valueWithColor(const std::optional<platform::ui::Color>& color);
std::optional<platform::ui::Color> orvo_colorFromValue(const platform::Value& value);

CARDSERVICES_API_END
