// AnalyticsSink: where analytics events end up, the stand-in for the
// analytics SDK: configured once with an options dictionary, then logging
// events (a name and a parameter dictionary) and user properties.
//
// The framework talks to the shared sink; the host may set its own. The
// default sink, JsonLinesAnalyticsSink, appends one JSON object per line to a
// file the host names:
//   {"type":"event","name":...,"parameters":{...},"timestamp":<ms since 1970>}
//   {"type":"userProperty","name":...,"value":...,"timestamp":...}
// Parameter values that JSON cannot hold are written as text (dates in ISO
// 8601, data in base64, URLs as their text). The options given to configure
// are kept in memory and never written (they may hold keys).
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/Value.h"

CARDSERVICES_API_BEGIN

namespace platform {

class AnalyticsSink {
public:
    virtual ~AnalyticsSink() = default;

    virtual void configure(const Dictionary& options) = 0;
    virtual void logEvent(const std::string& name, const Dictionary& parameters) = 0;
    // nullopt clears the property.
    virtual void setUserProperty(const std::optional<std::string>& value, const std::string& name) = 0;

    // The sink the framework reports to: the one the host set, else a sink
    // that drops everything (until the host names a file or sets one).
    static std::shared_ptr<AnalyticsSink> shared();
    static void setShared(std::shared_ptr<AnalyticsSink> sink);
};

// Appends events as JSON lines to a file (created with mode 0600). Thread-safe;
// each line is written with one append.
class JsonLinesAnalyticsSink : public AnalyticsSink {
public:
    explicit JsonLinesAnalyticsSink(std::filesystem::path file);

    void configure(const Dictionary& options) override;
    void logEvent(const std::string& name, const Dictionary& parameters) override;
    void setUserProperty(const std::optional<std::string>& value, const std::string& name) override;

    const std::filesystem::path& path() const { return path_; }
    bool isConfigured() const;
    // The last write failure, if any.
    ErrorPtr lastError() const;

private:
    void append(Dictionary line);

    std::filesystem::path path_;
    mutable platform::Mutex mutex_;
    Dictionary options_ CS_GUARDED_BY(mutex_);
    bool configured_ CS_GUARDED_BY(mutex_) = false;
    ErrorPtr lastError_ CS_GUARDED_BY(mutex_);
};

}  // namespace platform

CARDSERVICES_API_END
