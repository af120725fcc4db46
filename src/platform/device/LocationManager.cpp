/*
 * Passes position fixes, authorization changes and errors from a provider to the delegates of its
 * managers. A provider keeps weak references to the managers registered with it and broadcasts to
 * those still alive; each manager applies its own state and distance filter, then calls its
 * delegate on the queue that was current when the manager was made. The manager's mutex guards the
 * updating flag and the last delivered fix, and it is released before a delegate is called.
 */
#include "platform/device/LocationManager.h"

#include <algorithm>

#include "platform/core/ThreadAnnotations.h"
#include "platform/device/SimulatedLocationProvider.h"

namespace platform {

namespace {

// Replacing the provider here affects the static queries and managers made afterwards. Existing
// managers keep the provider they were built with.
platform::Synchronized<std::shared_ptr<LocationProvider>>& sharedProviderSlot() {
    static platform::Synchronized<std::shared_ptr<LocationProvider>> provider{
        std::make_shared<SimulatedLocationProvider>()};
    return provider;
}

bool isAuthorized(AuthorizationStatus status) {
    return status == AuthorizationStatus::AuthorizedAlways || status == AuthorizationStatus::AuthorizedWhenInUse;
}

}  // namespace

void LocationProvider::addManager(const std::shared_ptr<LocationManager>& manager) {
    platform::MutexLock lock(mutex_);
    // Expired entries are removed on each registration, so the list does not grow with managers
    // that are long gone.
    std::erase_if(managers_, [](const std::weak_ptr<LocationManager>& m) { return m.expired(); });
    managers_.push_back(manager);
}

// Returns strong references collected under the lock, so the broadcasts run without it. The
// managers stay alive during the broadcast, and a delegate may create a new manager, which takes
// this same mutex.
std::vector<std::shared_ptr<LocationManager>> LocationProvider::liveManagers() {
    platform::MutexLock lock(mutex_);
    std::vector<std::shared_ptr<LocationManager>> live;
    for (const auto& weak : managers_) {
        if (auto m = weak.lock()) live.push_back(std::move(m));
    }
    return live;
}

void LocationProvider::broadcastLocations(const std::vector<LocationPtr>& locations) {
    for (const auto& m : liveManagers()) m->providerDidUpdateLocations(locations);
}

void LocationProvider::broadcastAuthorizationStatus(AuthorizationStatus status) {
    for (const auto& m : liveManagers()) m->providerDidChangeAuthorization(status);
}

void LocationProvider::broadcastError(const ErrorPtr& error) {
    for (const auto& m : liveManagers()) m->providerDidFail(error);
}

// A null provider selects the shared one. Registration needs an existing shared_ptr to the
// manager, so it follows construction and cannot move into the constructor.
std::shared_ptr<LocationManager> LocationManager::make(std::shared_ptr<LocationProvider> provider) {
    std::shared_ptr<LocationManager> manager(new LocationManager(provider ? std::move(provider) : sharedProvider()));
    manager->provider_->addManager(manager);
    return manager;
}

LocationManager::LocationManager(std::shared_ptr<LocationProvider> provider)
    : provider_(std::move(provider)), deliveryQueue_(Queue::current()) {}

std::shared_ptr<LocationProvider> LocationManager::sharedProvider() { return sharedProviderSlot().get(); }

void LocationManager::setSharedProvider(std::shared_ptr<LocationProvider> provider) {
    // Null installs a fresh simulated provider, so the slot never holds null and the static
    // queries can use it unchecked.
    if (!provider) provider = std::make_shared<SimulatedLocationProvider>();
    sharedProviderSlot().set(std::move(provider));
}

AuthorizationStatus LocationManager::authorizationStatus() { return sharedProvider()->authorizationStatus(); }

bool LocationManager::locationServicesEnabled() { return sharedProvider()->locationServicesEnabled(); }

// The delegate is held weakly, so this returns null once its owner has let it go.
std::shared_ptr<LocationManagerDelegate> LocationManager::delegate() const { return delegate_.get().lock(); }

void LocationManager::setDelegate(std::weak_ptr<LocationManagerDelegate> delegate) {
    delegate_.set(std::move(delegate));
}

double LocationManager::desiredAccuracy() const { return desiredAccuracy_.get(); }

void LocationManager::setDesiredAccuracy(double metres) { desiredAccuracy_.set(metres); }

double LocationManager::distanceFilter() const { return distanceFilter_.get(); }

void LocationManager::setDistanceFilter(double metres) { distanceFilter_.set(metres); }

void LocationManager::requestWhenInUseAuthorization() { provider_->requestWhenInUseAuthorization(); }

// Asks the provider each time, so withdrawn permission stops fixes without a call to
// stopUpdatingLocation().
bool LocationManager::updatesAllowed() const {
    return provider_->locationServicesEnabled() && isAuthorized(provider_->authorizationStatus());
}

void LocationManager::startUpdatingLocation() {
    {
        // The scope ends the lock before deliver(), which may call the delegate at once; a
        // delegate that answers with stopUpdatingLocation() takes the same mutex.
        platform::MutexLock lock(mutex_);
        updating_ = true;
    }
    const AuthorizationStatus status = provider_->authorizationStatus();
    // Not asked yet: updates wait for the answer. Refused: say so.
    if (status != AuthorizationStatus::NotDetermined && !updatesAllowed()) {
        // The updating flag stays true after a refusal, so fixes pass without another start once
        // permission is granted.
        ErrorPtr error = Error::make(kLocationErrorDomain, kLocationErrorDenied);
        deliver([error](LocationManager& m, LocationManagerDelegate& d) { d.locationManager(m, error); });
    }
}

void LocationManager::stopUpdatingLocation() {
    platform::MutexLock lock(mutex_);
    updating_ = false;
    // Forgetting the last fix lets the first one after a restart through, however small the
    // distance.
    lastDelivered_.reset();
}

bool LocationManager::isUpdatingLocation() const {
    platform::MutexLock lock(mutex_);
    return updating_;
}

void LocationManager::providerDidUpdateLocations(const std::vector<LocationPtr>& locations) {
    if (!updatesAllowed()) return;
    std::vector<LocationPtr> passed;
    const double filter = distanceFilter();
    {
        platform::MutexLock lock(mutex_);
        if (!updating_) return;
        for (const LocationPtr& l : locations) {
            if (!l) continue;
            // Distance is measured from the last fix delivered, not the last received. With a
            // filter of 10 and fixes at 0, 6 and 12 metres along a line, the first passes, the
            // second is dropped and the third passes.
            if (filter > 0 && lastDelivered_) {
                const double d = l->distanceFromLocation(*lastDelivered_);
                // Written as a negation so that a NaN distance, which an invalid coordinate
                // produces, also drops the fix.
                if (!(d >= filter)) continue;
            }
            // Updated inside the loop, so fixes of one batch are filtered against each other too.
            lastDelivered_ = l;
            passed.push_back(l);
        }
    }
    if (passed.empty()) return;
    deliver([passed](LocationManager& m, LocationManagerDelegate& d) { d.locationManager(m, passed); });
}

// Sent whether or not updates are running, unlike fixes and errors.
void LocationManager::providerDidChangeAuthorization(AuthorizationStatus status) {
    deliver([status](LocationManager& m, LocationManagerDelegate& d) { d.locationManager(m, status); });
}

void LocationManager::providerDidFail(const ErrorPtr& error) {
    if (!isUpdatingLocation()) return;
    deliver([error](LocationManager& m, LocationManagerDelegate& d) { d.locationManager(m, error); });
}

// Call this without holding the mutex, since the callback may run before it returns. The manager
// is captured weakly and the delegate looked up only when the callback runs, so a queued call is
// dropped if either has gone and otherwise reaches the delegate set at that time.
void LocationManager::deliver(std::function<void(LocationManager&, LocationManagerDelegate&)> callback) {
    std::weak_ptr<LocationManager> weak = weak_from_this();
    auto run = [weak, callback = std::move(callback)] {
        auto self = weak.lock();
        if (!self) return;
        if (auto delegate = self->delegate()) callback(*self, *delegate);
    };
    // Without a queue, or when already on it, the delegate is called directly; otherwise the call
    // is queued and this returns without waiting.
    if (deliveryQueue_ && !deliveryQueue_->isCurrent()) {
        deliveryQueue_->async(std::move(run));
    } else {
        run();
    }
}

}  // namespace platform
