/*
 * Wraps a colour in an object so that a platform::Value can carry it, and unwraps it again.
 * Equality and hash both rest on the wrapped colour, not on the identity of the object, and a
 * missing colour travels as an empty Value.
 */
#include "ui/theme/ORVOColorObject.h"

#include <functional>

#include "platform/core/Format.h"

// The pointer form of the cast yields null for an object of another class, which makes the
// comparison false instead of throwing.
bool ORVOColorObject::isEqual(const platform::Object& other) const {
    auto* o = dynamic_cast<const ORVOColorObject*>(&other);
    return o && o->color_ == color_;
}

// Equal colours must hash alike, so this has to stay in step with isEqual. Four components are
// packed into 32 bits, so unequal colours may share a hash; isEqual tells them apart.
std::size_t ORVOColorObject::hash() const { return std::hash<std::uint32_t>{}(color_.argb32()); }

// Prints the components on their 0...1 scale, not as bytes: opaque white reads "RGBA 1 1 1 1".
std::string ORVOColorObject::description() const {
    return platform::format("RGBA %g %g %g %g", color_.red, color_.green, color_.blue, color_.alpha);
}

platform::Value orvo_valueWithColor(const platform::ui::Color& color) {
    return platform::Value(std::make_shared<ORVOColorObject>(color));
}

// Lets the optional result of a themed colour be passed straight in; without a colour no
// ORVOColorObject is made.
platform::Value orvo_valueWithColor(const std::optional<platform::ui::Color>& color) {
    return color ? orvo_valueWithColor(*color) : platform::Value();
}

// The colour is copied out, so the result stays valid after the Value is gone.
std::optional<platform::ui::Color> orvo_colorFromValue(const platform::Value& value) {
    auto object = value.objectAs<ORVOColorObject>();
    if (!object) return std::nullopt;
    return object->color();
}
