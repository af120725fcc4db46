// Pasteboard: the in-memory stand-in for the system's general pasteboard.
// It holds one item at a time, as representations keyed by type ("public.
// utf8-plain-text", "public.url", "public.png", ...); every write replaces the
// item and raises the change count. Thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

namespace platform {

class Pasteboard {
public:
    static constexpr const char* kTypeText = "public.utf8-plain-text";
    static constexpr const char* kTypeUrl = "public.url";
    static constexpr const char* kTypePng = "public.png";

    // The process-wide general pasteboard.
    static Pasteboard& general();

    std::optional<std::string> string() const;
    void setString(const std::string& text);
    std::optional<std::string> url() const;
    void setUrl(const std::string& url);
    std::optional<Bytes> image() const;  // PNG bytes
    void setImage(const Bytes& png);

    std::optional<Bytes> dataForType(const std::string& type) const;
    // Replaces the item with one representation.
    void setData(const Bytes& data, const std::string& type);
    // Replaces the item with several representations of the same content.
    void setItem(std::map<std::string, Bytes> representations);
    std::vector<std::string> types() const;
    bool hasStrings() const;

    // Empties the pasteboard (the change count rises).
    void clear();
    std::int64_t changeCount() const;

private:
    mutable platform::Mutex mutex_;
    std::map<std::string, Bytes> item_ CS_GUARDED_BY(mutex_);
    std::int64_t changeCount_ CS_GUARDED_BY(mutex_) = 0;
};

}  // namespace platform

CARDSERVICES_API_END
