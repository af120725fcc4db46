/*
 * Holds a position fix and measures distances between coordinates on the WGS-84 ellipsoid. A
 * distance request is range-checked, then goes through Vincenty's inverse iteration; only a pair
 * for which that does not settle goes on to a search over intermediate points, which runs the same
 * iteration on two shorter legs. Location uses this for its own distances and adds keyed coding,
 * comparison and a text form. Decoding fills the object before its final checks, so after a false
 * return its fields must not be relied on.
 */
#include "platform/device/Location.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include "platform/core/NumberText.h"

namespace platform {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;

// WGS-84.
constexpr double kEquatorialRadius = 6378137.0;
constexpr double kFlattening = 1.0 / 298.257223563;
// Comes to about 6356752.314 m, some 21 km less than the equatorial radius.
constexpr double kPolarRadius = kEquatorialRadius * (1.0 - kFlattening);

// The distance has meaning only when converged is true; otherwise it is just the default 0.
struct VincentyResult {
    bool converged = false;
    double distance = 0;
};

// Vincenty's inverse method for the given longitude difference lambda0 on
// the auxiliary sphere. Converges for every pair that is not nearly
// antipodal.
VincentyResult vincentyInverse(double sinU1, double cosU1, double sinU2, double cosU2, double longitudeDifference) {
    const double f = kFlattening;
    // The first guess is the plain longitude difference. Each round corrects lambda for the
    // flattening, always starting from the original difference, so corrections do not pile up.
    double lambda = longitudeDifference;
    double sinSigma = 0, cosSigma = 0, sigma = 0, cosSqAlpha = 0, cos2SigmaM = 0;
    // The cap ends the loop for nearly antipodal pairs, where lambda can swing back and forth
    // without settling.
    for (int i = 0; i < 200; ++i) {
        const double sinLambda = std::sin(lambda), cosLambda = std::cos(lambda);
        const double t1 = cosU2 * sinLambda;
        const double t2 = cosU1 * sinU2 - sinU1 * cosU2 * cosLambda;
        sinSigma = std::sqrt(t1 * t1 + t2 * t2);
        // Has to come before sinAlpha, which divides by sinSigma.
        if (sinSigma == 0) return {true, 0};  // the same point
        cosSigma = sinU1 * sinU2 + cosU1 * cosU2 * cosLambda;
        // atan2 stays accurate for very small angles and for angles near pi, where acos or asin
        // alone would lose digits.
        sigma = std::atan2(sinSigma, cosSigma);
        const double sinAlpha = cosU1 * cosU2 * sinLambda / sinSigma;
        cosSqAlpha = 1 - sinAlpha * sinAlpha;
        // On the equator cosSqAlpha is 0 and the quotient would be 0/0. The substitute 0 does not
        // affect the result, since c and bigB are then 0 too and cancel each term that uses it.
        cos2SigmaM = cosSqAlpha != 0 ? cosSigma - 2 * sinU1 * sinU2 / cosSqAlpha : 0;  // equatorial line
        const double c = f / 16 * cosSqAlpha * (4 + f * (4 - 3 * cosSqAlpha));
        const double previous = lambda;
        lambda = longitudeDifference +
                 (1 - c) * f * sinAlpha *
                     (sigma + c * sinSigma * (cos2SigmaM + c * cosSigma * (-1 + 2 * cos2SigmaM * cos2SigmaM)));
        // 1e-13 radians is under a micrometre on the ground (6378137 m × 1e-13). Only a settled
        // lambda is turned into a length, using sigma from this last round.
        if (std::fabs(lambda - previous) < 1e-13) {
            const double a2 = kEquatorialRadius * kEquatorialRadius, b2 = kPolarRadius * kPolarRadius;
            const double uSq = cosSqAlpha * (a2 - b2) / b2;
            // Series corrections for the ellipsoid's shape along this path. On the equator uSq is
            // 0, so bigA is 1 and deltaSigma 0. One degree of longitude then settles at sigma =
            // 1°/(1 - f), and multiplying by the polar radius gives about 111319.49 m.
            const double bigA = 1 + uSq / 16384 * (4096 + uSq * (-768 + uSq * (320 - 175 * uSq)));
            const double bigB = uSq / 1024 * (256 + uSq * (-128 + uSq * (74 - 47 * uSq)));
            const double deltaSigma = bigB * sinSigma *
                                      (cos2SigmaM + bigB / 4 *
                                                        (cosSigma * (-1 + 2 * cos2SigmaM * cos2SigmaM) -
                                                         bigB / 6 * cos2SigmaM * (-3 + 4 * sinSigma * sinSigma) *
                                                             (-3 + 4 * cos2SigmaM * cos2SigmaM)));
            return {true, kPolarRadius * bigA * (sigma - deltaSigma)};
        }
    }
    return {};
}

// Vincenty's method between two coordinates in degrees.
VincentyResult vincenty(LocationCoordinate a, LocationCoordinate b) {
    const double f = kFlattening;
    double longitudeDifference = (b.longitude - a.longitude) * kDegree;
    // Takes the short way across the 180° meridian: from -179 to 179 the raw difference of 358°
    // becomes -2°. One correction is enough because valid longitudes differ by at most 360°.
    if (longitudeDifference > kPi) longitudeDifference -= 2 * kPi;
    if (longitudeDifference < -kPi) longitudeDifference += 2 * kPi;
    // Turns geographic latitude into reduced latitude, the form the iteration expects.
    const double u1 = std::atan((1 - f) * std::tan(a.latitude * kDegree));
    const double u2 = std::atan((1 - f) * std::tan(b.latitude * kDegree));
    return vincentyInverse(std::sin(u1), std::cos(u1), std::sin(u2), std::cos(u2), longitudeDifference);
}

// One leg of an antipodal path (a quarter of the way round): always settles.
double legDistance(LocationCoordinate a, LocationCoordinate b) {
    const VincentyResult r = vincenty(a, b);
    // Infinity makes an unsettled leg lose every comparison for the least sum; the default
    // distance of 0 would win it.
    return r.converged ? r.distance : std::numeric_limits<double>::infinity();
}

// The distance of nearly antipodal points, as the least sum of the legs
// through the circle a quarter turn from `from`.
double antipodalDistance(LocationCoordinate from, LocationCoordinate to) {
    // For (0, 0) and (0, 180) the iteration does not settle, and the shortest way runs over a
    // pole. Sample 45 (theta = pi/2) lies on the pole and gives about 20003931 m, less than the
    // 20037508 m along the equator.
    const double lat = from.latitude * kDegree, lon = from.longitude * kDegree;
    const double p[3] = {std::cos(lat) * std::cos(lon), std::cos(lat) * std::sin(lon), std::sin(lat)};
    // e1 is perpendicular to p and horizontal; e2 completes the basis.
    const double e1[3] = {-std::sin(lon), std::cos(lon), 0};
    // The cross product of p and e1, two perpendicular unit vectors, so it has length 1 as well.
    // Since e1 depends only on longitude, the basis also holds at the poles.
    const double e2[3] = {p[1] * e1[2] - p[2] * e1[1], p[2] * e1[0] - p[0] * e1[2], p[0] * e1[1] - p[1] * e1[0]};
    // Theta is the direction of departure from the first point: 0 is east and pi/2 is north. The
    // point a quarter turn away in that direction is converted back to degrees and both legs are
    // measured.
    auto sumThrough = [&](double theta) {
        const double c = std::cos(theta), s = std::sin(theta);
        const double x = c * e1[0] + s * e2[0], y = c * e1[1] + s * e2[1], z = c * e1[2] + s * e2[2];
        // Rounding can push z slightly beyond 1 or -1, where asin would return NaN.
        const LocationCoordinate m{std::asin(std::clamp(z, -1.0, 1.0)) / kDegree, std::atan2(y, x) / kDegree};
        return legDistance(from, m) + legDistance(m, to);
    };
    constexpr int kSamples = 180;
    double samples[kSamples];
    // A coarse scan in steps of 2°, because the sum can have several local minima and the search
    // below finds only the one inside its interval.
    for (int i = 0; i < kSamples; ++i) samples[i] = sumThrough(2 * kPi * i / kSamples);
    double best = std::numeric_limits<double>::infinity();
    for (int i = 0; i < kSamples; ++i) {
        // The indices wrap round since the samples form a circle: sample 0 has sample 179 as its
        // predecessor.
        const double prev = samples[(i + kSamples - 1) % kSamples], next = samples[(i + 1) % kSamples];
        // The comparisons allow equality, so neighbouring samples with the same value are still
        // refined.
        if (!(samples[i] <= prev && samples[i] <= next)) continue;  // refine local minima only
        // Golden-section search over the two neighbouring intervals.
        const double invPhi = (std::sqrt(5.0) - 1) / 2;
        // The interval spans 4° around the sample. For i = 0 it begins at -2°, which is fine
        // because sumThrough is periodic.
        double a = 2 * kPi * (i - 1) / kSamples, b = 2 * kPi * (i + 1) / kSamples;
        double c = b - invPhi * (b - a), d = a + invPhi * (b - a);
        double fc = sumThrough(c), fd = sumThrough(d);
        // Each round keeps about 0.618 of the interval, so the starting width of 0.07 radians
        // falls below 1e-12 after about 52 rounds, within the cap of 60.
        for (int k = 0; k < 60 && b - a > 1e-12; ++k) {
            // The half with the larger inner value is cut away. The surviving inner point takes
            // over the other role with its known sum, so each round costs one new evaluation; the
            // old point must be copied before it is recomputed.
            if (fc < fd) {
                b = d;
                d = c;
                fd = fc;
                c = b - invPhi * (b - a);
                fc = sumThrough(c);
            } else {
                a = c;
                c = d;
                fc = fd;
                d = a + invPhi * (b - a);
                fd = sumThrough(d);
            }
        }
        // The sample itself takes part, so refinement can never give a worse result than the scan.
        best = std::min({best, fc, fd, samples[i]});
    }
    return best;
}

std::string utcTimestamp(Date date) {
    // Rounds towards the past, which matters before 1970: -0.5 becomes -1, the last second of
    // 1969, where a plain cast would give 0.
    const double seconds = std::floor(date.secondsSince1970);
    // Must precede the cast, which is undefined for values that do not fit the integer type. The
    // limit of 1e14 seconds is a little over three million years, so the year also fits an int.
    if (!std::isfinite(seconds) || std::fabs(seconds) > 1e14) return "(invalid date)";
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buffer;
}

}  // namespace

