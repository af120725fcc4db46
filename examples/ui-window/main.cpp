// An example host that opens a GTK window showing a small view tree: a
// column of cards below a header, each card turning darker when tapped and
// the last one following the pointer when dragged; keys typed go to a line
// at the bottom. The same tree runs headless in the toolkit's tests.
//
//   ui-window                      opens the window until it is closed
//   ui-window --png <file>         renders the tree headless to a PNG instead
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dispatch/MainLoop.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/Window.h"
#include "platform/ui/window/WindowHost.h"

using namespace platform::ui;

namespace {
// A line of text that takes typed keys once tapped.
class TypingLine : public View {
public:
    using View::View;
    bool canBecomeFirstResponder() const override { return true; }
    bool keyPressed(const KeyPress& key) override {
        if (key.key == Key::Character) text_ += key.text;
        if (key.key == Key::Backspace && !text_.empty()) text_.pop_back();
        setNeedsDisplay();
        return true;
    }
    void touchesEnded(const TouchList&, const TouchEvent&) override { becomeFirstResponder(); }
    void draw(DrawingContext& context, const Rect&) override {
        TextStyle style;
        style.font = "DejaVu Sans 16px";
        context.drawText(text_.empty() ? "Tap here and type" : text_, {12, 12}, style);
    }

private:
    std::string text_;
};

class Column : public View {
public:
    using View::View;

protected:
    void layoutSubviews() override {
        EdgeInsets safe = safeAreaInsets();
        double y = safe.top + 12;
        for (auto& v : subviews()) {
            v->setFrame(Rect(12, y, bounds().size.width - 24, 72));
            y += 84;
        }
    }
};

std::shared_ptr<Window> buildTree() {
    Screen screen;
    screen.size = {360, 520};
    screen.scale = 1;
    screen.safeAreaInsets = {24, 0, 0, 0};
    Application::shared().setScreen(screen);
    auto window = Window::make(screen.bounds());
    window->setBackgroundColor(Color::fromHex("#F4F1FA"));
    auto column = makeView<Column>(window->bounds());
    column->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    window->addSubview(column);
    for (const char* hex : {"#633EA5", "#00B898", "#FFBC00", "#D94A49"}) {
        auto card = View::make();
        card->setBackgroundColor(Color::fromHex(hex));
        card->layer().setCornerRadius(12);
        card->layer().setBorderWidth(2);
        card->layer().setBorderColor(Color::rgba(0, 0, 0, 0.25));
        std::weak_ptr<View> weak = card;
        card->addGestureRecognizer(TapGestureRecognizer::make([weak](GestureRecognizer&) {
            auto c = weak.lock();
            if (!c) return;
            Animation::animate(0.3, [&] { c->setAlpha(c->alpha() < 1 ? 1 : 0.5); });
        }));
        column->addSubview(card);
    }
    auto dragged = column->subviews().back();
    auto start = std::make_shared<Point>();
    // A view owns its recognisers and they own their actions: an action
    // that held its own view (or an ancestor) strongly would keep the whole
    // tree alive. Capture views weakly and lock them when the action runs.
    std::weak_ptr<View> weakDragged = dragged;
    std::weak_ptr<View> weakColumn = column;
    dragged->addGestureRecognizer(PanGestureRecognizer::make([weakDragged, weakColumn, start](GestureRecognizer& r) {
        auto dragged = weakDragged.lock();
        auto column = weakColumn.lock();
        if (!dragged || !column) return;
        auto& pan = static_cast<PanGestureRecognizer&>(r);
        if (r.state() == GestureRecognizer::State::Began) *start = dragged->center();
        Point t = pan.translationInView(column.get());
        dragged->setCenter({start->x + t.x, start->y + t.y});
    }));
    auto line = makeView<TypingLine>(Rect(12, 440, 336, 44));
    line->setBackgroundColor(Color::rgba(1, 1, 1));
    line->layer().setCornerRadius(8);
    window->addSubview(line);
    window->makeKeyAndVisible();
    return window;
}
}  // namespace

int main(int argc, char** argv) {
    auto window = buildTree();
    if (argc == 2 && std::strcmp(argv[1], "--check-release") == 0) {
        // Every view of the tree goes with the window.
        std::vector<std::weak_ptr<View>> views;
        std::vector<std::shared_ptr<View>> todo{window};
        while (!todo.empty()) {
            auto v = todo.back();
            todo.pop_back();
            views.push_back(v);
            for (auto& sub : v->subviews()) todo.push_back(sub);
        }
        todo.clear();
        window.reset();
        Application::shared().reset();
        std::size_t alive = 0;
        for (auto& v : views) alive += !v.expired();
        if (alive) std::fprintf(stderr, "%zu of %zu views outlive the window\n", alive, views.size());
        return alive ? 1 : 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--png") == 0) {
        platform::ErrorPtr error;
        if (!Renderer::renderToPNG(*window, argv[2], {}, &error)) {
            std::fprintf(stderr, "%s\n", error ? error->description().c_str() : "render failed");
            return 1;
        }
        return 0;
    }
    platform::ErrorPtr error;
    auto host = WindowHost::open(window, "card-services view toolkit", &error);
    if (!host) {
        std::fprintf(stderr, "%s\n", error ? error->description().c_str() : "no window");
        return 1;
    }
    host->run();
    return 0;
}
