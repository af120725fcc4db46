// The whole path in one place: a tree built in code, laid out, driven with
// injected taps and pans, animated on the clock and rendered to a PNG whose
// pixels are checked.
#include <filesystem>

#include "platform/ui/EventInjector.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/TreeDump.h"
#include "platform/ui/Window.h"
#include "support/ControlsTestTools.h"
#include "support/UITestFixture.h"

namespace render_test {

using namespace platform::ui;

namespace {
Pixel rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return {r, g, b, 255}; }

// Lays its cards out in a column with 10-point gaps inside its safe area.
class Column : public View {
public:
    using View::View;

protected:
    void layoutSubviews() override {
        EdgeInsets safe = safeAreaInsets();
        double y = safe.top + 10;
        for (auto& v : subviews()) {
            v->setFrame(Rect(10, y, bounds().size.width - 20, 60));
            y += 70;
        }
    }
};
}  // namespace

class RenderTest : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        Screen screen;
        screen.size = {200, 300};
        screen.scale = 2;
        screen.safeAreaInsets = {20, 0, 0, 0};
        Application::shared().setScreen(screen);
        window = Window::make(screen.bounds());
        window->setBackgroundColor(Color::rgba(1, 1, 1));
        window->makeKeyAndVisible();
        column = makeView<Column>(window->bounds());
        column->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
        window->addSubview(column);
        for (std::uint32_t rgb : {0xff0000u, 0x00ff00u, 0x0000ffu}) {
            auto card = View::make();
            card->setBackgroundColor(Color::fromRGB(rgb));
            cards.push_back(card);
            column->addSubview(card);
        }
    }
    Pixel at(const std::shared_ptr<Bitmap>& b, double x, double y) {
        return b->pixelAt(static_cast<int>(x * b->scale()), static_cast<int>(y * b->scale()));
    }
    std::shared_ptr<Bitmap> render() {
        RenderOptions options;
        options.scale = 2;
        return Renderer::render(*window, options);
    }
    std::shared_ptr<Window> window;
    std::shared_ptr<Column> column;
    std::vector<std::shared_ptr<View>> cards;
};

TEST_F(RenderTest, TreeLaidOutDrivenAnimatedAndRendered) {
    // Layout: three cards below the 20-point safe-area inset.
    auto image = render();
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), 400);
    EXPECT_EQ(cards[0]->frame(), Rect(10, 30, 180, 60));
    EXPECT_EQ(at(image, 100, 60), rgb(255, 0, 0));
    EXPECT_EQ(at(image, 100, 130), rgb(0, 255, 0));
    EXPECT_EQ(at(image, 100, 200), rgb(0, 0, 255));
    EXPECT_EQ(at(image, 5, 60), rgb(255, 255, 255));

    // A tap turns the tapped card black; a pan moves the blue one.
    EventInjector inject(window, clock_);
    for (auto& card : cards) {
        std::weak_ptr<View> weak = card;
        card->addGestureRecognizer(TapGestureRecognizer::make([weak](GestureRecognizer&) {
            if (auto c = weak.lock()) c->setBackgroundColor(Color::black());
        }));
    }
    auto blue = cards[2];
    Point start;
    // The view owns its recognizer: the action refers back to it without owning it.
    blue->addGestureRecognizer(PanGestureRecognizer::make([&, blue = blue.get()](GestureRecognizer& r) {
        auto& pan = static_cast<PanGestureRecognizer&>(r);
        if (r.state() == GestureRecognizer::State::Began) start = blue->center();
        Point t = pan.translationInView(column.get());
        blue->setCenter({start.x + t.x, start.y + t.y});
    }));
    inject.tap({100, 130});
    inject.pan({100, 200}, {100, 260});
    image = render();
    EXPECT_EQ(at(image, 100, 130), rgb(0, 0, 0));
    EXPECT_EQ(at(image, 100, 60), rgb(255, 0, 0));
    EXPECT_EQ(at(image, 100, 260), rgb(0, 0, 255));
    EXPECT_EQ(at(image, 100, 175), rgb(255, 255, 255));

    // Animated on the clock: the model at once, the picture in between.
    cards[0]->setBackgroundColor(Color::rgba(1, 0, 0));
    AnimationOptions linear;
    linear.curve = AnimationCurve::Linear;
    bool done = false;
    Animation::animate(
        1.0, linear, [&] { cards[0]->setAlpha(0); }, [&](bool f) { done = f; });
    RenderOptions mid;
    mid.scale = 2;
    mid.presentationTime = clock_->monotonicNow() + platform::Clock::toDuration(0.5);
    image = Renderer::render(*window, mid);
    Pixel half = at(image, 100, 60);
    EXPECT_NEAR(half.r, 255, 1);
    EXPECT_NEAR(half.g, 128, 2);  // half red over white
    EXPECT_EQ(at(render(), 100, 60), rgb(255, 255, 255));
    advance(1.0);
    EXPECT_TRUE(done);

    std::string path = testing::TempDir() + "/tree.png";
    ASSERT_TRUE(Renderer::renderToPNG(*window, path, mid));
    auto back = Bitmap::readPNG(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pixelAt(200, 520), rgb(0, 0, 255));
}

