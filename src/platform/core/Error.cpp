/*
 * Builds errors that carry just a description, and compares, hashes and prints them. The printed
 * form takes its quoted text from localizedDescription(), so the two agree in wording.
 */
#include "platform/core/Error.h"

namespace platform {

std::shared_ptr<Error> Error::withDescription(std::string domain, long code, std::string description) {
    Dictionary info;
    info.set(kLocalizedDescriptionKey, Value(std::move(description)));
    return make(std::move(domain), code, Value(std::move(info)));
}

std::string Error::localizedDescription() const {
    // A value under the key that is not a string counts as missing and leads to the generic
    // sentence.
    if (auto* s = userInfo_[kLocalizedDescriptionKey].asString()) return *s;
    return "The operation couldn\xE2\x80\x99t be completed. (" + domain_ + " error " + std::to_string(code_) + ".)";
}

bool Error::isEqual(const Object& other) const {
    auto* e = dynamic_cast<const Error*>(&other);
    return e && e->domain_ == domain_ && e->code_ == code_ && e->userInfo_ == userInfo_;
}

// User info stays out of the hash; equal errors still hash alike, because isEqual() demands equal
// domain and code.
std::size_t Error::hash() const { return std::hash<std::string>{}(domain_) ^ static_cast<std::size_t>(code_); }

std::string Error::description() const {
    std::string out =
        "Error Domain=" + domain_ + " Code=" + std::to_string(code_) + " \"" + localizedDescription() + "\"";
    if (userInfo_.isDictionary() && userInfo_.count() > 0) out += " UserInfo=" + userInfo_.description();
    return out;
}

}  // namespace platform
