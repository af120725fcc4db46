// Error: a failure as a value, with a text domain, an integer code and a
// user-info dictionary, as callers of the framework receive it.
#pragma once

#include <memory>
#include <string>

#include "CardServicesExport.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

namespace platform {

// The user-info key whose text is the error's localized description.
inline constexpr const char* kLocalizedDescriptionKey = "NSLocalizedDescription";
// The user-info key under which an underlying error (as an Error object) is kept.
inline constexpr const char* kUnderlyingErrorKey = "NSUnderlyingError";

class Error : public Object {
public:
    Error() = default;
    Error(std::string domain, long code, Value userInfo = Value())
        : domain_(std::move(domain)), code_(code), userInfo_(std::move(userInfo)) {}

    static std::shared_ptr<Error> make(std::string domain, long code, Value userInfo = Value()) {
        return std::make_shared<Error>(std::move(domain), code, std::move(userInfo));
    }
    // An error whose user info holds only a localized description.
    static std::shared_ptr<Error> withDescription(std::string domain, long code, std::string description);

    const std::string& domain() const { return domain_; }
    long code() const { return code_; }
    // A dictionary, or nil.
    const Value& userInfo() const { return userInfo_; }

    // The user info's description when it has one, else a text naming the
    // domain and code, as the platform words it.
    std::string localizedDescription() const;

    std::string className() const override { return "NSError"; }
    bool isEqual(const Object& other) const override;
    std::size_t hash() const override;
    // "Error Domain=<domain> Code=<code> \"<description>\" UserInfo={...}"
    std::string description() const override;

private:
    std::string domain_;
    long code_ = 0;
    Value userInfo_;
};

using ErrorPtr = std::shared_ptr<Error>;

// Stores the error in the caller's out-argument when the caller gave one
// (the out-argument may be null).
inline void setError(ErrorPtr* out, ErrorPtr error) {
    if (out) *out = std::move(error);
}

}  // namespace platform

CARDSERVICES_API_END