// The limits themselves are valid, so -180 and 180 both pass. NaN fails every comparison and is
// refused without a separate test.
bool isValidLocationCoordinate(LocationCoordinate c) {
    return c.latitude >= -90.0 && c.latitude <= 90.0 && c.longitude >= -180.0 && c.longitude <= 180.0;
}

double geodesicDistance(LocationCoordinate from, LocationCoordinate to) {
    if (!isValidLocationCoordinate(from) || !isValidLocationCoordinate(to)) return std::nan("");
    const VincentyResult result = vincenty(from, to);
    if (result.converged) return result.distance;

    // Nearly antipodal points, where the iteration does not settle. Every
    // path from one point to the other crosses the circle of points a
    // quarter turn away from the first, so the distance is the least sum of
    // the two legs through a point of that circle; both legs are short
    // enough for the iteration above. The sum is flat at its least value,
    // so an error in the crossing point shows only in second order.
    return antipodalDistance(from, to);
}

// Neither constructor checks ranges. An invalid coordinate is kept as given and shows up later as
// a NaN distance.
Location::Location(double latitude, double longitude) : coordinate_{latitude, longitude}, timestamp_(Date::now()) {}

Location::Location(LocationCoordinate coordinate, double altitude, double horizontalAccuracy, double verticalAccuracy,
                   double course, double speed, Date timestamp, std::optional<int> floorLevel)
    : coordinate_(coordinate),
      altitude_(altitude),
      horizontalAccuracy_(horizontalAccuracy),
      verticalAccuracy_(verticalAccuracy),
      course_(course),
      speed_(speed),
      timestamp_(timestamp),
      floor_(floorLevel) {}

