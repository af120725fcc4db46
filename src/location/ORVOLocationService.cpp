/*
 * Turns the device location manager's callbacks into a stored last fix and notifications on the
 * default centre. make attaches the service as delegate; after that a usable delivery is written
 * to the store before observers hear of it, and a permission change can start updates by itself.
 * The static permission questions ask the platform anew on each call, so they hold no cached
 * answer.
 */
#include "location/ORVOLocationService.h"

#include "foundation/WDXLog.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/dispatch/NotificationCenter.h"

const char* const ORVOAppDidReceiveLocationUpdate = "ORVOAppDidReceiveLocationUpdate";
const char* const ORVOAppLocationPermissionStatusDidChange = "ORVOAppLocationPermissionStatusDidChange";
const char* const ORVOLocationValueKey = "ORVOLocationValueKey";
const char* const ORVOLocationServiceErrorDomain = "ORVOLocationServiceErrorDomain";
const double ORVOMinimumDistanceAccuracy = 1000.0;

using platform::AuthorizationStatus;

std::shared_ptr<ORVOLocationService> ORVOLocationService::sharedLocationService() {
    static const std::shared_ptr<ORVOLocationService> shared = make(platform::UserDefaults::standardUserDefaults());
    return shared;
}

// The delegate is set here and not in the constructor, because a shared_ptr to the service exists
// only once construction is done. The constructor is private, so make_shared could not reach it.
std::shared_ptr<ORVOLocationService> ORVOLocationService::make(std::shared_ptr<platform::UserDefaults> userDefaults) {
    std::shared_ptr<ORVOLocationService> service(new ORVOLocationService(std::move(userDefaults)));
    service->locationManager_->setDelegate(service);
    return service;
}

ORVOLocationService::ORVOLocationService(std::shared_ptr<platform::UserDefaults> userDefaults)
    : locationManager_(platform::LocationManager::make()),
      locationStore_(std::make_shared<ORVOLocationStore>(std::move(userDefaults))) {
    locationManager_->setDesiredAccuracy(platform::kLocationAccuracyThreeKilometers);
    locationManager_->setDistanceFilter(ORVOMinimumDistanceAccuracy);
}

// Detaches the delegate so that the manager, which others may hold through locationManager(), has
// no link to a destroyed service.
ORVOLocationService::~ORVOLocationService() { locationManager_->setDelegate({}); }

ORVOLocationPermissionStatus ORVOLocationService::appLocationPermissionStatus() {
    switch (platform::LocationManager::authorizationStatus()) {
        case AuthorizationStatus::AuthorizedAlways:
        case AuthorizationStatus::AuthorizedWhenInUse:
            return ORVOLocationPermissionStatusAuthorized;
        case AuthorizationStatus::NotDetermined:
            return ORVOLocationPermissionStatusNotDetermined;
        // Restricted and any status not listed above count as denied, so an unknown state never
        // passes as authorised.
        default:
            return ORVOLocationPermissionStatusDenied;
    }
}

bool ORVOLocationService::isGlobalLocationSettingOn() { return platform::LocationManager::locationServicesEnabled(); }

bool ORVOLocationService::isLocationAccessible() {
    return isGlobalLocationSettingOn() && appLocationPermissionStatus() == ORVOLocationPermissionStatusAuthorized;
}

// False while the device-wide switch is off, whatever the app's own permission.
// isLocationAccessible is false then too, so the two are not opposites.
bool ORVOLocationService::isLocationPermissionDenied() {
    return isGlobalLocationSettingOn() && appLocationPermissionStatus() == ORVOLocationPermissionStatusDenied;
}

// Permission is checked before the device switch: with both missing, the code is
// ORVOLocationErrorPermissionNotGranted. The store is not consulted, so
// ORVOLocationErrorNoLocation is simply what remains when neither check fails.
platform::ErrorPtr ORVOLocationService::locationUnavailableError() {
    const ORVOLocationPermissionStatus status = appLocationPermissionStatus();
    long code = ORVOLocationErrorNoLocation;
    if (status != ORVOLocationPermissionStatusAuthorized) {
        code = ORVOLocationErrorPermissionNotGranted;
    } else if (!isGlobalLocationSettingOn()) {
        code = ORVOLocationErrorServicesOff;
    }
    return platform::Error::make(ORVOLocationServiceErrorDomain, code);
}

std::optional<std::string> ORVOLocationService::userCountryISOCodeAsPerLocation() const {
    return userCountryISOCode_.get();
}

void ORVOLocationService::setUserCountryISOCodeAsPerLocation(std::optional<std::string> code) {
    userCountryISOCode_.set(std::move(code));
}

// A repeated call goes through a full stop and start. Updates are requested without a look at the
// permission status; an authorised status reported later starts them again in the status callback.
void ORVOLocationService::startMonitoringLocation() {
    stopMonitoringLocation();
    locationManager_->requestWhenInUseAuthorization();
    locationManager_->startUpdatingLocation();
    WDXLogInfo("Started listening to location updates");
}

void ORVOLocationService::stopMonitoringLocation() {
    locationManager_->stopUpdatingLocation();
    WDXLogInfo("Stopped listening location updates");
}

platform::LocationPtr ORVOLocationService::lastKnownLocation() const { return locationStore_->lastKnownLocation(); }

void ORVOLocationService::locationManager(platform::LocationManager&,
                                          const std::vector<platform::LocationPtr>& locations) {
    // Positions are personal data: they go to the VERBOSE level only.
    platform::Array described;
    for (const auto& l : locations) described.push_back(platform::Value(l));
    WDXLogVerbose("Recieved location update with locations: %@", platform::Value(std::move(described)));
    // An empty delivery keeps the last known location.
    if (locations.empty() || !locations.back()) return;
    const platform::LocationPtr newest = locations.back();
    // Memory first, then user defaults, then the notification: an observer that reads
    // lastKnownLocation() finds the fix already there. A failed save is logged in the store and
    // does not hold back the notification.
    locationStore_->setLastKnownLocation(newest);
    locationStore_->save();
    platform::NotificationCenter::defaultCenter().post(ORVOAppDidReceiveLocationUpdate, this,
                                                       platform::Dictionary{{ORVOLocationValueKey, newest}});
}

void ORVOLocationService::locationManager(platform::LocationManager& manager, AuthorizationStatus status) {
    WDXLogInfo("Authorization status for location changed to %@", platform::Value(static_cast<int>(status)));
    const bool authorized =
        status == AuthorizationStatus::AuthorizedAlways || status == AuthorizationStatus::AuthorizedWhenInUse;
    if (platform::LocationManager::locationServicesEnabled() && authorized) {
        manager.startUpdatingLocation();
        WDXLogInfo("Authorization status for location Authorized");
    } else if (status == AuthorizationStatus::Denied) {
        WDXLogInfo("Authorization status for Location Denied");
    }
    // Posted for each status callback, also when nothing was started, and without user info, so
    // observers ask appLocationPermissionStatus() themselves.
    platform::NotificationCenter::defaultCenter().post(ORVOAppLocationPermissionStatusDidChange, this);
}

// A failure is only logged: the last known location stays and no notification goes out.
void ORVOLocationService::locationManager(platform::LocationManager&, const platform::ErrorPtr& error) {
    WDXLogError("location manager did fail with error, %@", error);
}
