/*
 * Checks the value types that drawing and layout rest on: rectangles, affine transforms, colours
 * and paths. These are pure functions on values with no shared state, so each test stands alone.
 * Exact comparison is used where the arithmetic is exact, and EXPECT_NEAR where inverses, sines or
 * square roots bring in rounding.
 */
#include <cmath>

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Path.h"

namespace geometry_test {

using namespace platform::ui;

TEST(Geometry, RectHelpersReadNegativeSizesStandardised) {
    // A negative size extends back from the origin: x runs from 10 - 4 = 6 to 10, and y from 20 -
    // 6 = 14 to 20.
    Rect r(10, 20, -4, -6);
    EXPECT_EQ(minX(r), 6);
    EXPECT_EQ(maxX(r), 10);
    EXPECT_EQ(minY(r), 14);
    EXPECT_EQ(maxY(r), 20);
    EXPECT_EQ(width(r), 4);
    EXPECT_EQ(center(r), (Point{8, 17}));
    EXPECT_EQ(standardized(r), Rect(6, 14, 4, 6));
}

TEST(Geometry, ContainsIncludesMinEdgesOnly) {
    Rect r(0, 0, 10, 10);
    struct Case {
        Point p;
        bool in;
    } cases[] = {{{0, 0}, true}, {{9.99, 9.99}, true}, {{10, 5}, false}, {{5, 10}, false}, {{-0.01, 5}, false}};
    for (auto& c : cases) EXPECT_EQ(contains(r, c.p), c.in) << toString(c.p);
    // Unlike a point, a rectangle may share the max edges and still be contained. The next one
    // fails because 1 + 10 = 11 passes the edge at 10.
    EXPECT_TRUE(contains(r, Rect(0, 0, 10, 10)));
    EXPECT_FALSE(contains(r, Rect(1, 1, 10, 1)));
    EXPECT_FALSE(contains(Rect::null(), Point{0, 0}));
}

TEST(Geometry, IntersectionUnionInsetIntegral) {
    EXPECT_EQ(intersection(Rect(0, 0, 10, 10), Rect(5, 5, 10, 10)), Rect(5, 5, 5, 5));
    EXPECT_TRUE(isNull(intersection(Rect(0, 0, 1, 1), Rect(2, 2, 1, 1))));
    // Touching edges meet in an empty rectangle, which does not intersect.
    EXPECT_FALSE(intersects(Rect(0, 0, 1, 1), Rect(1, 0, 1, 1)));
    // The null rectangle is neutral in a union. Were it treated as a rectangle at some position,
    // the result would grow to include that position.
    EXPECT_EQ(unionRect(Rect::null(), Rect(1, 2, 3, 4)), Rect(1, 2, 3, 4));
    EXPECT_EQ(unionRect(Rect(0, 0, 1, 1), Rect(5, 5, 1, 1)), Rect(0, 0, 6, 6));
    EXPECT_EQ(inset(Rect(0, 0, 10, 10), 2, 3), Rect(2, 3, 6, 4));
    // The insets are read as top, left, bottom, right: x = 2, y = 1, width 10 - 2 - 4 = 4, height
    // 10 - 1 - 3 = 6.
    EXPECT_EQ(inset(Rect(0, 0, 10, 10), EdgeInsets{1, 2, 3, 4}), Rect(2, 1, 4, 6));
    // The width would become 4 - 2 * 3 = -2. An inset that goes past nothing gives null, not a
    // rectangle of negative size.
    EXPECT_TRUE(isNull(inset(Rect(0, 0, 4, 4), 3, 0)));
    // Edges are rounded outwards, not the size: x from 0.5 to 1.7 becomes 0 to 2, and y from -0.5
    // to 0.5 becomes -1 to 1.
    EXPECT_EQ(integral(Rect(0.5, -0.5, 1.2, 1.0)), Rect(0, -1, 2, 2));
    EXPECT_EQ(integral(Rect(1, 1, 2, 2)), Rect(1, 1, 2, 2));
}

TEST(Geometry, TransformsComposeAndInvert) {
    // The first argument is applied first: (1, 1) scales to (2, 3) and then moves to (12, 23). The
    // other order would give (22, 63).
    AffineTransform t = concat(AffineTransform::scale(2, 3), AffineTransform::translation(10, 20));
    EXPECT_EQ(apply(t, Point{1, 1}), (Point{12, 23}));
    AffineTransform inv = invert(t);
    Point back = apply(inv, Point{12, 23});
    EXPECT_NEAR(back.x, 1, 1e-12);
    EXPECT_NEAR(back.y, 1, 1e-12);
    // A quarter turn maps +x onto +y (clockwise on screen).
    Point q = apply(AffineTransform::rotation(M_PI / 2), Point{1, 0});
    EXPECT_NEAR(q.x, 0, 1e-12);
    EXPECT_NEAR(q.y, 1, 1e-12);
    Rect box = apply(AffineTransform::rotation(M_PI / 4), Rect(0, 0, 2, 2));
    EXPECT_NEAR(width(box), 2 * std::sqrt(2.0), 1e-9);
    EXPECT_FALSE(isInvertible(AffineTransform::scale(0, 1)));
    // A transform without an inverse comes back unchanged, so a caller that needs a true inverse
    // has to ask isInvertible first.
    EXPECT_EQ(invert(AffineTransform::scale(0, 1)), AffineTransform::scale(0, 1));
}

TEST(Color, HexForms) {
    // The denominator is the value of the alpha byte that means opaque. Alpha comes first when
    // eight digits are given; with ten digits the last two have no effect on the result.
    struct Case {
        const char* text;
        int denominator;
        bool valid;
        std::uint32_t argb;
    } cases[] = {
        {"#633EA5", 255, true, 0xff633ea5},
        {"cfbeef", 255, true, 0xffcfbeef},
        {"#80FF0000", 255, true, 0x80ff0000},
        {"#32FF0000", 100, true, 0x80ff0000},  // 0x32 = 50 percent
        {"#FF00FF00AB", 255, true, 0xff00ff00},
        {"#1234567", 255, false, 0},
        {"12345", 255, false, 0},
        {"", 255, false, 0},
        {"#GG0000", 255, false, 0},
    };
    for (auto& c : cases) {
        auto color = Color::fromHex(c.text, c.denominator);
        ASSERT_EQ(color.has_value(), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(color->argb32(), c.argb) << c.text;
        }
    }
    EXPECT_EQ(Color::fromHex("#80633EA5")->hexString(), "80633ea5");
    // Alpha is written out of 100 here: 0.5 becomes 50, which is 32 in hex.
    EXPECT_EQ(Color::fromRGB(0x123456, 0.5).hexString(100), "32123456");
}

TEST(Path, ContainsFollowsTheFillRule) {
    Path p;
    p.addRect(Rect(0, 0, 10, 10));
    p.addRect(Rect(2, 2, 6, 6));  // same direction: a hole only under even-odd
    EXPECT_TRUE(p.contains({5, 5}, FillRule::NonZero));
    EXPECT_FALSE(p.contains({5, 5}, FillRule::EvenOdd));
    EXPECT_TRUE(p.contains({1, 1}, FillRule::EvenOdd));
    Path circle = Path::ellipse(Rect(0, 0, 10, 10));
    EXPECT_TRUE(circle.contains({5, 5}));
    // The corner point is about 6.4 from the centre (5, 5), outside the radius of 5, though inside
    // the bounding rectangle.
    EXPECT_FALSE(circle.contains({0.5, 0.5}));
    Path rounded = Path::roundedRect(Rect(0, 0, 10, 10), 100);  // radius limited to 5: a circle
    EXPECT_FALSE(rounded.contains({0.5, 0.5}));
    EXPECT_TRUE(rounded.contains({5, 0.5}));
}

}  // namespace geometry_test
