// Constraint layout of a 200-view screen (40 cards of an icon, a title, a
// subtitle and a badge, stacked in a 390-point root): from scratch, and
// again after one constant changes; and a chain of 1,000 labels, each
// below the one before (Chain1000 rows), from scratch. The same constraints are added and
// solved by Debian's python3-kiwisolver (tests/ui_toolkit/support/
// kiwi_layout.py) in the same run; its figures are reported as
// Kiwisolver_* rows, measured by the script itself (no process start-up),
// each at kiwisolver's best: from scratch with its variables, expressions
// and constraints made beforehand (compare Layout_FromScratch_ConstraintsMade),
// and the change through an edit variable moved with suggestValue. Views
// without an intrinsic size have none (not a zero one) on both sides.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/core/JSON.h"
#include "platform/ui/View.h"
#include "platform/ui/layout/LayoutEngine.h"

using namespace platform::ui;

namespace {

constexpr int kCards = 40;  // 40 × 5 views = 200 below the root

// An empty parent marks the root. A view must be listed after its parent, because buildTree looks
// the parent up among the views it has already made.
struct ViewSpec {
    std::string name, parent;
    Size intrinsic{kNoIntrinsicMetric, kNoIntrinsicMetric};
};
// Reads as first.a1 rel second.a2 * multiplier + constant. With an empty second the constant
// stands alone, so an icon's width is {"icon0", "width", "==", "", "", 0, 40}.
struct ConstraintSpec {
    std::string first, a1, rel, second, a2;
    double multiplier, constant, priority;
};
struct Screen {
    std::vector<ViewSpec> views;
    std::vector<ConstraintSpec> constraints;
    std::size_t changed = 0;  // the constraint whose constant the change bench moves
    // The root's frame is 390 points wide and this high. The cards need 20 + 40 * 60 + 39 * 8 =
    // 2732 points, so the default leaves room, also when the first top moves from 20 to 60.
    double rootHeight = 4000;
};

// Each card adds five views and 19 constraints, 760 constraints in all. Cards hang below one
// another, so a card's position depends on all cards above it, while inside a card the vertical
// run of title and subtitle decides the height.
Screen screen() {
    Screen s;
    const Size none{kNoIntrinsicMetric, kNoIntrinsicMetric};
    s.views.push_back({"root", "", none});
    auto add = [&](std::string f, std::string a1, std::string rel, std::string sec, std::string a2, double m, double c,
                   double p = 1000) {
        s.constraints.push_back({f, a1, rel, sec, a2, m, c, p});
    };
    for (int i = 0; i < kCards; ++i) {
        std::string n = std::to_string(i);
        std::string card = "card" + n, icon = "icon" + n, title = "title" + n, sub = "sub" + n, badge = "badge" + n;
        s.views.push_back({card, "root", none});
        s.views.push_back({icon, card, none});
        s.views.push_back({title, card, {120.0 + i % 7 * 20, 20}});
        // The subtitle starts 64 points into a 358-point card and must end 12 before its edge,
        // which leaves 282. The intrinsic widths run 200, 230, 260, 290, 320, so for i % 5 of 3 or
        // 4 the trailing limit below is what bounds the width.
        s.views.push_back({sub, card, {200.0 + i % 5 * 30, 16}});
        s.views.push_back({badge, card, none});
        add(card, "leading", "==", "root", "leading", 1, 16);
        // Written from the root's side so that the constant is positive: the card's trailing edge
        // lies at 390 - 16 = 374, which makes the card 358 wide.
        add("root", "trailing", "==", card, "trailing", 1, 16);
        if (i == 0)
            add(card, "top", "==", "root", "top", 1, 20);
        else
            add(card, "top", "==", "card" + std::to_string(i - 1), "bottom", 1, 8);
        add(icon, "leading", "==", card, "leading", 1, 12);
        add(icon, "centerY", "==", card, "centerY", 1, 0);
        // No second item: multiplier 0 and empty names leave the constant 40 as the whole right
        // side.
        add(icon, "width", "==", "", "", 0, 40);
        add(icon, "height", "==", icon, "width", 1, 0);
        add(icon, "top", ">=", card, "top", 1, 8);
        add(title, "leading", "==", icon, "trailing", 1, 12);
        add(title, "top", "==", card, "top", 1, 10);
        add(title, "trailing", "<=", badge, "leading", 1, -8);
        add(sub, "leading", "==", title, "leading", 1, 0);
        add(sub, "top", "==", title, "bottom", 1, 4);
        add(sub, "trailing", "<=", card, "trailing", 1, -12);
        // This closes the card's height from its content: 10 above the title, 20 of title, 4
        // between, 16 of subtitle and 10 below give 60. With the gap of 8, cards repeat every 68
        // points.
        add(card, "bottom", "==", sub, "bottom", 1, 10);
        add(badge, "trailing", "==", card, "trailing", 1, -12);
        add(badge, "top", "==", card, "top", 1, 10);
        add(badge, "width", "==", "", "", 0, 24);
        add(badge, "height", "==", badge, "width", 1, 0);
    }
    // An index into the order of the add calls: the first card adds leading (0), trailing (1),
    // then top (2). Adding a constraint ahead of these means changing this number too.
    s.changed = 2;  // the first card's top: every card moves
    return s;
}

// 1,000 labels pinned to the root's sides, each 4 points below the one
// before, the root's bottom at least 8 below the last.
Screen chain() {
    constexpr int kChain = 1000;
    Screen s;
    // Label heights cycle through 16, 20 and 24 and sum to 19996; with 999 gaps of 4 and the top
    // inset of 8 the last label ends at 24000. The closing inequality therefore needs a root of at
    // least 24008, far more than the default height.
    s.rootHeight = 40000;  // room for the whole chain
    s.views.push_back({"root", "", {kNoIntrinsicMetric, kNoIntrinsicMetric}});
    auto add = [&](std::string f, std::string a1, std::string rel, std::string sec, std::string a2, double c) {
        s.constraints.push_back({f, a1, rel, sec, a2, 1, c, 1000});
    };
    for (int i = 0; i < kChain; ++i) {
        std::string n = "label" + std::to_string(i);
        s.views.push_back({n, "root", {80.0 + i % 7 * 10, 16.0 + i % 3 * 4}});
        // Both sides are pinned, so each label is 358 wide whatever its intrinsic width of 80 to
        // 140; the intrinsic height is what spaces the chain.
        add(n, "leading", "==", "root", "leading", 16);
        add("root", "trailing", "==", n, "trailing", 16);
        if (i == 0)
            add(n, "top", "==", "root", "top", 8);
        else
            add(n, "top", "==", "label" + std::to_string(i - 1), "bottom", 4);
    }
    add("root", "bottom", ">=", "label" + std::to_string(kChain - 1), "bottom", 8);
    return s;
}

// A name that is not in the table, such as the empty one of a constraint without a second item,
// gives NotAnAttribute. A misspelled name ends up there too, without an error.
LayoutAttribute attributeNamed(const std::string& a) {
    static const std::map<std::string, LayoutAttribute> names = {
        {"leading", LayoutAttribute::Leading}, {"trailing", LayoutAttribute::Trailing},
        {"top", LayoutAttribute::Top},         {"bottom", LayoutAttribute::Bottom},
        {"width", LayoutAttribute::Width},     {"height", LayoutAttribute::Height},
        {"centerY", LayoutAttribute::CenterY}, {"centerX", LayoutAttribute::CenterX}};
    auto it = names.find(a);
    return it == names.end() ? LayoutAttribute::NotAnAttribute : it->second;
}

class IntrinsicView : public View {
public:
    using View::View;
    // Set by buildTree before the view joins its parent, so that the size is in place when layout
    // first asks for it.
    Size size{kNoIntrinsicMetric, kNoIntrinsicMetric};
    Size intrinsicContentSize() const override { return size; }
};

// The constraints keep the order of Screen::constraints, which lets Screen::changed index either
// list. Assigning an empty Built drops the references held here.
struct Built {
    std::shared_ptr<View> root;
    std::map<std::string, std::shared_ptr<View>> views;
    std::vector<std::shared_ptr<LayoutConstraint>> constraints;
};

// Makes the views in list order. A parent that has not been made yet makes at() throw.
Built buildTree(const Screen& s) {
    Built b;
    for (auto& v : s.views) {
        auto view = makeView<IntrinsicView>(v.parent.empty() ? Rect(0, 0, 390, s.rootHeight) : Rect());
        view->size = v.intrinsic;
        if (v.parent.empty()) {
            b.root = view;
        } else {
            // Children start from an empty Rect and get their place from constraints; the root
            // keeps the frame given above. scenarioJSON writes the same setting for the same
            // views, so both solvers get the same problem.
            view->setTranslatesAutoresizingMaskIntoConstraints(false);
            b.views.at(v.parent)->addSubview(view);
        }
        b.views[v.name] = view;
    }
    return b;
}

// Needs the views of buildTree, and leaves the constraints inactive: activation is a separate step
// so that the benches can choose which part falls inside the timing.
void makeConstraints(const Screen& s, Built& b) {
    for (auto& c : s.constraints) {
        LayoutItem second;
        if (!c.second.empty()) second = LayoutItem(b.views.at(c.second));
        // Anything other than "==" and "<=" is taken as ">=".
        auto rel = c.rel == "=="   ? LayoutRelation::Equal
                   : c.rel == "<=" ? LayoutRelation::LessThanOrEqual
                                   : LayoutRelation::GreaterThanOrEqual;
        auto made = LayoutConstraint::make(LayoutItem(b.views.at(c.first)), attributeNamed(c.a1), rel, second,
                                           attributeNamed(c.a2), c.multiplier, c.constant);
        made->setPriority(static_cast<float>(c.priority));
        b.constraints.push_back(made);
    }
}

Built buildViews(const Screen& s) {
    Built b = buildTree(s);
    makeConstraints(s, b);
    return b;
}

void activate(Built& b) { LayoutConstraint::activate(b.constraints); }

// Writes the screen as the script's input: views, constraints as eight-element arrays, and changes
// as pairs of constraint index and new constant. For the card screen with changedTo 60 that is
// [[2, 60]].
std::string scenarioJSON(const Screen& s, int benchIterations, double changedTo) {
    platform::Array views, constraints;
    for (auto& v : s.views) {
        platform::Dictionary d;
        d.set("name", platform::Value(v.name));
        if (v.parent.empty()) {
            d.set("frame",
                  platform::Value::array({platform::Value::integer(0), platform::Value::integer(0),
                                          platform::Value::integer(390), platform::Value::real(s.rootHeight)}));
        } else {
            d.set("parent", platform::Value(v.parent));
            d.set("translates", platform::Value::boolean(false));
        }
        // kNoIntrinsicMetric is negative, so a view without an intrinsic size gets no entry at
        // all. The width decides for both numbers, which works because these screens give a view
        // both or neither.
        if (v.intrinsic.width >= 0)
            d.set("intrinsic", platform::Value::array({platform::Value::real(v.intrinsic.width),
                                                       platform::Value::real(v.intrinsic.height)}));
        views.push_back(platform::Value(std::move(d)));
    }
    for (auto& c : s.constraints) {
        auto item = [](const std::string& t) { return t.empty() ? platform::Value::null() : platform::Value(t); };
        constraints.push_back(
            platform::Value::array({platform::Value(c.first), platform::Value(c.a1), platform::Value(c.rel),
                                    item(c.second), item(c.a2), platform::Value::real(c.multiplier),
                                    platform::Value::real(c.constant), platform::Value::real(c.priority)}));
    }
    platform::Dictionary root;
    root.set("views", platform::Value(std::move(views)));
    root.set("constraints", platform::Value(std::move(constraints)));
    root.set("changes",
             platform::Value::array({platform::Value::array(
                 {platform::Value::integer(static_cast<std::int64_t>(s.changed)), platform::Value::real(changedTo)})}));
    // Without a positive count the key is left out.
    if (benchIterations > 0) root.set("bench", platform::Value::integer(benchIterations));
    return platform::json::write(platform::Value(std::move(root))).value_or("{}");
}

// Kiwisolver's figures for this screen, measured once per run.
struct KiwiFigures {
    // A negative value means not measured; the Kiwisolver rows turn it into a skipped benchmark.
    double scratchNs = -1, changeNs = -1;
};

KiwiFigures runKiwi(const Screen& screen, int iterations) {
    {
        KiwiFigures f;
        std::string name = (std::filesystem::temp_directory_path() / "layout-bench-XXXXXX").string();
        // mkstemp replaces the X characters inside this same buffer, so path shows the final name
        // afterwards. The string must not be changed while path is in use.
        const char* path = name.data();
        int fd = mkstemp(name.data());
        if (fd < 0) return f;
        {
            // The inner block closes the stream, and so flushes the text, before the script opens
            // the file. The descriptor from mkstemp serves just to create the file.
            std::ofstream out(path);
            out << scenarioJSON(screen, iterations, 60);
        }
        close(fd);
        std::string command =
            std::string("/usr/bin/python3 ") + CS_SOURCE_DIR + "/tests/ui_toolkit/support/kiwi_layout.py " + path;
        std::string output;
        if (FILE* p = popen(command.c_str(), "r")) {
            char buf[1024];
            std::size_t n;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
            pclose(p);
        }
        // Removed after the script has finished, since it reads its input from here.
        unlink(path);
        platform::Value v = platform::json::parse(output);
        f.scratchNs = v["scratchNs"].doubleValue(-1);
        f.changeNs = v["changeNs"].doubleValue(-1);
        return f;
    }
}

const KiwiFigures& kiwiFigures() {
    // The static runs the script on the first call; both rows for this screen then share one
    // measurement.
    static const KiwiFigures figures = runKiwi(screen(), 30);
    return figures;
}

const KiwiFigures& kiwiChainFigures() {
    static const KiwiFigures figures = runKiwi(chain(), 5);
    return figures;
}

// Views and constraints made, then activated and laid out: all timed.
void BM_Layout_FromScratch_WithBuilding(benchmark::State& state) {
    Screen s = screen();
    for (auto _ : state) {
        // This object dies at the end of each pass, so tearing the tree down is timed here, unlike
        // in the two benches below.
        Built b = buildViews(s);
        activate(b);
        b.root->layoutIfNeeded();
        // The last card stands at the end of the dependency chain, with its top at 20 + 39 * 68 =
        // 2672, so reading its frame uses the result of the whole layout.
        benchmark::DoNotOptimize(b.root->subviews().back()->frame());
    }
}
BENCHMARK(BM_Layout_FromScratch_WithBuilding)->Unit(benchmark::kMicrosecond);

// Constraints made, activated, solved and applied; only the views are
// made outside the timing (kiwisolver has no views to make).
void BM_Layout_FromScratch(benchmark::State& state) {
    Screen s = screen();
    for (auto _ : state) {
        state.PauseTiming();
        Built b = buildTree(s);
        state.ResumeTiming();
        makeConstraints(s, b);
        activate(b);
        b.root->layoutIfNeeded();
        benchmark::DoNotOptimize(b.root->subviews().back()->frame());
        state.PauseTiming();
        b = Built{};  // tearing the tree down is not timed
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Layout_FromScratch)->Unit(benchmark::kMicrosecond);

// Only activation, solving and applying the frames timed: the constraints
// are made beforehand, as kiwisolver's expressions are.
void BM_Layout_FromScratch_ConstraintsMade(benchmark::State& state) {
    Screen s = screen();
    for (auto _ : state) {
        state.PauseTiming();
        Built b = buildViews(s);
        state.ResumeTiming();
        activate(b);
        b.root->layoutIfNeeded();
        benchmark::DoNotOptimize(b.root->subviews().back()->frame());
        state.PauseTiming();
        // Emptied while the clock is stopped; otherwise the destructor at the end of the pass
        // would count.
        b = Built{};
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Layout_FromScratch_ConstraintsMade)->Unit(benchmark::kMicrosecond);

void BM_Layout_Chain1000_ConstraintsMade(benchmark::State& state) {
    Screen s = chain();
    for (auto _ : state) {
        state.PauseTiming();
        Built b = buildViews(s);
        state.ResumeTiming();
        activate(b);
        b.root->layoutIfNeeded();
        benchmark::DoNotOptimize(b.root->subviews().back()->frame());
        state.PauseTiming();
        b = Built{};
        state.ResumeTiming();
    }
}
BENCHMARK(BM_Layout_Chain1000_ConstraintsMade)->Unit(benchmark::kMicrosecond);

void BM_Kiwisolver_Chain1000(benchmark::State& state) {
    const auto& f = kiwiChainFigures();
    // SetIterationTime takes seconds, so 250,000 ns is passed as 0.00025 and shown as 250
    // microseconds. The loop does no work of its own, which is why the registration uses manual
    // time and one iteration.
    for (auto _ : state) state.SetIterationTime(f.scratchNs / 1e9);
    if (f.scratchNs < 0) state.SkipWithError("python3-kiwisolver did not run");
}
BENCHMARK(BM_Kiwisolver_Chain1000)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

void BM_Layout_AfterOneConstantChange(benchmark::State& state) {
    Screen s = screen();
    Built b = buildViews(s);
    activate(b);
    b.root->layoutIfNeeded();
    auto& changed = b.constraints.at(s.changed);
    // The constant starts at 20, so beginning with 60 and alternating makes every pass a real
    // change, moving the cards by 40 points down or up. 60 is also the value runKiwi sends to the
    // script.
    double values[2] = {60, changed->constant()};
    int i = 0;
    for (auto _ : state) {
        changed->setConstant(values[i++ & 1]);
        b.root->layoutIfNeeded();
        benchmark::DoNotOptimize(b.root->subviews().back()->frame());
    }
    // Read after the loop, so the count covers the first layout as well as the changes; -1 means
    // the tree has no engine.
    auto engine = LayoutEngine::engineOfTree(*b.root);
    state.counters["rebuilds"] = engine ? engine->rebuildCount() : -1;
}
BENCHMARK(BM_Layout_AfterOneConstantChange)->Unit(benchmark::kMicrosecond);

void BM_Kiwisolver_FromScratch(benchmark::State& state) {
    const auto& f = kiwiFigures();
    for (auto _ : state) state.SetIterationTime(f.scratchNs / 1e9);
    if (f.scratchNs < 0) state.SkipWithError("python3-kiwisolver did not run");
}
BENCHMARK(BM_Kiwisolver_FromScratch)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

void BM_Kiwisolver_AfterOneConstantChange(benchmark::State& state) {
    const auto& f = kiwiFigures();
    for (auto _ : state) state.SetIterationTime(f.changeNs / 1e9);
    if (f.changeNs < 0) state.SkipWithError("python3-kiwisolver did not run");
}
BENCHMARK(BM_Kiwisolver_AfterOneConstantChange)->UseManualTime()->Iterations(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
