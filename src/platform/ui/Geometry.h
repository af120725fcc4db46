// Geometry of the view toolkit: points, sizes, rectangles, edge insets and
// affine transforms as small value types in points (doubles), with free
// helpers. Rectangles may have negative sizes; the helpers read them
// standardised. The null rectangle (no area at all, the result of
// intersecting rectangles that do not meet) is distinct from an empty one.
#pragma once

#include <cmath>
#include <limits>
#include <string>
#include "CardServicesExport.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

struct Point {
    double x = 0;
    double y = 0;

    constexpr Point() = default;
    constexpr Point(double x, double y) : x(x), y(y) {}
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0;
    double height = 0;

    constexpr Size() = default;
    constexpr Size(double width, double height) : width(width), height(height) {}
    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    Point origin;
    Size size;

    Rect() = default;
    Rect(Point o, Size s) : origin(o), size(s) {}
    Rect(double x, double y, double w, double h) : origin{x, y}, size{w, h} {}

    // The rectangle with no area and no position.
    static Rect null() {
        double inf = std::numeric_limits<double>::infinity();
        return Rect(inf, inf, 0, 0);
    }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// Distances inward from each edge of a rectangle.
struct EdgeInsets {
    double top = 0;
    double left = 0;
    double bottom = 0;
    double right = 0;

    constexpr EdgeInsets() = default;
    constexpr EdgeInsets(double top, double left, double bottom, double right)
        : top(top), left(left), bottom(bottom), right(right) {}
    friend bool operator==(const EdgeInsets&, const EdgeInsets&) = default;
};

// x' = a*x + c*y + tx, y' = b*x + d*y + ty.
struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;

    static AffineTransform identity() { return {}; }
    static AffineTransform translation(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }
    static AffineTransform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    // Rotation by `angle` radians; positive turns +x towards +y (clockwise on
    // screen, where y grows downward).
    static AffineTransform rotation(double angle);
    friend bool operator==(const AffineTransform&, const AffineTransform&) = default;
};

// --- points and sizes
inline Point operator+(Point p, Point q) { return {p.x + q.x, p.y + q.y}; }
inline Point operator-(Point p, Point q) { return {p.x - q.x, p.y - q.y}; }
double distance(Point p, Point q);

// --- rectangles
bool isNull(const Rect& r);
bool isEmpty(const Rect& r);  // null, or zero width or height
Rect standardized(const Rect& r);
double minX(const Rect& r);
double midX(const Rect& r);
double maxX(const Rect& r);
double minY(const Rect& r);
double midY(const Rect& r);
double maxY(const Rect& r);
double width(const Rect& r);   // always >= 0
double height(const Rect& r);  // always >= 0
Point center(const Rect& r);

// Points on the min edges are inside, on the max edges outside.
bool contains(const Rect& r, Point p);
bool contains(const Rect& outer, const Rect& inner);
bool intersects(const Rect& a, const Rect& b);
Rect intersection(const Rect& a, const Rect& b);  // null when they do not meet
Rect unionRect(const Rect& a, const Rect& b);     // a null side is ignored
Rect offset(const Rect& r, double dx, double dy);
// Shrinks each side by dx / dy (negative values grow); null if nothing stays.
Rect inset(const Rect& r, double dx, double dy);
Rect inset(const Rect& r, const EdgeInsets& insets);
// The smallest rectangle with whole-number edges that holds `r`.
Rect integral(const Rect& r);

// --- edge insets
inline EdgeInsets operator+(const EdgeInsets& a, const EdgeInsets& b) {
    return {a.top + b.top, a.left + b.left, a.bottom + b.bottom, a.right + b.right};
}

// --- transforms
bool isIdentity(const AffineTransform& t);
// First `t`, then `then`.
AffineTransform concat(const AffineTransform& t, const AffineTransform& then);
// The inverse, or `t` unchanged when it cannot be inverted.
AffineTransform invert(const AffineTransform& t);
bool isInvertible(const AffineTransform& t);
AffineTransform translate(const AffineTransform& t, double tx, double ty);  // translate, then t
AffineTransform scale(const AffineTransform& t, double sx, double sy);      // scale, then t
AffineTransform rotate(const AffineTransform& t, double angle);             // rotate, then t
Point apply(const AffineTransform& t, Point p);
Size apply(const AffineTransform& t, Size s);  // no translation
// The bounding box of the transformed rectangle.
Rect apply(const AffineTransform& t, const Rect& r);

// Short text forms for dumps and test messages: "{x, y}", "{w, h}",
// "{{x, y}, {w, h}}", "{top, left, bottom, right}", "[a, b, c, d, tx, ty]".
std::string toString(Point p);
std::string toString(Size s);
std::string toString(const Rect& r);
std::string toString(const EdgeInsets& e);
std::string toString(const AffineTransform& t);

}  // namespace platform::ui

CARDSERVICES_API_END
