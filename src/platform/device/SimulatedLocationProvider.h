// SimulatedLocationProvider: a location source that the host or a test
// drives: it sets the authorisation status and the device switch, scripts the
// answer to the permission request, and delivers fixes (one by one from a
// script, or as given) and failures to the managers that listen.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/device/LocationManager.h"

CARDSERVICES_API_BEGIN

namespace platform {

class SimulatedLocationProvider : public LocationProvider {
public:
    // Not determined, with the device switch on and no answer scripted.
    SimulatedLocationProvider() = default;

    AuthorizationStatus authorizationStatus() const override;
    bool locationServicesEnabled() const override;
    // Counts the request; while the status is not determined and an answer is
    // scripted, the status becomes that answer (and managers hear of it).
    void requestWhenInUseAuthorization() override;

    // Changes the status; managers hear of every change.
    void setAuthorizationStatus(AuthorizationStatus status);
    void setLocationServicesEnabled(bool enabled);
    // The answer the simulated user gives to the permission request (none:
    // the request stays unanswered).
    void setPermissionAnswer(std::optional<AuthorizationStatus> answer);
    std::size_t whenInUseRequestCount() const;

    // Hands the fixes (oldest first) to every manager that is updating and
    // allowed to.
    void deliverLocations(const std::vector<LocationPtr>& locations);
    // Reports the failure to every manager that is updating.
    void deliverError(const ErrorPtr& error);

    // A script of fixes played one at a time.
    void setScript(std::vector<LocationPtr> fixes);
    // Delivers the next scripted fix; false when the script is done.
    bool deliverNextScriptedLocation();
    std::size_t remainingScriptedLocations() const;

private:
    mutable platform::Mutex mutex_;
    AuthorizationStatus status_ CS_GUARDED_BY(mutex_) = AuthorizationStatus::NotDetermined;
    Synchronized<bool> servicesEnabled_{true};
    std::optional<AuthorizationStatus> answer_ CS_GUARDED_BY(mutex_);
    std::size_t requests_ CS_GUARDED_BY(mutex_) = 0;
    std::deque<LocationPtr> script_ CS_GUARDED_BY(mutex_);
};

}  // namespace platform

CARDSERVICES_API_END
