/*
 * Cuts a JID's parts out of its text on demand. For "ann@host/a/b" userID gives "ann", bareJID
 * "ann@host" and resourceID "b", because the bare part ends at the first slash and the resource
 * starts after the last.
 */
#include "security/ORVOJID.h"

#include <functional>

const char* const ORVOJIDJSONTransformer = "ORVOJIDJSONTransformer";

std::optional<std::string> ORVOJID::userID() const {
    if (!string_) {
        return std::nullopt;
    }
    return string_->substr(0, string_->find('@'));
}

std::optional<std::string> ORVOJID::bareJID() const {
    if (!string_) {
        return std::nullopt;
    }
    return string_->substr(0, string_->find('/'));
}

std::optional<std::string> ORVOJID::resourceID() const {
    if (!string_) {
        return std::nullopt;
    }
    auto slash = string_->rfind('/');
    // Without this test npos + 1 would wrap to 0 and return the whole text.
    if (slash == std::string::npos) {
        return std::nullopt;
    }
    return string_->substr(slash + 1);
}

std::shared_ptr<ORVOJID> ORVOJID::JIDWithResourceID(const std::string& resourceID) const {
    auto bare = bareJID();
    if (!bare) {
        return nullptr;
    }
    return make(*bare + "/" + resourceID);
}

bool ORVOJID::isEqual(const platform::Object& other) const {
    auto* jid = dynamic_cast<const ORVOJID*>(&other);
    return jid && jid->string_ == string_;
}

std::size_t ORVOJID::hash() const { return string_ ? std::hash<std::string>{}(*string_) : 0; }
