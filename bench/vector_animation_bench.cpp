// The worst vector animation each bound of the player's check lets through,
// and the files whose frames cost the renderer more than any model of it
// said ("hostile_"): the check, the load (the check, and the drawing
// process reading the document) and one frame at a 200-point view and at
// the animation's own size (at most 2048 pixels a side), with the memory
// the loaded animation holds in the application ("held_MiB", bytes
// allocated after the load less before) and the application's peak
// ("peak_MiB"). The billion-copy repeater shows what a refusal costs. Each
// accepted one also plays beside a harmless 200-point animation, with the
// main loop's heartbeat, the harmless animation's frames and both
// processes' memory measured.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "platform/core/Base64.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/ui/Bitmap.h"
#include "platform/ui/image/Image.h"
#include "platform/ui/image/ImageEncoder.h"
#include "support/AnimationFiles.h"
#include "vizlets/render/ORVOVizletMediaViews.h"
#include "vizlets/render/detail/VectorAnimationCheck.h"

namespace {

using namespace animtest;

double allocatedMiB() {
    auto info = ::mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd) / (1 << 20);
}

// The process's resident memory now ("VmRSS") or at its peak since the
// last resetPeak() ("VmHWM"), in MiB.
double statusMiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) return std::stod(line.substr(field.size() + 1)) / 1024;
    }
    return 0;
}
void resetPeak() {
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

double peakMiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

std::string pathOf(int numbers) {  // a closed path of numbers / 6 vertices
    int vertices = numbers / 6;
    std::string v;
    for (int i = 0; i < vertices; ++i) {
        double a = 6.2831853 * i / vertices;
        v += (i ? "," : "") + std::string("[") + std::to_string(32 + 20 * std::cos(a)).substr(0, 5) + "," +
             std::to_string(32 + 20 * std::sin(a)).substr(0, 5) + "]";
    }
    std::string zeros = repeat("[0,0]", vertices);
    return R"({"ty":"sh","ks":{"a":0,"k":{"c":true,"i":[)" + zeros + R"(],"o":[)" + zeros + R"(],"v":[)" + v + "]}}}";
}
const std::string kFill = R"({"ty":"fl","c":{"a":0,"k":[1,0,0,1]},"o":{"a":0,"k":100}})";

std::string embeddedPNG(const std::string& id, int side) {
    auto bitmap = platform::ui::Bitmap::make(side, side);
    auto* p = reinterpret_cast<std::uint32_t*>(bitmap->data());
    for (int i = 0; i < side * side; ++i) p[i] = 0xff000000u | static_cast<std::uint32_t>(i % side) * 0x010101u / 8;
    bitmap->markDirty();
    auto png = platform::ui::pngData(*platform::ui::Image::withBitmap(bitmap));
    return R"({"id":")" + id + R"(","w":)" + std::to_string(side) + R"(,"h":)" + std::to_string(side) +
           R"(,"e":1,"p":"data:image/png;base64,)" + platform::base64Encode(*png) + R"("})";
}

// The worst case of each bound, made once.
const std::map<std::string, std::string>& cases() {
    static const std::map<std::string, std::string> all = [] {
        std::map<std::string, std::string> m;
        const std::string square = group(redSquare());
        m["copies_1000"] = animation(shapeLayer(square + "," + repeater("1000")));
        // 99 × (1 + 66 × 3 + 1) + 1 + the layer = 19,802 items, 6,534 squares drawn.
        m["items_20000"] = animation(shapeLayer(group(square + "," + repeater("66")) + "," + repeater("99")));
        // 100 × 100 copies of one fill-less rectangle: the product at its bound.
        m["product_10000"] = animation(
            shapeLayer(group(group(std::string(R"({"ty":"rc","p":{"a":0,"k":[32,32]},"s":{"a":0,"k":[2,2]}})") + "," +
                                   repeater("100")) +
                             "," + kFill) +
                       "," + repeater("100")));
        // 1,000 copies of a path of 1,980 numbers (330 vertices).
        m["values_2M"] = animation(shapeLayer(group(pathOf(1980) + "," + kFill) + "," + repeater("1000")));
        // 3,333 groups of a path and a fill (9,999 shapes), the paths as long as the byte bound allows.
        for (int numbers = 300;; numbers -= 6) {
            m["bytes_2MiB"] = animation(shapeLayer(repeat(group(pathOf(numbers) + "," + kFill), 3333)));
            if (m["bytes_2MiB"].size() <= orvo::detail::VectorAnimationLimits{}.maxBytes) break;
        }
        m["layers_1000"] = animation(repeat(shapeLayer(redSquare()), 1000));
        m["frames_36000"] =
            animation(shapeLayer(redSquare()), "", R"("v":"5.5.2","w":64,"h":64,"ip":0,"op":36000,"fr":120)");
        m["canvas_4096"] =
            animation(shapeLayer(R"({"ty":"rc","p":{"a":0,"k":[2048,2048]},"s":{"a":0,"k":[4096,4096]}},)" + kFill), "",
                      R"("v":"5.5.2","w":4096,"h":4096,"ip":0,"op":30,"fr":30)");
        // 16 nested precompositions, each showing the next twice: 2^16 uses
        // are refused by the item bound, so the chain shows one.
        std::string chain;
        for (int i = 1; i <= 16; ++i) {
            std::string inner = i < 16 ? precompLayer("a" + std::to_string(i + 1)) : shapeLayer(redSquare());
            chain += (i > 1 ? "," : "") + precomp("a" + std::to_string(i), inner);
        }
        m["nesting_16"] = animation(precompLayer("a1"), chain);
        // 1,000 copies of a 100-point star.
        m["stars_100"] = animation(
            shapeLayer(group(R"({"ty":"sr","sy":1,"p":{"a":0,"k":[32,32]},"r":{"a":0,"k":0},"pt":{"a":0,"k":100},)"
                             R"("ir":{"a":0,"k":10},"is":{"a":0,"k":0},"or":{"a":0,"k":30},"os":{"a":0,"k":0}},)" +
                             kFill) +
                       "," + repeater("1000")));
        m["image_2048"] = animation(R"({"ty":2,"refId":"i","ip":0,"op":100000,"st":0,)" + kTransform + "}",
                                    embeddedPNG("i", 2048), R"("v":"5.5.2","w":2048,"h":2048,"ip":0,"op":30,"fr":30)");
        // The heaviest frames within the bounds: 99 copies of 66 copies of
        // a translucent square covering the 2048-point canvas (6,534 fills,
        // drawn smaller), 900 uses of a precomposition of five such squares,
        // and a stroked triangle two million points wide on a turning layer
        // (drawn at 200 points, too wide to draw at 2048).
        const std::string full = R"({"ty":"rc","p":{"a":0,"k":[1024,1024]},"s":{"a":0,"k":[2048,2048]}},)"
                                 R"({"ty":"fl","c":{"a":0,"k":[1,0,0,1]},"o":{"a":0,"k":10}})";
        const std::string canvas2048 = R"("v":"5.5.2","w":2048,"h":2048,"ip":0,"op":30,"fr":30)";
        m["full_canvas_6534"] =
            animation(shapeLayer(group(group(full) + "," + repeater("66")) + "," + repeater("99")), "", canvas2048);
        m["precomp_900_uses"] = animation(repeat(precompLayer("p"), 900),
                                          precomp("p", shapeLayer(group(full) + "," + repeater("5"))), canvas2048);
        m["turning_triangle_1e6"] = animation(
            R"({"ty":4,"ip":0,"op":100000,"st":0,"ks":{"o":{"a":0,"k":100},"p":{"a":0,"k":[100,100,0]},)"
            R"("r":{"a":1,"k":[{"t":0,"s":[0],"e":[360]},{"t":30,"s":[360]}]},"a":{"a":0,"k":[0,0,0]},)"
            R"("s":{"a":0,"k":[100,100,100]}},"shapes":[{"ty":"sh","ks":{"a":0,"k":{"c":true,"i":[[0,0],[0,0],[0,0]],)"
            R"("o":[[0,0],[0,0],[0,0]],"v":[[-1e6,-1e6],[1e6,-1e6],[0,1e6]]}}},{"ty":"st","c":{"a":0,"k":[1,0,0,1]},)"
            R"("o":{"a":0,"k":100},"w":{"a":0,"k":4}}]})",
            "", R"("v":"5.5.2","w":200,"h":200,"ip":0,"op":30,"fr":30)");
        m["refused_billion"] = billionCopies();
        // Frames within the check's bounds that cost the renderer minutes
        // or gigabytes: the drawing process's limits end them.
        m["hostile_dashes_1e-6"] = dashedSquare();
        m["hostile_stroke_50000"] = wideStroke();
        m["hostile_mattes_16"] = mattes(16);
        m["hostile_mattes_50"] = mattes(50);
        m["hostile_zigzag_10000_dash_1"] = dashedZigzag(10000);
        m["hostile_zigzag_50000_dash_0.1"] = dashedZigzag(50000, "0.1");
        return m;
    }();
    return all;
}

void run(benchmark::State& state, const std::string& name, const std::function<void(const std::string&)>& step) {
    const std::string& json = cases().at(name);
    for (auto _ : state) step(json);
    state.counters["bytes"] = static_cast<double>(json.size());
    state.counters["peak_MiB"] = peakMiB();
}

void BM_Check(benchmark::State& state, std::string name) {
    run(state, name, [&](const std::string& json) {
        auto refusal = orvo::detail::vectorAnimationRefusal(json);
        if (refusal && name.rfind("refused", 0) != 0) state.SkipWithError(refusal->c_str());
        benchmark::DoNotOptimize(refusal);
    });
}

void BM_Load(benchmark::State& state, std::string name) {
    double held = 0;
    run(state, name, [&](const std::string& json) {
        double before = allocatedMiB();
        auto player = std::make_shared<ORVOVectorAnimationPlayerView>();
        bool loaded = player->loadAnimationData(json, name);
        held = allocatedMiB() - before;
        if (!loaded && name.rfind("refused", 0) != 0) state.SkipWithError("not loaded");
    });
    state.counters["held_MiB"] = held;
}

void BM_Frame(benchmark::State& state, std::string name, double side) {
    auto player = std::make_shared<ORVOVectorAnimationPlayerView>();
    if (!player->loadAnimationData(cases().at(name), name)) {
        state.SkipWithError("not loaded");
        return;
    }
    // One frame after another (the player does not draw a frame again),
    // as the player draws them off the main queue.
    std::size_t frame = 0;
    auto [w, h] = player->drawnSize({side, side});
    run(state, name, [&](const std::string&) { player->drawFrame(frame++ % player->totalFrames(), {side, side}); });
    state.counters["drawn_px"] = static_cast<double>(w) * h;
}

// The view a file plays in: the size its report played it at.
double playSide(const std::string& name) {
    if (name == "hostile_stroke_50000") return 100;
    if (name == "hostile_dashes_1e-6" || name.rfind("hostile_zigzag", 0) == 0) return 375;
    return 2048;
}

// The largest peak resident size of this process's drawing processes,
// sampled every 20 ms while it lives (a killed process takes its figure
// with it), in MiB.
class ChildPeak {
public:
    ChildPeak()
        : thread_([this] {
              while (!done_) {
                  sample();
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
              }
          }) {}
    ~ChildPeak() {
        done_ = true;
        thread_.join();
    }
    double mib() const { return peak_ / 1024.0; }

private:
    void sample() {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string pid = entry.path().filename();
            if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream status(entry.path() / "status");
            std::string line;
            bool mine = false;
            double hwm = 0;
            while (std::getline(status, line)) {
                if (line.rfind("PPid:", 0) == 0) mine = std::stol(line.substr(5)) == ::getpid();
                if (line.rfind("VmHWM:", 0) == 0) hwm = std::stod(line.substr(6));
            }
            if (mine) peak_ = std::max(peak_.load(), hwm);
        }
    }
    std::atomic<bool> done_{false};
    std::atomic<double> peak_{0};
    std::thread thread_;
};

