/*
 * Does the rectangle and affine transform arithmetic on plain values, with no shared state.
 * Rectangle operations such as intersection() and inset() settle the null case first, since
 * infinite coordinates can turn into NaN, and then read edges in standardised form, so negative
 * sizes need no cases of their own. Transforms are composed through concat(), on which
 * translate(), scale() and rotate() rest, and a rectangle is transformed by way of its corner
 * points.
 */
#include "platform/ui/Geometry.h"

#include <algorithm>
#include <cstdio>

#include "platform/core/NumberText.h"

namespace platform::ui {

AffineTransform AffineTransform::rotation(double angle) {
    // With apply(), the point (1, 0) lands on (cos, sin), so a quarter turn takes it to about (0,
    // 1).
    double c = std::cos(angle), s = std::sin(angle);
    return {c, s, -s, c, 0, 0};
}

double distance(Point p, Point q) { return std::hypot(p.x - q.x, p.y - q.y); }

// One infinite origin coordinate of either sign is enough, and the size is not looked at. A
// rectangle meant to cover everything therefore can't start at minus infinity: it would count as
// null.
bool isNull(const Rect& r) { return std::isinf(r.origin.x) || std::isinf(r.origin.y); }

// Compares with exactly 0, so a negative width or height is not empty.
bool isEmpty(const Rect& r) { return isNull(r) || r.size.width == 0 || r.size.height == 0; }

Rect standardized(const Rect& r) {
    if (isNull(r)) return r;
    Rect s = r;
    // Moves the origin to the opposite edge and flips the sign, keeping the area covered: x 10
    // with width -4 becomes x 6 with width 4.
    if (s.size.width < 0) {
        s.origin.x += s.size.width;
        s.size.width = -s.size.width;
    }
    if (s.size.height < 0) {
        s.origin.y += s.size.height;
        s.size.height = -s.size.height;
    }
    return s;
}

double minX(const Rect& r) { return standardized(r).origin.x; }
double minY(const Rect& r) { return standardized(r).origin.y; }
double width(const Rect& r) { return std::fabs(r.size.width); }
double height(const Rect& r) { return std::fabs(r.size.height); }
double maxX(const Rect& r) { return minX(r) + width(r); }
double maxY(const Rect& r) { return minY(r) + height(r); }
double midX(const Rect& r) { return minX(r) + width(r) / 2; }
double midY(const Rect& r) { return minY(r) + height(r) / 2; }
Point center(const Rect& r) { return {midX(r), midY(r)}; }

bool contains(const Rect& r, Point p) {
    if (isNull(r)) return false;
    // Half-open ranges let rectangles that share an edge divide the points between them, with none
    // in both. A rectangle of zero width or height contains no point.
    return p.x >= minX(r) && p.x < maxX(r) && p.y >= minY(r) && p.y < maxY(r);
}

bool contains(const Rect& outer, const Rect& inner) {
    if (isNull(outer) || isNull(inner)) return false;
    // Edges may coincide here, unlike in the point test, so a rectangle contains itself.
    return minX(inner) >= minX(outer) && minY(inner) >= minY(outer) && maxX(inner) <= maxX(outer) &&
           maxY(inner) <= maxY(outer);
}

Rect intersection(const Rect& a, const Rect& b) {
    if (isNull(a) || isNull(b)) return Rect::null();
    double x0 = std::max(minX(a), minX(b)), y0 = std::max(minY(a), minY(b));
    double x1 = std::min(maxX(a), maxX(b)), y1 = std::min(maxY(a), maxY(b));
    // The strict comparison keeps rectangles that merely touch: x 0 to 10 and x 10 to 20 give a
    // zero-width rectangle at x 10, not null. intersects() rejects that result through isEmpty().
    if (x1 < x0 || y1 < y0) return Rect::null();
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

bool intersects(const Rect& a, const Rect& b) {
    Rect i = intersection(a, b);
    return !isNull(i) && !isEmpty(i);
}

Rect unionRect(const Rect& a, const Rect& b) {
    // Only null is ignored. An empty rectangle with a finite origin still stretches the union to
    // its position.
    if (isNull(a)) return standardized(b);
    if (isNull(b)) return standardized(a);
    double x0 = std::min(minX(a), minX(b)), y0 = std::min(minY(a), minY(b));
    double x1 = std::max(maxX(a), maxX(b)), y1 = std::max(maxY(a), maxY(b));
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

Rect offset(const Rect& r, double dx, double dy) {
    if (isNull(r)) return r;
    Rect s = standardized(r);
    s.origin.x += dx;
    s.origin.y += dy;
    return s;
}

Rect inset(const Rect& r, double dx, double dy) { return inset(r, EdgeInsets{dy, dx, dy, dx}); }

Rect inset(const Rect& r, const EdgeInsets& e) {
    if (isNull(r)) return r;
    Rect s = standardized(r);
    double w = s.size.width - e.left - e.right;
    double h = s.size.height - e.top - e.bottom;
    // Exactly 0 is kept: a width of 10 inset by 5 on both sides gives an empty rectangle at the
    // middle, while 6 on both sides gives null.
    if (w < 0 || h < 0) return Rect::null();
    return Rect(s.origin.x + e.left, s.origin.y + e.top, w, h);
}

Rect integral(const Rect& r) {
    if (isNull(r)) return r;
    Rect s = standardized(r);
    // Rounds the edges, not the size. From x 0.5 with width 1 the edges become 0 and 2, so the
    // width is 2; rounding the width alone would lose the part beyond 1.
    double x0 = std::floor(s.origin.x), y0 = std::floor(s.origin.y);
    double x1 = std::ceil(s.origin.x + s.size.width), y1 = std::ceil(s.origin.y + s.size.height);
    return Rect(x0, y0, x1 - x0, y1 - y0);
}

bool isIdentity(const AffineTransform& t) { return t == AffineTransform::identity(); }

AffineTransform concat(const AffineTransform& t, const AffineTransform& u) {
    // The translation of t also passes through u: moving by (10, 0) and then scaling by 2 gives tx
    // 20.
    return {t.a * u.a + t.b * u.c, t.a * u.b + t.b * u.d,          t.c * u.a + t.d * u.c,
            t.c * u.b + t.d * u.d, t.tx * u.a + t.ty * u.c + u.tx, t.tx * u.b + t.ty * u.d + u.ty};
}

bool isInvertible(const AffineTransform& t) {
    double det = t.a * t.d - t.b * t.c;
    // The finite test also turns down determinants that overflowed or became NaN.
    return det != 0 && std::isfinite(det);
}

AffineTransform invert(const AffineTransform& t) {
    double det = t.a * t.d - t.b * t.c;
    // Same test as isInvertible(). Callers that must tell a failure from a real inverse need to
    // ask that first, as the returned t looks like any other result.
    if (det == 0 || !std::isfinite(det)) return t;
    return {
        t.d / det, -t.b / det, -t.c / det, t.a / det, (t.c * t.ty - t.d * t.tx) / det, (t.b * t.tx - t.a * t.ty) / det};
}

AffineTransform translate(const AffineTransform& t, double tx, double ty) {
    // The new step comes first in concat(), so it is measured in the coordinates t maps from:
    // translating a scale of 2 by 10 gives tx 20, not 10.
    return concat(AffineTransform::translation(tx, ty), t);
}
AffineTransform scale(const AffineTransform& t, double sx, double sy) {
    return concat(AffineTransform::scale(sx, sy), t);
}
AffineTransform rotate(const AffineTransform& t, double angle) { return concat(AffineTransform::rotation(angle), t); }

Point apply(const AffineTransform& t, Point p) { return {t.a * p.x + t.c * p.y + t.tx, t.b * p.x + t.d * p.y + t.ty}; }

Size apply(const AffineTransform& t, Size s) {
    // Components can come out negative, for example under a half turn.
    return {t.a * s.width + t.c * s.height, t.b * s.width + t.d * s.height};
}

Rect apply(const AffineTransform& t, const Rect& r) {
    if (isNull(r)) return r;
    // The corners of the standardized rectangle (minX ... maxY of r).
    const Rect s = standardized(r);
    const double x0 = s.origin.x, y0 = s.origin.y, x1 = x0 + width(r), y1 = y0 + height(r);
    Point p[4] = {apply(t, Point{x0, y0}), apply(t, Point{x1, y0}), apply(t, Point{x0, y1}), apply(t, Point{x1, y1})};
    double left = p[0].x, right = p[0].x, top = p[0].y, bottom = p[0].y;
    // Under rotation or a flip any corner can become an extreme, so all four are compared. A 4 by
    // 2 rectangle at the origin, given a quarter turn, spans about x -2 to 0 and y 0 to 4. The
    // result never has a negative size.
    for (auto& q : p) {
        left = std::min(left, q.x);
        right = std::max(right, q.x);
        top = std::min(top, q.y);
        bottom = std::max(bottom, q.y);
    }
    return Rect(left, top, right - left, bottom - top);
}

namespace {
std::string num(double v) {
    char buf[32];
    // Negative zero equals 0, so it is printed as "0" rather than "-0". %g keeps six significant
    // digits, so values that differ beyond those give the same text.
    platform::snprintfC(buf, sizeof buf, "%g", v == 0 ? 0.0 : v);
    return buf;
}
}  // namespace

std::string toString(Point p) { return "{" + num(p.x) + ", " + num(p.y) + "}"; }
std::string toString(Size s) { return "{" + num(s.width) + ", " + num(s.height) + "}"; }
std::string toString(const Rect& r) { return "{" + toString(r.origin) + ", " + toString(r.size) + "}"; }
std::string toString(const EdgeInsets& e) {
    return "{" + num(e.top) + ", " + num(e.left) + ", " + num(e.bottom) + ", " + num(e.right) + "}";
}
std::string toString(const AffineTransform& t) {
    return "[" + num(t.a) + ", " + num(t.b) + ", " + num(t.c) + ", " + num(t.d) + ", " + num(t.tx) + ", " + num(t.ty) +
           "]";
}

}  // namespace platform::ui
