// ORVOJID: a JID text, user "@" domain "/" resource, kept as given and never
// checked; its parts are cut from the text on every call. A JID without text
// has no parts. An immutable value, shareable between threads.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

// The name under which the JSON transformer between JID text and an
// ORVOJID is registered: "ORVOJIDJSONTransformer".
extern const char* const ORVOJIDJSONTransformer;

class ORVOJID : public platform::Object {
public:
    ORVOJID() = default;
    explicit ORVOJID(std::optional<std::string> string) : string_(std::move(string)) {}
    static std::shared_ptr<ORVOJID> make(std::optional<std::string> string) {
        return std::make_shared<ORVOJID>(std::move(string));
    }

    const std::optional<std::string>& string() const { return string_; }
    // The text before the first "@" (the whole text when it has none).
    std::optional<std::string> userID() const;
    // The text before the first "/" (the whole text when it has none).
    std::optional<std::string> bareJID() const;
    // The text after the last "/"; empty when the text has no "/".
    std::optional<std::string> resourceID() const;
    // A new JID of bareJID, "/" and the resource; null for a JID without text.
    std::shared_ptr<ORVOJID> JIDWithResourceID(const std::string& resourceID) const;

    std::string className() const override { return "ORVOJID"; }
    bool isEqual(const platform::Object& other) const override;
    std::size_t hash() const override;
    std::string description() const override { return string_.value_or("(null)"); }

private:
    std::optional<std::string> string_;
};

using ORVOJIDPtr = std::shared_ptr<ORVOJID>;

CARDSERVICES_API_END
