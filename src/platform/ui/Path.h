// A path in points: subpaths of lines, cubic curves and closes, built by
// value and shared by shape layers, clips and the drawing context. Arcs,
// rounded rectangles and ellipses are turned into curves when added.
#pragma once

#include <optional>
#include <vector>

#include "CardServicesExport.h"
#include "platform/ui/Geometry.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

enum class FillRule { NonZero, EvenOdd };

class Path {
public:
    enum class Op { Move, Line, Curve, Close };
    struct Element {
        Op op;
        Point p[3];  // Move/Line: p[0]; Curve: control 1, control 2, end
    };

    Path() = default;
    static Path rect(const Rect& r);
    static Path roundedRect(const Rect& r, double radius);
    static Path ellipse(const Rect& r);

    void moveTo(Point p);
    void lineTo(Point p);  // starts a subpath at `p` when there is none
    void curveTo(Point c1, Point c2, Point end);
    void quadCurveTo(Point c, Point end);
    // Circle arc around `center` from `startAngle` to `endAngle` (radians,
    // measured as AffineTransform::rotation turns); joined to the current
    // point by a line.
    void arc(Point center, double radius, double startAngle, double endAngle, bool clockwise);
    void close();
    void addRect(const Rect& r);
    // Corner radius is limited to half the shorter side.
    void addRoundedRect(const Rect& r, double radius);
    void addEllipse(const Rect& r);
    void addPath(const Path& other);

    bool isEmpty() const { return elements_.empty(); }
    const std::vector<Element>& elements() const { return elements_; }
    std::optional<Point> currentPoint() const;
    // Bounding box of every point including control points; null when empty.
    Rect bounds() const;
    Path transformed(const AffineTransform& t) const;
    // Whether the filled path covers `p` under the fill rule.
    bool contains(Point p, FillRule rule = FillRule::NonZero) const;

    friend bool operator==(const Path&, const Path&);

private:
    std::vector<Element> elements_;
    Point start_{};
    bool open_ = false;
};

}  // namespace platform::ui

CARDSERVICES_API_END
