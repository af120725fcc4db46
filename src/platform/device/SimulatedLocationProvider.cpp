/*
 * Plays the part of the device's positioning from values set by the caller. Status, answer,
 * request count and script share mutex_. Each broadcast starts after that lock is released,
 * because a manager without a queue runs its delegate synchronously and the delegate may call back
 * into this provider.
 */
#include "platform/device/SimulatedLocationProvider.h"
#include "platform/core/ThreadAnnotations.h"

namespace platform {

AuthorizationStatus SimulatedLocationProvider::authorizationStatus() const {
    platform::MutexLock lock(mutex_);
    return status_;
}

bool SimulatedLocationProvider::locationServicesEnabled() const { return servicesEnabled_.get(); }

void SimulatedLocationProvider::requestWhenInUseAuthorization() {
    std::optional<AuthorizationStatus> answer;
    {
        platform::MutexLock lock(mutex_);
        ++requests_;
        // Only the first decision counts: with Denied scripted, one request moves the status from
        // NotDetermined to Denied, and a second one only raises the count to 2.
        if (status_ == AuthorizationStatus::NotDetermined) answer = answer_;
    }
    if (answer) setAuthorizationStatus(*answer);
}

void SimulatedLocationProvider::setAuthorizationStatus(AuthorizationStatus status) {
    {
        platform::MutexLock lock(mutex_);
        // Setting the same status again broadcasts nothing.
        if (status_ == status) return;
        status_ = status;
    }
    broadcastAuthorizationStatus(status);
}

// Unlike a status change, flipping the switch broadcasts nothing.
void SimulatedLocationProvider::setLocationServicesEnabled(bool enabled) { servicesEnabled_.set(enabled); }

void SimulatedLocationProvider::setPermissionAnswer(std::optional<AuthorizationStatus> answer) {
    platform::MutexLock lock(mutex_);
    answer_ = answer;
}

std::size_t SimulatedLocationProvider::whenInUseRequestCount() const {
    platform::MutexLock lock(mutex_);
    return requests_;
}

void SimulatedLocationProvider::deliverLocations(const std::vector<LocationPtr>& locations) {
    // Delegates are promised a list that is not empty.
    if (!locations.empty()) broadcastLocations(locations);
}

void SimulatedLocationProvider::deliverError(const ErrorPtr& error) {
    if (error) broadcastError(error);
}

void SimulatedLocationProvider::setScript(std::vector<LocationPtr> fixes) {
    platform::MutexLock lock(mutex_);
    // Replaces whatever was left of the previous script.
    script_.assign(fixes.begin(), fixes.end());
}

bool SimulatedLocationProvider::deliverNextScriptedLocation() {
    LocationPtr next;
    {
        platform::MutexLock lock(mutex_);
        if (script_.empty()) return false;
        // Taken off before delivery, so a synchronous callback already sees the reduced remaining
        // count.
        next = std::move(script_.front());
        script_.pop_front();
    }
    deliverLocations({next});
    return true;
}

std::size_t SimulatedLocationProvider::remainingScriptedLocations() const {
    platform::MutexLock lock(mutex_);
    return script_.size();
}

}  // namespace platform