TEST_F(RenderTest, LayerLookCornersBordersClipsMasksAndShadows) {
    auto root = View::make(Rect(0, 0, 100, 100));
    root->setBackgroundColor(Color::rgba(1, 1, 1));
    auto box = View::make(Rect(10, 10, 80, 80));
    box->setBackgroundColor(Color::rgba(0, 0, 1));
    box->layer().setCornerRadius(20);
    box->layer().setBorderWidth(4);
    box->layer().setBorderColor(Color::rgba(1, 0, 0));
    box->setClipsToBounds(true);
    auto overflow = View::make(Rect(40, 40, 100, 100));  // clipped by the box
    overflow->setBackgroundColor(Color::rgba(0, 1, 0));
    box->addSubview(overflow);
    root->addSubview(box);
    auto image = Renderer::render(*root);
    EXPECT_EQ(image->pixelAt(12, 12), rgb(255, 255, 255));  // rounded away
    EXPECT_EQ(image->pixelAt(50, 12), rgb(255, 0, 0));      // border
    EXPECT_EQ(image->pixelAt(30, 30), rgb(0, 0, 255));
    EXPECT_EQ(image->pixelAt(60, 60), rgb(0, 255, 0));
    EXPECT_EQ(image->pixelAt(95, 95), rgb(255, 255, 255));  // clipped overflow
    EXPECT_EQ(image->pixelAt(88, 60), rgb(255, 0, 0));      // border above subviews

    // A mask layer cuts the view to a circle; opacity blends the whole subtree.
    auto masked = View::make(Rect(0, 0, 100, 100));
    masked->setBackgroundColor(Color::rgba(0, 0, 0));
    auto circle = ShapeLayer::make();
    circle->setFrame(Rect(0, 0, 100, 100));
    circle->setPath(Path::ellipse(Rect(0, 0, 100, 100)));
    masked->layer().setMask(circle);
    auto holder = View::make(Rect(0, 0, 100, 100));
    holder->setBackgroundColor(Color::rgba(1, 1, 1));
    holder->addSubview(masked);
    image = Renderer::render(*holder);
    EXPECT_EQ(image->pixelAt(50, 50), rgb(0, 0, 0));
    EXPECT_EQ(image->pixelAt(3, 3), rgb(255, 255, 255));
    masked->setAlpha(0.5);
    Pixel p = Renderer::render(*holder)->pixelAt(50, 50);
    EXPECT_NEAR(p.r, 128, 1);

    // A shadow falls beside an opaque square.
    auto shadowed = View::make(Rect(10, 10, 40, 40));
    shadowed->setBackgroundColor(Color::rgba(1, 1, 1));
    shadowed->layer().setShadowOpacity(1);
    shadowed->layer().setShadowRadius(0);
    shadowed->layer().setShadowOffset({10, 10});
    auto plate = View::make(Rect(0, 0, 100, 100));
    plate->setBackgroundColor(Color::rgba(0, 1, 0));
    plate->addSubview(shadowed);
    image = Renderer::render(*plate);
    EXPECT_EQ(image->pixelAt(30, 30), rgb(255, 255, 255));
    EXPECT_EQ(image->pixelAt(55, 55), rgb(0, 0, 0));
    EXPECT_EQ(image->pixelAt(75, 75), rgb(0, 255, 0));
}

