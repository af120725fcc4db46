// ORVOAnalyticsManager: the analytics relay, the one place where the
// framework hands usage events to the analytics sink. It cuts event names,
// parameter names and string values to the sink's limits, merges the default
// parameters into every event (a default wins over an event's own value of
// the same name), and turns every "ORVOAnalyticsNotification" into an event
// while it lives. It owns that observation, which ends with the relay.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "CardServicesExport.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/core/Value.h"
#include "platform/device/AnalyticsSink.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/ObservationToken.h"

CARDSERVICES_API_BEGIN

// Limits in UTF-16 code units; the host may change them before logging.
extern std::atomic<std::int64_t> AnalyticsEventNameMaxLength;   // 40
extern std::atomic<std::int64_t> AnalyticsParamNameMaxLength;   // 40
extern std::atomic<std::int64_t> AnalyticsParamValueMaxLength;  // 100

// The notification through which components without a relay report an
// event (no sender), and its two user-info keys.
extern const char* const ORVOAnalyticsNotification;  // "ORVOAnalyticsNotification"
extern const char* const ORVOAnalyticsEventName;     // "ORVOAnalyticsNotificationEventName" (text)
extern const char* const ORVOAnalyticsEventParams;   // "ORVOAnalyticsNotificationEventParams" (dictionary)

class ORVOAnalyticsManager {
public:
    // Configures the sink with the options in the main bundle's resource
    // "<configFileName>.plist" (an empty dictionary when there is none or it
    // is unreadable), then observes "ORVOAnalyticsNotification" on the queue
    // current now (or the posting thread). Without a sink, the shared one;
    // without a centre, the default one.
    explicit ORVOAnalyticsManager(const std::string& configFileName,
                                  std::shared_ptr<platform::AnalyticsSink> sink = nullptr,
                                  platform::NotificationCenter* center = nullptr);
    ~ORVOAnalyticsManager();
    ORVOAnalyticsManager(const ORVOAnalyticsManager&) = delete;
    ORVOAnalyticsManager& operator=(const ORVOAnalyticsManager&) = delete;

    // Sends one event: the name cut to AnalyticsEventNameMaxLength, the
    // parameters merged with the defaults, each name cut to
    // AnalyticsParamNameMaxLength and each text value to
    // AnalyticsParamValueMaxLength (other values unchanged); when two names
    // become equal after cutting, the later entry wins. A cut never splits a
    // surrogate pair: a pair that does not fit whole is left out.
    void logEventWithName(const std::string& name, const platform::Dictionary& params);
    // The same with no parameters of its own (the defaults still go out).
    void logEventWithName(const std::string& name);
    // Merges the dictionary into the defaults; its values replace old ones.
    void addDefaultParams(const platform::Dictionary& params);
    // Sets the sink's user property, unchanged and uncut.
    void setUserPropertyForKey(const std::string& key, const std::string& value);

    platform::Dictionary defaultParams() const;
    void setDefaultParams(platform::Dictionary params);

    const std::shared_ptr<platform::AnalyticsSink>& sink() const { return sink_; }

    // The first `limit` UTF-16 code units of the UTF-8 text (all of it when
    // shorter), without splitting a surrogate pair.
    static std::string limitLength(const std::string& text, std::int64_t limit);

private:
    void logEventFromNotification(const platform::Notification& notification);

    std::shared_ptr<platform::AnalyticsSink> sink_;
    platform::Synchronized<platform::Dictionary> defaultParams_;
    platform::ObservationToken observation_;  // last: ended first on destruction
};

CARDSERVICES_API_END
