/*
 * Describes the device and app by combining values set on an object with values read from the
 * system at call time. A getter looks in the mutex-guarded fields first and, where it has a
 * fallback, asks Device or the main bundle only when nothing was set. The dictionary, string and
 * model forms are built on those virtual getters, so a subclass's overrides show up in all of
 * them. Each getter takes the lock for itself, so a form built while another thread calls setters
 * may mix old and new values.
 */
#include "foundation/WDXAgentInfo.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "foundation/CollectionHelpers.h"
#include "foundation/ORVOUserData.h"
#include "foundation/WDXIOSAgentInfo.h"
#include "platform/core/Format.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/device/Device.h"
#include "platform/storage/Bundle.h"

using platform::Device;
using platform::Dictionary;
using platform::Value;

namespace {

// Guards only the provider below, which the whole process shares; each object's own values have
// their own mutex.
platform::Mutex gReachabilityMutex;
WDXAgentInfo::ReachabilityStatusProvider gReachabilityProvider CS_GUARDED_BY(gReachabilityMutex);

std::optional<std::string> infoString(const char* key) {
    auto bundle = platform::Bundle::mainBundle();
    if (!bundle) return std::nullopt;
    // An entry that is missing or not a string gives nullopt, the same result as having no bundle.
    const Value v = bundle->objectForInfoDictionaryKey(key);
    if (const auto* s = v.asString()) return *s;
    return std::nullopt;
}

// Turns nullopt into an explicit null, which the dictionary builders filter out at the end. An
// empty string is not null, so it stays in.
Value textOrNull(const std::optional<std::string>& text) { return text ? Value(*text) : Value::null(); }

// Screen points truncated to an integer the way a C cast does, kept inside
// the integer range for out-of-range or non-finite sizes.
long long truncatedPoints(double points) {
    if (!std::isfinite(points)) return 0;
    const double t = std::trunc(points);
    // The limits are applied to the double, because converting one outside the range of long long
    // is undefined behaviour. 375.9 gives 375, and 1e12 gives 2147483647 where int has 32 bits.
    if (t >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (t <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<long long>(t);
}

// The nine computed entries both dictionary forms carry, under the keys given.
Dictionary additions(const WDXAgentInfo& info, const std::array<const char*, 9>& keys) {
    // Position decides meaning: both callers must list their keys in exactly this order, or a
    // value lands under the wrong key without a compile error.
    Dictionary d;
    d.set(keys[0], Value(orvo_screenResolution(info)));
    d.set(keys[1], Value::integer(orvo_SIMCount(info)));
    d.set(keys[2], textOrNull(orvo_language(info)));
    d.set(keys[3], textOrNull(orvo_appShortVersion(info)));
    d.set(keys[4], textOrNull(orvo_deviceID(info)));
    d.set(keys[5], textOrNull(orvo_appID(info)));
    d.set(keys[6], textOrNull(orvo_installationID(info)));
    d.set(keys[7], Value(orvo_hasFrontCamera(info)));
    d.set(keys[8], Value(orvo_isLocationEnabled(info)));
    return d;
}

}  // namespace

void WDXAgentInfo::setReachabilityStatusProvider(ReachabilityStatusProvider provider) {
    platform::MutexLock lock(gReachabilityMutex);
    gReachabilityProvider = std::move(provider);
}

long WDXAgentInfo::currentReachabilityStatus() {
    ReachabilityStatusProvider provider;
    {
        platform::MutexLock lock(gReachabilityMutex);
        // The provider is copied under the lock and called after its release, so a slow provider,
        // or one that sets another provider, does not hold up this mutex. A provider that was just
        // replaced can therefore still be called by a reader that copied it earlier.
        provider = gReachabilityProvider;
    }
    return provider ? provider() : 0;
}

std::shared_ptr<WDXAgentInfo> WDXAgentInfo::defaultAgentInfo() { return std::make_shared<WDXIOSAgentInfo>(); }

std::shared_ptr<WDXAgentInfo> WDXAgentInfo::orvo_defaultAgentInfoWithAppName(const std::string& appName) {
    auto info = defaultAgentInfo();
    info->setAppName(appName);
    return info;
}

std::shared_ptr<WDXAgentInfo> WDXAgentInfo::orvo_defaultAgentInfoWithAppName(const std::string& appName,
                                                                             const std::string& deviceID) {
    auto info = orvo_defaultAgentInfoWithAppName(appName);
    // The one-argument factory has released this mutex by now, so taking it here cannot block. No
    // other code holds the new object yet, but deviceID_ is declared as guarded by the mutex and
    // has no setter that would lock for us.
    platform::MutexLock lock(info->mutex_);
    info->deviceID_ = deviceID;
    return info;
}

std::shared_ptr<WDXAgentInfo> WDXAgentInfo::orvo_defaultAgentInfoWithAppName(const std::string& appName,
                                                                             const std::string& deviceID,
                                                                             const std::string& appID) {
    auto info = orvo_defaultAgentInfoWithAppName(appName, deviceID);
    platform::MutexLock lock(info->mutex_);
    info->appID_ = appID;
    return info;
}

// The pointer to member selects the field, so all the public setters share this one locking path.
void WDXAgentInfo::set(std::optional<std::string> Fields::*field, std::optional<std::string> v) {
    platform::MutexLock lock(mutex_);
    fields_.*field = std::move(v);
}

std::optional<std::string> WDXAgentInfo::get(std::optional<std::string> Fields::*field) const {
    platform::MutexLock lock(mutex_);
    // Returns a copy made under the lock; a reference would let a setter change the string while
    // the caller reads it.
    return fields_.*field;
}

std::optional<std::string> WDXAgentInfo::deviceType() const { return get(&Fields::deviceType); }
std::optional<std::string> WDXAgentInfo::OS() const { return get(&Fields::OS); }
std::optional<std::string> WDXAgentInfo::OSVersion() const { return get(&Fields::OSVersion); }
std::optional<std::string> WDXAgentInfo::appName() const { return get(&Fields::appName); }
std::optional<std::string> WDXAgentInfo::carrier() const { return get(&Fields::carrier); }
std::optional<std::string> WDXAgentInfo::networkType() const { return get(&Fields::networkType); }

std::optional<std::string> WDXAgentInfo::appVersion() const {
    // Only nullopt leads to the bundle: an empty string that was set counts as a value and is
    // returned. The lock is already released when the bundle is read.
    if (auto v = get(&Fields::appVersion)) return v;
    return infoString("CFBundleVersion");
}

std::optional<std::string> WDXAgentInfo::locale() const {
    if (auto v = get(&Fields::locale)) return v;
    return Device::current().localeIdentifier();
}

std::optional<std::string> WDXAgentInfo::deviceManufacturer() const {
    if (auto v = get(&Fields::deviceManufacturer)) return v;
    // The maker the host names for its device, else the one the system was built for.
    return Device::current().manufacturer().value_or("Apple");
}

std::optional<std::string> WDXAgentInfo::deviceModel() const {
    if (auto v = get(&Fields::deviceModel)) return v;
    return Device::current().machine();
}

Dictionary WDXAgentInfo::dictionaryRepresentation() const {
    Dictionary d;
    d.set("device-type", textOrNull(deviceType()));
    d.set("os", textOrNull(OS()));
    d.set("os-version", textOrNull(OSVersion()));
    d.set("app-name", textOrNull(appName()));
    d.set("app-version", textOrNull(appVersion()));
    d.set("carrier", textOrNull(carrier()));
    d.set("network-type", textOrNull(networkType()));
    d.set("locale", textOrNull(locale()));
    d.set("device-manufacturer", textOrNull(deviceManufacturer()));
    d.set("device-model", textOrNull(deviceModel()));
    // Nulls are stored above and dropped here in one pass, so no getter's result needs its own
    // test.
    return wdx_dictionaryByFilteringUsingPredicate(d, [](const std::string&, const Value& v) { return !v.isNull(); });
}

std::string WDXAgentInfo::stringRepresentation() const {
    const Dictionary d = dictionaryRepresentation();
    std::vector<std::string> keys = d.keys();
    // Sorting makes the text independent of the order in which the dictionary yields its keys:
    // "app-name" comes before "os", and "os" before "os-version". The separator goes in front of
    // each pair but the first, so none trails.
    std::sort(keys.begin(), keys.end());
    std::string out;
    for (const auto& key : keys) {
        if (!out.empty()) out += ';';
        out += platform::format("%@=%@", key, d.get(key));
    }
    return out;
}

// A friend of the class, because the identifier is private and must be read under the object's
// mutex. There is no fallback: an object from the one-argument factory gives nullopt.
std::optional<std::string> orvo_deviceID(const WDXAgentInfo& info) {
    platform::MutexLock lock(info.mutex_);
    return info.deviceID_;
}

std::optional<std::string> orvo_appID(const WDXAgentInfo& info) {
    platform::MutexLock lock(info.mutex_);
    return info.appID_;
}

std::string orvo_screenResolution(const WDXAgentInfo&) {
    const auto bounds = Device::current().screenBounds();
    if (!bounds) return "0x0";
    // The %lld specifiers match the long long that truncatedPoints returns, so the two must change
    // together. Bounds of 414.5 by 896 points give "414x896".
    return platform::format("%lldx%lld", truncatedPoints(bounds->width), truncatedPoints(bounds->height));
}

std::int64_t orvo_SIMCount(const WDXAgentInfo&) { return 1; }

std::uint64_t orvo_connectionType(const WDXAgentInfo& info) {
    // Reads the getter once, so all comparisons see the same value even if the network changes
    // meanwhile. Text set through setNetworkType() is matched too: "WiFi" gives 0, just like no
    // network.
    const auto type = info.networkType();
    if (!type) return 0;
    if (*type == "cellular") return 1;
    if (*type == "cellular-3g") return 2;
    if (*type == "cellular-4g") return 3;
    if (*type == "wifi") return 4;
    return 0;
}

std::optional<std::string> orvo_installationID(const WDXAgentInfo&) { return Device::current().identifierForVendor(); }

std::optional<std::string> orvo_language(const WDXAgentInfo&) { return Device::current().languageCode(); }

std::optional<std::string> orvo_appShortVersion(const WDXAgentInfo&) {
    return infoString("CFBundleShortVersionString");
}

bool orvo_hasFrontCamera(const WDXAgentInfo&) { return Device::current().hasFrontCamera(); }

bool orvo_isLocationEnabled(const WDXAgentInfo&) { return Device::current().locationServicesEnabled(); }

Dictionary orvo_dictionaryRepresentation(const WDXAgentInfo& info) {
    // The two key sets do not overlap, so merging replaces no entry. The base dictionary has
    // already lost its nulls; the pass below removes those that additions() brings.
    const Dictionary merged = wdx_dictionaryByMergingDictionary(
        info.dictionaryRepresentation(),
        additions(info, {"screen-resolution", "sim-count", "language", "app-short-version", "device-id", "app-id",
                         "installation-id", "has-front-camera", "is-location-enabled"}));
    return wdx_dictionaryByRemovingNulls(merged);
}

Dictionary orvo_dictionaryRepresentationForStartPacket(const WDXAgentInfo& info) {
    Dictionary d;
    d.set("deviceType", textOrNull(info.deviceType()));
    d.set("os", textOrNull(info.OS()));
    d.set("osVersion", textOrNull(info.OSVersion()));
    d.set("appName", textOrNull(info.appName()));
    d.set("appVersion", textOrNull(info.appVersion()));
    d.set("operators", textOrNull(info.carrier()));
    // This entry carries the text, such as "wifi", whereas orvo_userData() passes the number, 4 in
    // that case, for the same fact.
    d.set("connectionType", textOrNull(info.networkType()));
    d.set("locale", textOrNull(info.locale()));
    d.set("deviceManufacturer", textOrNull(info.deviceManufacturer()));
    d.set("deviceModel", textOrNull(info.deviceModel()));
    const Dictionary merged = wdx_dictionaryByMergingDictionary(
        d, additions(info, {"screenResolution", "simCount", "language", "appShortVersion", "deviceID", "appID",
                            "installationID", "hasFrontCamera", "isLocationEnabled"}));
    return wdx_dictionaryByRemovingNulls(merged);
}

std::shared_ptr<ORVOUserData> orvo_userData(const WDXAgentInfo& info) {
    std::vector<std::string> operators;
    // An absent or empty carrier leaves the list empty instead of adding a blank name; otherwise
    // it holds exactly one entry.
    if (auto carrier = info.carrier(); carrier && !carrier->empty()) operators.push_back(*carrier);
    // The arguments are matched by position and many neighbours share a type, so two swapped ones
    // would still compile.
    return std::make_shared<ORVOUserData>(info.appVersion(), info.OS(), info.OSVersion(), info.locale(),
                                          info.deviceManufacturer(), info.deviceModel(), orvo_screenResolution(info),
                                          info.appName(), info.deviceType(), std::move(operators), orvo_SIMCount(info),
                                          orvo_connectionType(info), orvo_deviceID(info), orvo_installationID(info),
                                          orvo_hasFrontCamera(info), orvo_isLocationEnabled(info), orvo_appID(info));
}