// Faults the renderer must not hide: a transform Cairo cannot invert, a
// border wider than the view, a picture too large to allocate, a context
// left in an error state by drawing code.
TEST_F(RenderTest, DegenerateLooksAndFailedContextsAreHandled) {
    auto root = View::make(Rect(0, 0, 100, 100));
    root->setBackgroundColor(Color::rgba(1, 1, 1));
    auto flat = View::make(Rect(0, 0, 50, 50));
    flat->setBackgroundColor(Color::rgba(1, 0, 0));
    flat->setTransform(AffineTransform::scale(0, 0));
    root->addSubview(flat);
    auto after = View::make(Rect(50, 50, 50, 50));  // drawn after the flat view
    after->setBackgroundColor(Color::rgba(0, 0, 1));
    root->addSubview(after);
    platform::ErrorPtr error;
    auto image = Renderer::render(*root, {}, &error);
    ASSERT_TRUE(image) << (error ? error->description() : "");
    EXPECT_EQ(image->pixelAt(25, 25), rgb(255, 255, 255));
    EXPECT_EQ(image->pixelAt(75, 75), rgb(0, 0, 255));

    // Borders of half the smaller side and more fill the view (rounded corners kept).
    struct Case {
        double width, radius;
    } borders[] = {{30, 0}, {25, 0}, {500, 0}, {30, 20}};
    for (auto c : borders) {
        auto box = View::make(Rect(0, 0, 80, 50));
        box->setBackgroundColor(Color::rgba(0, 1, 0));
        box->layer().setBorderWidth(c.width);
        box->layer().setBorderColor(Color::rgba(1, 0, 0));
        box->layer().setCornerRadius(c.radius);
        auto holder = View::make(Rect(0, 0, 80, 50));
        holder->setBackgroundColor(Color::rgba(1, 1, 1));
        holder->addSubview(box);
        image = Renderer::render(*holder);
        EXPECT_EQ(image->pixelAt(40, 25), rgb(255, 0, 0)) << c.width;
        EXPECT_EQ(image->pixelAt(10, 10), rgb(255, 0, 0)) << c.width;
        EXPECT_EQ(image->pixelAt(0, 0), c.radius > 0 ? rgb(255, 255, 255) : rgb(255, 0, 0)) << c.width;
    }

    // 12,000 x 12,000 is within the side limit but 144 million pixels: refused
    // with an error before anything is allocated.
    auto huge = View::make(Rect(0, 0, 12000, 12000));
    error = nullptr;
    EXPECT_FALSE(Renderer::render(*huge, {}, &error));
    ASSERT_TRUE(error);
    EXPECT_NE(error->description().find("pixels"), std::string::npos) << error->description();

    // Own drawing that breaks the context makes the render fail, not a blank success.
    class Broken : public View {
    public:
        using View::View;
        void draw(DrawingContext& context, const Rect&) override {
            context.concat(AffineTransform::scale(0, 1));
            context.fillRect(Rect(0, 0, 10, 10));
        }
    };
    auto broken = makeView<Broken>(Rect(0, 0, 20, 20));
    error = nullptr;
    EXPECT_FALSE(Renderer::render(*broken, {}, &error));
    ASSERT_TRUE(error);
    EXPECT_NE(error->description().find("drawing failed"), std::string::npos) << error->description();
}

