// The location service under the simulated provider: permission mapping,
// the unavailable-location errors, monitoring, deliveries, notifications and
// the last known location across a relaunch.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "location/ORVOLocationService.h"
#include "location/ORVOLocationStore.h"
#include "platform/device/SimulatedLocationProvider.h"
#include "platform/dispatch/NotificationCenter.h"
#include "platform/dispatch/SerialQueue.h"
#include "platform/storage/KeyedArchiver.h"
#include "platform/storage/UserDefaults.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace location_service_test {

namespace {

using platform::AuthorizationStatus;

// Drives the location service through a simulated provider and checks what it logs, posts, stores
// and reports. A test sets the permission and the services switch on the provider, starts
// monitoring and delivers fixes; these reach the service through its location manager, and the
// service updates its store and posts notifications that the fixture collects. The provider is
// shared by the whole process, so it has to be installed before a service is made and removed
// after each test. Further tests cover a relaunch over the same defaults file, unreadable stored
// data, and access from other threads and queues.
platform::LocationPtr fix(double lat, double lon, double seconds) {
    return std::make_shared<platform::Location>(platform::LocationCoordinate{lat, lon}, 920.0, 65.0, 10.0, 90.0, 1.5,
                                                platform::Date{seconds});
}

class LocationServiceTest : public ::testing::Test {
protected:
    // The order matters. The provider goes in before the service is made, so that the service's
    // manager works against the simulation, and the observers come last because they are
    // registered for that very service object.
    void SetUp() override {
        provider = std::make_shared<platform::SimulatedLocationProvider>();
        platform::LocationManager::setSharedProvider(provider);
        defaults = std::make_shared<platform::UserDefaults>(dir / "defaults.plist");
        service = ORVOLocationService::make(defaults);
        observe(ORVOAppDidReceiveLocationUpdate, updates);
        observe(ORVOAppLocationPermissionStatusDidChange, permissionChanges);
    }
    // The shared provider outlives the fixture, so it is taken out here to keep one test's
    // permission and script from reaching the next. The service is still alive at this point,
    // since members are destroyed after TearDown.
    void TearDown() override { platform::LocationManager::setSharedProvider(nullptr); }

    // Registers for notifications posted by this fixture's service and appends each one to the
    // given vector. The handler keeps a reference to that vector, which must therefore outlive the
    // token. Tests read the vectors straight after a delivery without waiting.
    void observe(const char* name, std::vector<platform::Notification>& into) {
        tokens.push_back(platform::NotificationCenter::defaultCenter()
                             .addObserver(name, service.get(), nullptr,
                                          [&into](const platform::Notification& n) { into.push_back(n); })
                             .scoped());
    }

    // The switch is set before the status, so the service already sees the right switch when the
    // status change reaches it. In the other order, a case such as AuthorizedWhenInUse with
    // services off could be handled under the previous switch setting.
    void authorize(AuthorizationStatus status, bool servicesOn = true) {
        provider->setLocationServicesEnabled(servicesOn);
        provider->setAuthorizationStatus(status);
    }

