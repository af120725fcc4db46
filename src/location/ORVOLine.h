// ORVOLine: the line y = slope * x + yIntercept, used as a roof line of a
// grid box to decide whether a point belongs to the row above.
#pragma once
#include "CardServicesExport.h"

CARDSERVICES_API_BEGIN

class ORVOLine {
public:
    ORVOLine() = default;
    ORVOLine(double slope, double yIntercept) : slope_(slope), yIntercept_(yIntercept) {}

    double slope() const { return slope_; }
    void setSlope(double slope) { slope_ = slope; }
    double yIntercept() const { return yIntercept_; }
    void setYIntercept(double yIntercept) { yIntercept_ = yIntercept; }

    // y >= slope * x + yIntercept: a point on the line counts as above.
    bool pointIsAboveLine(double x, double y) const { return y >= slope_ * x + yIntercept_; }

private:
    double slope_ = 0;
    double yIntercept_ = 0;
};

CARDSERVICES_API_END
