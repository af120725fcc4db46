// LocationManager: the device's location service as an application sees it:
// the authorisation status, the device-wide switch, the when-in-use
// permission request, starting and stopping updates with a desired accuracy
// and a distance filter, and updates, status changes and failures delivered
// to a delegate.
//
// The fixes come from a LocationProvider: the process-wide one
// (setSharedProvider), a SimulatedLocationProvider unless the host sets
// another. Callbacks run on the queue that was current on the thread that
// made the manager, or, when that thread had none, synchronously on the
// thread the provider reports from.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/device/Location.h"
#include "platform/dispatch/Queue.h"

CARDSERVICES_API_BEGIN

namespace platform {

// The platform's authorisation statuses, with its raw values.
enum class AuthorizationStatus : std::int32_t {
    NotDetermined = 0,
    Restricted = 1,
    Denied = 2,
    AuthorizedAlways = 3,
    AuthorizedWhenInUse = 4,
};

// Desired accuracies in metres (negative: the best the device can do).
inline constexpr double kLocationAccuracyBestForNavigation = -2;
inline constexpr double kLocationAccuracyBest = -1;
inline constexpr double kLocationAccuracyNearestTenMeters = 10;
inline constexpr double kLocationAccuracyHundredMeters = 100;
inline constexpr double kLocationAccuracyKilometer = 1000;
inline constexpr double kLocationAccuracyThreeKilometers = 3000;
// Distance filter that lets every fix through.
inline constexpr double kDistanceFilterNone = -1;

// Failures the manager reports.
inline constexpr const char* kLocationErrorDomain = "kCLErrorDomain";
inline constexpr long kLocationErrorLocationUnknown = 0;  // no fix for now; updates go on
inline constexpr long kLocationErrorDenied = 1;           // updates refused: not authorised or switched off

class LocationManager;

// Receives a manager's callbacks; every callback is optional.
class LocationManagerDelegate {
public:
    virtual ~LocationManagerDelegate() = default;
    // New fixes, oldest first (never empty).
    virtual void locationManager(LocationManager& manager, const std::vector<LocationPtr>& locations) {
        (void)manager, (void)locations;
    }
    // The authorisation status changed.
    virtual void locationManager(LocationManager& manager, AuthorizationStatus status) { (void)manager, (void)status; }
    virtual void locationManager(LocationManager& manager, const ErrorPtr& error) { (void)manager, (void)error; }
};

// Where fixes come from: the device's positioning, or a simulation.
class LocationProvider : public std::enable_shared_from_this<LocationProvider> {
public:
    virtual ~LocationProvider() = default;
    virtual AuthorizationStatus authorizationStatus() const = 0;
    virtual bool locationServicesEnabled() const = 0;
    // Asks the user for when-in-use permission, when nobody has asked yet.
    virtual void requestWhenInUseAuthorization() = 0;

    // Managers register themselves when made; the provider holds them weakly.
    void addManager(const std::shared_ptr<LocationManager>& manager);

protected:
    // For implementations: report to every live manager.
    void broadcastLocations(const std::vector<LocationPtr>& locations);
    void broadcastAuthorizationStatus(AuthorizationStatus status);
    void broadcastError(const ErrorPtr& error);

private:
    std::vector<std::shared_ptr<LocationManager>> liveManagers();

    platform::Mutex mutex_;
    std::vector<std::weak_ptr<LocationManager>> managers_ CS_GUARDED_BY(mutex_);
};

class LocationManager : public std::enable_shared_from_this<LocationManager> {
public:
    // A manager on the shared provider (or the given one).
    static std::shared_ptr<LocationManager> make(std::shared_ptr<LocationProvider> provider = nullptr);

    // The process-wide provider; a SimulatedLocationProvider until the host
    // sets another. Managers made earlier keep theirs.
    static std::shared_ptr<LocationProvider> sharedProvider();
    static void setSharedProvider(std::shared_ptr<LocationProvider> provider);

    // The application's authorisation and the device switch, from the shared provider.
    static AuthorizationStatus authorizationStatus();
    static bool locationServicesEnabled();

    const std::shared_ptr<LocationProvider>& provider() const { return provider_; }

    std::shared_ptr<LocationManagerDelegate> delegate() const;
    void setDelegate(std::weak_ptr<LocationManagerDelegate> delegate);
    double desiredAccuracy() const;
    void setDesiredAccuracy(double metres);
    // A fix reaches the delegate only when it lies at least this far from the
    // last one delivered (kDistanceFilterNone: every fix).
    double distanceFilter() const;
    void setDistanceFilter(double metres);

    void requestWhenInUseAuthorization();
    // Updates flow while started and authorised with the device switch on.
    // Starting while refused reports kLocationErrorDenied.
    void startUpdatingLocation();
    void stopUpdatingLocation();
    bool isUpdatingLocation() const;

    // For providers (through LocationProvider's broadcasts).
    void providerDidUpdateLocations(const std::vector<LocationPtr>& locations);
    void providerDidChangeAuthorization(AuthorizationStatus status);
    void providerDidFail(const ErrorPtr& error);

private:
    explicit LocationManager(std::shared_ptr<LocationProvider> provider);
    bool updatesAllowed() const;
    // Runs the callback on the delivery queue, or at once without one.
    void deliver(std::function<void(LocationManager&, LocationManagerDelegate&)> callback);

    std::shared_ptr<LocationProvider> provider_;
    std::shared_ptr<Queue> deliveryQueue_;
    Synchronized<std::weak_ptr<LocationManagerDelegate>> delegate_;
    Synchronized<double> desiredAccuracy_{kLocationAccuracyBest};
    Synchronized<double> distanceFilter_{kDistanceFilterNone};
    // Whether updates run, and the last fix they delivered, change together.
    mutable platform::Mutex mutex_;
    bool updating_ CS_GUARDED_BY(mutex_) = false;
    LocationPtr lastDelivered_ CS_GUARDED_BY(mutex_);
};

}  // namespace platform

CARDSERVICES_API_END