// Plays the animation for four seconds at the size of playSide() beside a
// harmless animation (a square, 30 frames) at 200 points, while a
// heartbeat on the main loop, due every 10 ms, notes how late it runs:
// "main_gap_ms" is the longest time between two heartbeats; "stopped"
// whether the player stopped the animation; "harmless_fps" the frames the
// harmless animation showed a second after the first overrun (over the
// whole four seconds without one); "app_growth_MiB" the application's
// resident growth from before the load to its peak while playing;
// "helper_peak_MiB" the drawing processes' largest peak.
void BM_Play(benchmark::State& state, std::string name) {
    using Clock = std::chrono::steady_clock;
    auto loop = platform::MainLoop::main();
    double gap = 0, fps = 0, growth = 0, helperPeak = 0;
    bool stopped = false;
    for (auto _ : state) {
        resetPeak();
        const double before = statusMiB("VmRSS");
        ChildPeak children;
        auto harmless = platform::ui::makeView<ORVOVectorAnimationPlayerView>();
        harmless->setFrame(platform::ui::Rect{0, 0, 200, 200});
        harmless->loadAnimationData(animation(shapeLayer(redSquare())), "harmless");
        harmless->play();
        const double side = playSide(name);
        auto player = platform::ui::makeView<ORVOVectorAnimationPlayerView>();
        player->setFrame(platform::ui::Rect{0, 0, side, side});
        if (!player->loadAnimationData(cases().at(name), name)) {
            state.SkipWithError("not loaded");
            return;
        }
        player->play();
        const auto start = Clock::now();
        auto last = start, end = start + std::chrono::seconds(4);
        std::optional<Clock::time_point> overrun;
        std::size_t frames = 0, frame = SIZE_MAX;
        bool beating = true;
        std::function<void()> beat = [&] {
            auto now = Clock::now();
            gap = std::max(gap, std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
            if (!overrun && !player->isPlaying()) {
                overrun = now;
                frames = 0;
            }
            if (harmless->currentFrameNumber() != frame && harmless->image()) {
                frame = harmless->currentFrameNumber();
                ++frames;
            }
            beating = now < end;
            if (beating) platform::Clock::shared()->scheduleAfter(0.01, [&] { loop->async(beat); });
        };
        beat();
        loop->runUntil([&] { return !beating; }, 6);
        stopped = !player->isPlaying();
        fps = frames / std::chrono::duration<double>(Clock::now() - overrun.value_or(start)).count();
        player->stop();
        harmless->stop();
        loop->runUntil([&] { return !player->isDrawingFrame() && !harmless->isDrawingFrame(); }, 60);
        growth = statusMiB("VmHWM") - before;
        player.reset();
        harmless.reset();
        helperPeak = children.mib();
    }
    state.counters["main_gap_ms"] = gap;
    state.counters["harmless_fps"] = fps;
    state.counters["stopped"] = stopped;
    state.counters["app_growth_MiB"] = growth;
    state.counters["helper_peak_MiB"] = helperPeak;
}

const bool registered = [] {
    for (const auto& [name, json] : cases()) {
        benchmark::RegisterBenchmark(("check/" + name).c_str(), BM_Check, name)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("load/" + name).c_str(), BM_Load, name)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
        if (name.rfind("refused", 0) == 0) continue;
        benchmark::RegisterBenchmark(("play/" + name).c_str(), BM_Play, name)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
        if (name.rfind("hostile", 0) == 0) continue;
        benchmark::RegisterBenchmark(("frame200/" + name).c_str(), BM_Frame, name, 200.0)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("frameOwnSize/" + name).c_str(), BM_Frame, name, 0.0)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("frame2048/" + name).c_str(), BM_Frame, name, 2048.0)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace

BENCHMARK_MAIN();
