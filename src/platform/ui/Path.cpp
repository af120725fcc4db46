#include "platform/ui/Path.h"

#include <algorithm>
#include <cmath>

namespace platform::ui {

namespace {
// Cubic control-point distance for a quarter circle of radius 1.
constexpr double kKappa = 0.5522847498307936;

Point lerp(Point a, Point b, double t) { return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t}; }

Point cubicAt(Point p0, Point p1, Point p2, Point p3, double t) {
    Point a = lerp(p0, p1, t), b = lerp(p1, p2, t), c = lerp(p2, p3, t);
    return lerp(lerp(a, b, t), lerp(b, c, t), t);
}
}  // namespace

Path Path::rect(const Rect& r) {
    Path p;
    p.addRect(r);
    return p;
}

Path Path::roundedRect(const Rect& r, double radius) {
    Path p;
    p.addRoundedRect(r, radius);
    return p;
}

Path Path::ellipse(const Rect& r) {
    Path p;
    p.addEllipse(r);
    return p;
}

void Path::moveTo(Point p) {
    elements_.push_back({Op::Move, {p, {}, {}}});
    start_ = p;
    open_ = true;
}

void Path::lineTo(Point p) {
    if (!open_) {
        moveTo(p);
        return;
    }
    elements_.push_back({Op::Line, {p, {}, {}}});
}

void Path::curveTo(Point c1, Point c2, Point end) {
    if (!open_) moveTo(c1);
    elements_.push_back({Op::Curve, {c1, c2, end}});
}

void Path::quadCurveTo(Point c, Point end) {
    Point p0 = currentPoint().value_or(c);
    if (!open_) moveTo(p0);
    curveTo(lerp(p0, c, 2.0 / 3.0), lerp(end, c, 2.0 / 3.0), end);
}

void Path::arc(Point c, double r, double a0, double a1, bool clockwise) {
    // `clockwise` follows the screen: increasing angles.
    double sweep = a1 - a0;
    if (clockwise) {
        while (sweep < 0) sweep += 2 * M_PI;
        if (sweep > 2 * M_PI) sweep = std::fmod(sweep, 2 * M_PI);
    } else {
        while (sweep > 0) sweep -= 2 * M_PI;
        if (sweep < -2 * M_PI) sweep = std::fmod(sweep, 2 * M_PI);
    }
    Point start{c.x + r * std::cos(a0), c.y + r * std::sin(a0)};
    if (open_)
        lineTo(start);
    else
        moveTo(start);
    int segments = std::max(1, static_cast<int>(std::ceil(std::fabs(sweep) / (M_PI / 2) - 1e-9)));
    double step = sweep / segments;
    double k = 4.0 / 3.0 * std::tan(step / 4);
    double a = a0;
    for (int i = 0; i < segments; ++i) {
        double b = a + step;
        Point p0{c.x + r * std::cos(a), c.y + r * std::sin(a)};
        Point p3{c.x + r * std::cos(b), c.y + r * std::sin(b)};
        Point c1{p0.x - k * r * std::sin(a), p0.y + k * r * std::cos(a)};
        Point c2{p3.x + k * r * std::sin(b), p3.y - k * r * std::cos(b)};
        elements_.push_back({Op::Curve, {c1, c2, p3}});
        a = b;
    }
}

void Path::close() {
    if (!open_) return;
    elements_.push_back({Op::Close, {start_, {}, {}}});
    open_ = false;
}

void Path::addRect(const Rect& r0) {
    if (isNull(r0)) return;
    Rect r = standardized(r0);
    moveTo({minX(r), minY(r)});
    lineTo({maxX(r), minY(r)});
    lineTo({maxX(r), maxY(r)});
    lineTo({minX(r), maxY(r)});
    close();
}

void Path::addRoundedRect(const Rect& r0, double radius) {
    if (isNull(r0)) return;
    Rect r = standardized(r0);
    radius = std::clamp(radius, 0.0, std::min(width(r), height(r)) / 2);
    if (radius <= 0) {
        addRect(r);
        return;
    }
    double x0 = minX(r), y0 = minY(r), x1 = maxX(r), y1 = maxY(r), k = radius * (1 - kKappa);
    moveTo({x0 + radius, y0});
    lineTo({x1 - radius, y0});
    curveTo({x1 - k, y0}, {x1, y0 + k}, {x1, y0 + radius});
    lineTo({x1, y1 - radius});
    curveTo({x1, y1 - k}, {x1 - k, y1}, {x1 - radius, y1});
    lineTo({x0 + radius, y1});
    curveTo({x0 + k, y1}, {x0, y1 - k}, {x0, y1 - radius});
    lineTo({x0, y0 + radius});
    curveTo({x0, y0 + k}, {x0 + k, y0}, {x0 + radius, y0});
    close();
}

