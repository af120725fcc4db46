// ORVOLocationService: the process-wide location service. Follows the
// device location through a platform::LocationManager (accuracy three
// kilometres, distance filter ORVOMinimumDistanceAccuracy), keeps the newest
// fix in its ORVOLocationStore, posts "ORVOAppDidReceiveLocationUpdate" and
// "ORVOAppLocationPermissionStatusDidChange" on the default notification
// centre, and answers questions about the location permission.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "location/ORVOLocationStore.h"
#include "platform/core/Error.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/device/LocationManager.h"

CARDSERVICES_API_BEGIN

extern const char* const ORVOAppDidReceiveLocationUpdate;
extern const char* const ORVOAppLocationPermissionStatusDidChange;
// User-info key of the newest location in ORVOAppDidReceiveLocationUpdate.
extern const char* const ORVOLocationValueKey;
extern const char* const ORVOLocationServiceErrorDomain;
// The distance filter of the service's updates, in metres.
extern const double ORVOMinimumDistanceAccuracy;

enum ORVOLocationPermissionStatus : unsigned long {
    ORVOLocationPermissionStatusAuthorized = 0,     // always, or when in use
    ORVOLocationPermissionStatusDenied = 1,         // denied, restricted, or anything unknown
    ORVOLocationPermissionStatusNotDetermined = 2,  // nobody asked yet
};

enum ORVOLocationError : long {
    ORVOLocationErrorNoLocation = 0,            // authorised and switched on, but no location yet
    ORVOLocationErrorPermissionNotGranted = 1,  // not authorised
    ORVOLocationErrorServicesOff = 2,           // authorised, but the device switch is off
};

class ORVOLocationService : public platform::LocationManagerDelegate,
                            public std::enable_shared_from_this<ORVOLocationService> {
public:
    // The one instance, made on first use over the standard user defaults
    // and the shared location provider.
    static std::shared_ptr<ORVOLocationService> sharedLocationService();
    // A service over the given defaults (hosts and tests that keep their own).
    static std::shared_ptr<ORVOLocationService> make(std::shared_ptr<platform::UserDefaults> userDefaults);

    static ORVOLocationPermissionStatus appLocationPermissionStatus();
    static bool isGlobalLocationSettingOn();
    static bool isLocationAccessible();
    static bool isLocationPermissionDenied();
    // Why no location can be had, in ORVOLocationServiceErrorDomain, without user info.
    static platform::ErrorPtr locationUnavailableError();

    ~ORVOLocationService() override;

    const std::shared_ptr<platform::LocationManager>& locationManager() const { return locationManager_; }
    const std::shared_ptr<ORVOLocationStore>& locationStore() const { return locationStore_; }
    std::optional<std::string> userCountryISOCodeAsPerLocation() const;
    void setUserCountryISOCodeAsPerLocation(std::optional<std::string> code);

    void startMonitoringLocation();
    void stopMonitoringLocation();
    platform::LocationPtr lastKnownLocation() const;

    // Location-manager callbacks.
    void locationManager(platform::LocationManager& manager,
                         const std::vector<platform::LocationPtr>& locations) override;
    void locationManager(platform::LocationManager& manager, platform::AuthorizationStatus status) override;
    void locationManager(platform::LocationManager& manager, const platform::ErrorPtr& error) override;

private:
    explicit ORVOLocationService(std::shared_ptr<platform::UserDefaults> userDefaults);

    std::shared_ptr<platform::LocationManager> locationManager_;
    std::shared_ptr<ORVOLocationStore> locationStore_;
    platform::Synchronized<std::optional<std::string>> userCountryISOCode_;
};

CARDSERVICES_API_END
