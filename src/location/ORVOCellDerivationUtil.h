// ORVOCellDerivationUtil: conversions between arc-seconds, degrees and the
// grid's distance unit (one degree of latitude is 113 units, one degree of
// longitude 106 units, at every latitude).
//
// The products are taken before the division, so that results match the
// grid's published figures bit for bit (3600 arc-seconds of latitude are
// 112.99999999999999 units). Inline: every point lookup runs them.
#pragma once
#include "CardServicesExport.h"

CARDSERVICES_API_BEGIN

class ORVOCellDerivationUtil {
public:
    // Arc-seconds of latitude to grid units: x * 1.13 / 36.
    static double convertLatitudeToDistance(double arcSeconds) { return arcSeconds * 1.13 / 36; }
    // Arc-seconds of longitude to grid units: x * 1.06 / 36.
    static double convertLongitudeToDistance(double arcSeconds) { return arcSeconds * 1.06 / 36; }
    // Grid units to degrees of latitude: d / 113.
    static double convertDistanceToLatitude(double distance) { return distance / 113; }
    // Grid units to degrees of longitude: d / 106.
    static double convertDistanceToLongitude(double distance) { return distance / 106; }
};

CARDSERVICES_API_END