    cstest::TempDir dir;
    cstest::LogCapture log;
    std::shared_ptr<platform::SimulatedLocationProvider> provider;
    std::shared_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<ORVOLocationService> service;
    std::vector<platform::Notification> updates, permissionChanges;
    // Declared last so that it is destroyed first. The observations end before the vectors their
    // handlers write to, and before the service they are registered for, are gone.
    std::vector<platform::ObservationToken> tokens;
};

TEST_F(LocationServiceTest, PermissionStatusAndUnavailableErrorFollowThePlatform) {
    struct Case {
        AuthorizationStatus status;
        bool servicesOn;
        ORVOLocationPermissionStatus permission;
        bool accessible, denied;
        long errorCode;
    };
    // The permission column follows the status alone, while accessible and denied also need the
    // services switch to be on. The error code is 0 when location is accessible, 2 when the app is
    // authorised but services are off, and 1 otherwise. Status 7 is no named status here and must
    // count as denied.
    const Case cases[] = {
        {AuthorizationStatus::NotDetermined, true, ORVOLocationPermissionStatusNotDetermined, false, false, 1},
        {AuthorizationStatus::Restricted, true, ORVOLocationPermissionStatusDenied, false, true, 1},
        {AuthorizationStatus::Denied, true, ORVOLocationPermissionStatusDenied, false, true, 1},
        {AuthorizationStatus::Denied, false, ORVOLocationPermissionStatusDenied, false, false, 1},
        {AuthorizationStatus::AuthorizedAlways, true, ORVOLocationPermissionStatusAuthorized, true, false, 0},
        {AuthorizationStatus::AuthorizedWhenInUse, true, ORVOLocationPermissionStatusAuthorized, true, false, 0},
        {AuthorizationStatus::AuthorizedWhenInUse, false, ORVOLocationPermissionStatusAuthorized, false, false, 2},
        {static_cast<AuthorizationStatus>(7), true, ORVOLocationPermissionStatusDenied, false, true, 1},
    };
    for (const Case& c : cases) {
        // Packs both inputs into one number for the failure message: Denied is 2, so with services
        // on it shows 21 and with services off 20.
        SCOPED_TRACE(static_cast<int>(c.status) * 10 + c.servicesOn);
        authorize(c.status, c.servicesOn);
        EXPECT_EQ(ORVOLocationService::appLocationPermissionStatus(), c.permission);
        EXPECT_EQ(ORVOLocationService::isGlobalLocationSettingOn(), c.servicesOn);
        EXPECT_EQ(ORVOLocationService::isLocationAccessible(), c.accessible);
        EXPECT_EQ(ORVOLocationService::isLocationPermissionDenied(), c.denied);
        const platform::ErrorPtr error = ORVOLocationService::locationUnavailableError();
        // An error object is expected in every case, even when location is accessible. Callers
        // have to look at the code, where 0 means nothing is wrong, and not at whether the pointer
        // is set.
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain(), "ORVOLocationServiceErrorDomain");
        EXPECT_EQ(error->code(), c.errorCode);
        EXPECT_TRUE(error->userInfo().isNil());
    }
}

TEST_F(LocationServiceTest, TheManagerIsSetUpForCoarseUpdates) {
    EXPECT_EQ(service->locationManager()->desiredAccuracy(), 3000.0);
    EXPECT_EQ(service->locationManager()->distanceFilter(), 1000.0);
    EXPECT_EQ(ORVOMinimumDistanceAccuracy, 1000.0);
    EXPECT_EQ(service->locationManager()->delegate().get(), service.get());
    EXPECT_EQ(service->locationStore()->userDefaults(), defaults);
    // The defaults file lies in a fresh temporary directory, so nothing is stored yet and the
    // result is null.
    EXPECT_EQ(service->lastKnownLocation(), nullptr);
    service->setUserCountryISOCodeAsPerLocation("IN");
    EXPECT_EQ(service->userCountryISOCodeAsPerLocation(), std::optional<std::string>("IN"));
}

TEST_F(LocationServiceTest, StartingAsksForWhenInUseAndFollowsTheAnswer) {
    // The answer has to be in place before monitoring starts, because the simulated user replies
    // during the request. That is why the very next checks can expect running updates.
    provider->setPermissionAnswer(AuthorizationStatus::AuthorizedWhenInUse);
    service->startMonitoringLocation();
    EXPECT_EQ(provider->whenInUseRequestCount(), 1u);
    EXPECT_TRUE(service->locationManager()->isUpdatingLocation());
    // The order shows the path taken: starting first stops any running updates, then asks for
    // permission, and the status change that follows starts the updates. The stop line appears
    // even though nothing was running.
    EXPECT_EQ(log.messages("INFO"), (std::vector<std::string>{
                                        "Stopped listening location updates",
                                        "Authorization status for location changed to 4",
                                        "Authorization status for location Authorized",
                                        "Started listening to location updates",
                                    }));
    EXPECT_EQ(permissionChanges.size(), 1u);
    EXPECT_TRUE(permissionChanges[0].userInfo.isNil());

    // Asking again does not ask the user again.
    service->startMonitoringLocation();
    // The status is already settled, so the second start causes no further change and the count
    // stays at one.
    EXPECT_EQ(permissionChanges.size(), 1u);
    service->stopMonitoringLocation();
    EXPECT_FALSE(service->locationManager()->isUpdatingLocation());
    EXPECT_EQ(log.messages("INFO").back(), "Stopped listening location updates");
}