void Path::addEllipse(const Rect& r0) {
    if (isNull(r0)) return;
    Rect r = standardized(r0);
    double cx = midX(r), cy = midY(r), rx = width(r) / 2, ry = height(r) / 2;
    double kx = rx * kKappa, ky = ry * kKappa;
    moveTo({cx + rx, cy});
    curveTo({cx + rx, cy + ky}, {cx + kx, cy + ry}, {cx, cy + ry});
    curveTo({cx - kx, cy + ry}, {cx - rx, cy + ky}, {cx - rx, cy});
    curveTo({cx - rx, cy - ky}, {cx - kx, cy - ry}, {cx, cy - ry});
    curveTo({cx + kx, cy - ry}, {cx + rx, cy - ky}, {cx + rx, cy});
    close();
}

void Path::addPath(const Path& other) {
    for (const auto& e : other.elements_) elements_.push_back(e);
    start_ = other.start_;
    open_ = other.open_;
}

std::optional<Point> Path::currentPoint() const {
    if (elements_.empty()) return std::nullopt;
    const Element& e = elements_.back();
    switch (e.op) {
        case Op::Move:
        case Op::Line:
        case Op::Close:
            return e.p[0];
        case Op::Curve:
            return e.p[2];
    }
    return std::nullopt;
}

Rect Path::bounds() const {
    Rect out = Rect::null();
    auto add = [&](Point p) { out = unionRect(out, Rect(p, {0, 0})); };
    for (const auto& e : elements_) {
        if (e.op == Op::Close) continue;
        add(e.p[0]);
        if (e.op == Op::Curve) {
            add(e.p[1]);
            add(e.p[2]);
        }
    }
    return out;
}

Path Path::transformed(const AffineTransform& t) const {
    Path out = *this;
    for (auto& e : out.elements_)
        for (auto& p : e.p) p = apply(t, p);
    out.start_ = apply(t, start_);
    return out;
}

bool Path::contains(Point pt, FillRule rule) const {
    // Flatten to line segments and count signed crossings of a ray to +x.
    int winding = 0;
    Point cur{}, start{};
    bool have = false;
    auto edge = [&](Point a, Point b) {
        if (a.y <= pt.y) {
            if (b.y > pt.y && (b.x - a.x) * (pt.y - a.y) - (pt.x - a.x) * (b.y - a.y) > 0) ++winding;
        } else if (b.y <= pt.y && (b.x - a.x) * (pt.y - a.y) - (pt.x - a.x) * (b.y - a.y) < 0) {
            --winding;
        }
    };
    for (const auto& e : elements_) {
        switch (e.op) {
            case Op::Move:
                if (have) edge(cur, start);
                cur = start = e.p[0];
                have = true;
                break;
            case Op::Line:
                edge(cur, e.p[0]);
                cur = e.p[0];
                break;
            case Op::Curve: {
                constexpr int kSteps = 16;
                Point prev = cur;
                for (int i = 1; i <= kSteps; ++i) {
                    Point q = cubicAt(cur, e.p[0], e.p[1], e.p[2], static_cast<double>(i) / kSteps);
                    edge(prev, q);
                    prev = q;
                }
                cur = e.p[2];
                break;
            }
            case Op::Close:
                edge(cur, start);
                cur = start;
                break;
        }
    }
    if (have) edge(cur, start);
    return rule == FillRule::EvenOdd ? (winding % 2) != 0 : winding != 0;
}

bool operator==(const Path& a, const Path& b) {
    if (a.elements_.size() != b.elements_.size()) return false;
    for (std::size_t i = 0; i < a.elements_.size(); ++i) {
        const auto &x = a.elements_[i], &y = b.elements_[i];
        if (x.op != y.op || !(x.p[0] == y.p[0]) || !(x.p[1] == y.p[1]) || !(x.p[2] == y.p[2])) return false;
    }
    return true;
}

}  // namespace platform::ui