// A layer's own drawing kept between frames: the same pixels as drawn
// directly, drawn again only after the layer changed, and not used where the
// layer does not land on whole pixels.
TEST_F(RenderTest, LayerContentCacheKeepsUnchangedDrawing) {
    auto root = View::make(Rect(0, 0, 120, 80));
    root->setBackgroundColor(Color::rgba(1, 1, 1));
    auto text = makeView<TextRunView>(Rect(10, 10, 100, 24));
    TextStyle style;
    style.font = "DejaVu Sans 16px";
    text->setStyle(style);
    text->setText("Cached");
    root->addSubview(text);
    auto shape = ShapeLayer::make();
    shape->setFrame(Rect(10, 40, 0, 0));  // the path reaches past its empty bounds
    shape->setPath(Path::ellipse(Rect(0, 0, 30, 30)));
    shape->setFillColor(Color::rgba(0, 0, 1));
    root->layer().addSublayer(shape);

    auto direct = Renderer::render(*root, {.scale = 2});
    LayerContentCache cache;
    auto drawn = [&] {
        RenderOptions options{.scale = 2};
        options.contentCache = &cache;
        return Renderer::render(*root, options);
    };
    auto first = drawn();
    auto second = drawn();
    EXPECT_GT(cache.hits(), 0u);
    auto misses = cache.misses();
    auto differing = [](const Bitmap& a, const Bitmap& b) { return controls_test::differingPixels(a, b, 1); };
    EXPECT_EQ(differing(*direct, *first), 0);
    EXPECT_EQ(differing(*direct, *second), 0);
    EXPECT_EQ(second->pixelAt(50, 110), rgb(0, 0, 255));  // the shape's path, outside its bounds

    text->setText("Changed");
    auto changed = drawn();
    EXPECT_GT(cache.misses(), misses);
    EXPECT_GT(differing(*direct, *changed), 0);
    EXPECT_EQ(differing(*Renderer::render(*root, {.scale = 2}), *changed), 0);

    // Half a pixel off the grid: drawn directly, nothing kept for it.
    text->setFrame(Rect(10.25, 10, 100, 24));
    auto hits = cache.hits();
    misses = cache.misses();
    drawn();
    EXPECT_EQ(cache.misses(), misses);
    EXPECT_GE(cache.hits(), hits);
    root.reset();
    text.reset();
    shape.reset();
    cache.prune();
    EXPECT_EQ(cache.bytes(), 0u);
}

TEST_F(RenderTest, GradientAndShapeLayers) {
    auto v = View::make(Rect(0, 0, 100, 100));
    auto g = GradientLayer::make();
    g->setFrame(Rect(0, 0, 100, 100));
    g->setColors({Color::rgba(0, 0, 0), Color::rgba(1, 1, 1)});
    v->layer().addSublayer(g);
    auto ring = ShapeLayer::make();
    ring->setFrame(Rect(0, 0, 100, 100));
    Path p = Path::ellipse(Rect(10, 10, 80, 80));
    p.addEllipse(Rect(30, 30, 40, 40));
    ring->setPath(p);
    ring->setFillRule(FillRule::EvenOdd);
    ring->setFillColor(Color::rgba(1, 0, 0));
    ring->setStrokeColor(Color::rgba(0, 0, 1));
    ring->setLineWidth(4);
    v->layer().addSublayer(ring);
    auto image = Renderer::render(*v);
    EXPECT_LT(image->pixelAt(50, 2).r, 10);    // top of the gradient: black
    EXPECT_GT(image->pixelAt(50, 97).r, 245);  // bottom: white
    EXPECT_EQ(image->pixelAt(50, 20), rgb(255, 0, 0));
    EXPECT_EQ(image->pixelAt(50, 10), rgb(0, 0, 255));  // on the outer stroke
    Pixel hole = image->pixelAt(50, 50);                // even-odd hole shows the gradient
    EXPECT_EQ(hole.r, hole.g);
}

}  // namespace render_test