TEST_F(LocationServiceTest, ADeliveryStoresAndPostsTheNewestLocationOnly) {
    authorize(AuthorizationStatus::AuthorizedAlways);
    service->startMonitoringLocation();
    // Starting has logged lines of its own. Clearing them leaves only what the delivery writes,
    // which the counts below depend on.
    log.clear();
    const auto first = fix(12.90, 77.50, 1000), second = fix(12.95, 77.55, 1001), third = fix(13.00, 77.60, 1002);
    // Neighbouring fixes are 0.05 degrees of latitude apart, more than 5 km, so the 1000 m
    // distance filter is not what reduces three fixes to one notification.
    provider->deliverLocations({first, second, third});

    // Compares pointers, so the service must hand out the delivered object itself, as must the
    // notification below.
    EXPECT_EQ(service->lastKnownLocation(), third);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].object, service.get());
    EXPECT_EQ(updates[0].userInfo["ORVOLocationValueKey"].objectAs<platform::Location>(), third);
    // What user defaults hold is the third fix.
    const auto archive = defaults->dataForKey("LastKnownLocation");
    ASSERT_TRUE(archive);
    const auto stored = platform::KeyedUnarchiver::unarchivedObjectOfClass<platform::Location>(*archive);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->hasSameValues(*third));
    // Positions appear at VERBOSE only.
    ASSERT_EQ(log.messages("VERBOSE").size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(log.messages("VERBOSE")[0].rfind("Recieved location update with locations: ", 0), 0u);
    EXPECT_NE(log.messages("VERBOSE")[0].find("+13.00000000,+77.60000000"), std::string::npos);
    // Looks for the beginning of the third fix's longitude, 77.60, which also catches it when
    // printed with fewer digits. Logs kept at these levels must not reveal where the user is.
    for (const char* level : {"ERROR", "WARN", "INFO"}) {
        for (const std::string& m : log.messages(level)) EXPECT_EQ(m.find("77.6"), std::string::npos) << m;
    }
}

TEST_F(LocationServiceTest, TheLastKnownLocationSurvivesARelaunch) {
    authorize(AuthorizationStatus::AuthorizedWhenInUse);
    service->startMonitoringLocation();
    // Fractions, a floor and a zero speed are included so that a loss of precision or a dropped
    // optional value would show after the reload.
    const auto delivered = std::make_shared<platform::Location>(platform::LocationCoordinate{18.5204, 73.8567}, 560.0,
                                                                12.0, 3.0, 270.5, 0.0, platform::Date{1.7e9 + 0.25}, 3);
    provider->deliverLocations({delivered});
    // The first service is gone before the file is read again. No test line asks for a save, so
    // the delivery itself must have brought the location to disk.
    service.reset();

    // A new process: new defaults object over the same file, new service.
    const auto reread = std::make_shared<platform::UserDefaults>(dir / "defaults.plist");
    const auto relaunched = ORVOLocationService::make(reread);
    ASSERT_TRUE(relaunched->lastKnownLocation());
    EXPECT_TRUE(relaunched->lastKnownLocation()->hasSameValues(*delivered));
    EXPECT_EQ(relaunched->lastKnownLocation()->floor(), std::optional<int>(3));
}