double Location::distanceFromLocation(const Location& other) const {
    return geodesicDistance(coordinate_, other.coordinate_);
}

// NaN is treated as equal to NaN, so a fix always matches itself. Numbers are compared exactly,
// without tolerance, and a missing floor differs from floor 0.
bool Location::hasSameValues(const Location& o) const {
    auto same = [](double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    return same(coordinate_.latitude, o.coordinate_.latitude) && same(coordinate_.longitude, o.coordinate_.longitude) &&
           same(altitude_, o.altitude_) && same(horizontalAccuracy_, o.horizontalAccuracy_) &&
           same(verticalAccuracy_, o.verticalAccuracy_) && same(course_, o.course_) && same(speed_, o.speed_) &&
           same(timestamp_.secondsSince1970, o.timestamp_.secondsSince1970) && floor_ == o.floor_;
}

namespace {
// These strings are the stored format shared by encoding and decoding. If the coordinate or
// timestamp keys are renamed, fixes archived earlier no longer decode.
constexpr const char* kLatitudeKey = "kCLLocationCodingKeyCoordinateLatitude";
constexpr const char* kLongitudeKey = "kCLLocationCodingKeyCoordinateLongitude";
constexpr const char* kAltitudeKey = "kCLLocationCodingKeyAltitude";
constexpr const char* kHorizontalAccuracyKey = "kCLLocationCodingKeyHorizontalAccuracy";
constexpr const char* kVerticalAccuracyKey = "kCLLocationCodingKeyVerticalAccuracy";
constexpr const char* kCourseKey = "kCLLocationCodingKeyCourse";
constexpr const char* kSpeedKey = "kCLLocationCodingKeySpeed";
constexpr const char* kTimestampKey = "kCLLocationCodingKeyTimestamp";  // seconds since 2001
constexpr const char* kFloorKey = "kCLLocationCodingKeyFloor";
}  // namespace

void Location::encodeWithCoder(KeyedArchiver& coder) const {
    coder.encodeDouble(coordinate_.latitude, kLatitudeKey);
    coder.encodeDouble(coordinate_.longitude, kLongitudeKey);
    coder.encodeDouble(altitude_, kAltitudeKey);
    coder.encodeDouble(horizontalAccuracy_, kHorizontalAccuracyKey);
    coder.encodeDouble(verticalAccuracy_, kVerticalAccuracyKey);
    coder.encodeDouble(course_, kCourseKey);
    coder.encodeDouble(speed_, kSpeedKey);
    // Stored relative to 2001, while the in-memory value counts from 1970; the two differ by
    // 978307200 seconds.
    coder.encodeDouble(timestamp_.secondsSinceReferenceDate(), kTimestampKey);
    // The key is left out when there is no floor, which is how decoding tells an unknown floor
    // from floor 0.
    if (floor_) coder.encodeInt64(*floor_, kFloorKey);
}

bool Location::initWithCoder(KeyedUnarchiver& coder) {
    // Without a coordinate and a time there is no fix, so their keys are required before any field
    // is touched.
    for (const char* key : {kLatitudeKey, kLongitudeKey, kTimestampKey}) {
        if (!coder.containsValueForKey(key)) return false;
    }
    coordinate_ = {coder.decodeDouble(kLatitudeKey), coder.decodeDouble(kLongitudeKey)};
    altitude_ = coder.decodeDouble(kAltitudeKey);
    horizontalAccuracy_ = coder.decodeDouble(kHorizontalAccuracyKey);
    verticalAccuracy_ = coder.decodeDouble(kVerticalAccuracyKey);
    course_ = coder.decodeDouble(kCourseKey);
    speed_ = coder.decodeDouble(kSpeedKey);
    timestamp_ = Date::fromSecondsSinceReferenceDate(coder.decodeDouble(kTimestampKey));
    if (coder.containsValueForKey(kFloorKey)) {
        const std::int64_t level = coder.decodeInt64(kFloorKey);
        // The range is checked on the 64-bit value, before the cast to int could change it.
        if (level < -1000 || level > 1000) return false;
        floor_ = static_cast<int>(level);
    }
    if (coder.error()) return false;
    // The coordinate is not in this list because the range check at the end already refuses NaN
    // and infinity.
    for (double v : {altitude_, horizontalAccuracy_, verticalAccuracy_, course_, speed_, timestamp_.secondsSince1970}) {
        if (!std::isfinite(v)) return false;
    }
    return isValidLocationCoordinate(coordinate_);
}

std::string Location::description() const {
    char buffer[192];
    // Eight decimals of a degree resolve about a millimetre on the ground, and the plus flag
    // writes the sign for positive values too.
    snprintfC(buffer, sizeof buffer, "<%+.8f,%+.8f> +/- %.2fm (speed %.2f mps / course %.2f) @ ", coordinate_.latitude,
              coordinate_.longitude, horizontalAccuracy_, speed_, course_);
    return buffer + utcTimestamp(timestamp_);
}

}  // namespace platform