TEST_F(LocationServiceTest, AuthorisationChangesLogStartAndPost) {
    struct Case {
        AuthorizationStatus status;
        bool servicesOn;
        std::vector<std::string> lines;
        bool starts;
    };
    const Case cases[] = {
        {AuthorizationStatus::Denied,
         true,
         {"Authorization status for location changed to 2", "Authorization status for Location Denied"},
         false},
        {AuthorizationStatus::Restricted, true, {"Authorization status for location changed to 1"}, false},
        {AuthorizationStatus::AuthorizedWhenInUse, false, {"Authorization status for location changed to 4"}, false},
        {AuthorizationStatus::AuthorizedAlways,
         true,
         {"Authorization status for location changed to 3", "Authorization status for location Authorized"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.status));
        // Going back to NotDetermined makes every case a real change of status. This reset is
        // itself a change that can log and post, so the log and the notifications are cleared only
        // after it.
        provider->setAuthorizationStatus(AuthorizationStatus::NotDetermined);
        service->locationManager()->stopUpdatingLocation();
        log.clear();
        permissionChanges.clear();
        authorize(c.status, c.servicesOn);
        // Whole lists are compared, so silence counts too. Restricted gets the general line but no
        // denied line, and an authorised status with services off gets no authorised line.
        EXPECT_EQ(log.messages("INFO"), c.lines);
        // A notification is posted for every one of these changes, whether or not updates start.
        EXPECT_EQ(permissionChanges.size(), 1u);
        // Updates start by themselves on authorisation, without startMonitoringLocation.
        EXPECT_EQ(service->locationManager()->isUpdatingLocation(), c.starts);
    }
}

TEST_F(LocationServiceTest, AFailureIsLoggedAndChangesNothing) {
    authorize(AuthorizationStatus::AuthorizedAlways);
    service->startMonitoringLocation();
    const auto known = fix(12.97, 77.59, 5);
    provider->deliverLocations({known});
    updates.clear();
    permissionChanges.clear();
    // The start and the delivery above left log lines and notifications behind. All three records
    // are emptied so that the checks below see the failure alone.
    log.clear();
    provider->deliverError(
        platform::Error::make(platform::kLocationErrorDomain, platform::kLocationErrorLocationUnknown));
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_EQ(log.errors()[0].rfind("location manager did fail with error, Error Domain=kCLErrorDomain Code=0", 0), 0u);
    EXPECT_EQ(service->lastKnownLocation(), known);
    // A failure to find the position is treated as passing: updates keep running and the known
    // location stays.
    EXPECT_TRUE(service->locationManager()->isUpdatingLocation());
    EXPECT_TRUE(updates.empty());
    EXPECT_TRUE(permissionChanges.empty());
}

TEST_F(LocationServiceTest, AnEmptyDeliveryKeepsTheLastLocation) {
    const auto known = fix(12.97, 77.59, 5);
    // Set directly in the store and not through a delivery, so nothing is written to user
    // defaults. The last check of this test relies on that.
    service->locationStore()->setLastKnownLocation(known);
    // Calls the delegate method directly with an empty list. The service takes the newest fix from
    // the end of the list, so it has to handle a list that has no end element.
    service->locationManager(*service->locationManager(), std::vector<platform::LocationPtr>{});
    EXPECT_EQ(service->lastKnownLocation(), known);
    EXPECT_TRUE(updates.empty());
    EXPECT_FALSE(defaults->objectForKey("LastKnownLocation"));
}

TEST_F(LocationServiceTest, UpdatesFlowOnlyWhileAllowedAndPastTheDistanceFilter) {
    service->startMonitoringLocation();  // not determined, no answer: nothing flows yet
    provider->deliverLocations({fix(12.0, 77.0, 1)});
    EXPECT_TRUE(updates.empty());

    authorize(AuthorizationStatus::AuthorizedWhenInUse);
    // The first scripted fix has the same coordinates as the one sent before authorisation. Had
    // that one counted as the filter's starting point, this one would be 0 m away and be dropped,
    // leaving one update where two are expected.
    provider->setScript({fix(12.0, 77.0, 2), fix(12.0, 77.005, 3), fix(12.0, 77.02, 4)});
    while (provider->deliverNextScriptedLocation()) {
    }
    // 77.005 is about 540 m from the first fix, under the 1000 m filter; 77.02 is past it.
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(service->lastKnownLocation()->coordinate().longitude, 77.02);

    provider->setLocationServicesEnabled(false);
    // This fix is more than 100 km from the last one, so the distance filter would let it pass.
    // Only the switch holds it back.
    provider->deliverLocations({fix(13.0, 78.0, 5)});
    EXPECT_EQ(updates.size(), 2u);

    // Starting while refused reports the refusal as a failure.
    provider->setLocationServicesEnabled(true);
    provider->setAuthorizationStatus(AuthorizationStatus::Denied);
    // The denial itself has been reported by now, so clearing here leaves only what the start
    // attempt logs.
    log.clear();
    service->startMonitoringLocation();
    ASSERT_EQ(log.errors().size(), 1u);
    EXPECT_NE(log.errors()[0].find("Code=1"), std::string::npos);
}

TEST_F(LocationServiceTest, AnUnreadableStoredEntryGivesNoLocation) {
    // The bytes begin with the binary property list header bplist00 but have no valid body. The
    // entry is found and looks like the right format, so the failure comes from decoding and not
    // from a missing key.
    ASSERT_TRUE(defaults->setObject(platform::Value(platform::Bytes{'b', 'p', 'l', 'i', 's', 't', '0', '0', 1, 2, 3}),
                                    "LastKnownLocation"));
    ORVOLocationStore store(defaults);
    EXPECT_EQ(store.lastKnownLocation(), nullptr);
    EXPECT_EQ(log.warnings().size(), 1u);
    // An archive of something other than a location is refused too.
    const auto other = platform::KeyedArchiver::archivedData(platform::Value("12.9,77.5"));
    ASSERT_TRUE(other);
    ASSERT_TRUE(defaults->setObject(platform::Value(*other), "LastKnownLocation"));
    EXPECT_EQ(ORVOLocationStore(defaults).lastKnownLocation(), nullptr);
    // Saving without a location removes the entry.
    store.save();
    EXPECT_FALSE(defaults->objectForKey("LastKnownLocation"));
}

TEST_F(LocationServiceTest, ReadersOnOtherThreadsSeeWholeLocations) {
    authorize(AuthorizationStatus::AuthorizedAlways);
    service->startMonitoringLocation();
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            // Every fix has latitude 12.0, so any other value would come from a half-written
            // location. Null is skipped because the reader may run before the first delivery.
            if (auto l = service->lastKnownLocation(); l && l->coordinate().latitude != 12.0) ++torn;
        }
    });
    // Each step of 0.02 degrees of longitude is about 2.2 km at this latitude, beyond the 1000 m
    // filter. All 200 fixes therefore get through, which the final count needs.
    for (int i = 0; i < 200; ++i) provider->deliverLocations({fix(12.0, 70.0 + 0.02 * i, i)});
    // Must come before the join, because the reader loops until it sees the flag.
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(updates.size(), 200u);
}

TEST_F(LocationServiceTest, CallbacksRunOnTheQueueThatMadeTheManager) {
    auto queue = platform::SerialQueue::create("location-test");
    std::shared_ptr<ORVOLocationService> onQueue;
    // The service is made inside the queue because its manager binds its callbacks to the queue it
    // is created on. Made on the test thread, it would not show the behaviour tested here.
    queue->sync([&] { onQueue = ORVOLocationService::make(defaults); });
    std::atomic<bool> ranOnQueue{false};
    // The fixture's own service posts the same notification name, so the observer is tied to this
    // second service.
    auto token = platform::NotificationCenter::defaultCenter()
                     .addObserver(ORVOAppDidReceiveLocationUpdate, onQueue.get(), nullptr,
                                  [&](const platform::Notification&) { ranOnQueue = queue->isCurrent(); })
                     .scoped();
    authorize(AuthorizationStatus::AuthorizedAlways);
    onQueue->startMonitoringLocation();
    provider->deliverLocations({fix(12.0, 77.0, 1)});
    queue->sync([] {});  // the delivery was queued before this
    EXPECT_TRUE(ranOnQueue);
    // Drops this reference on the queue as well, so that the service is not torn down on the test
    // thread while the queue may be running one of its callbacks.
    queue->sync([&] { onQueue.reset(); });
}

}  // namespace

}  // namespace location_service_test
