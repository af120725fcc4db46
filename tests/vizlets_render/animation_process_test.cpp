// Vector animations are drawn in processes of their own: a file whose
// frames cost the renderer minutes or gigabytes ends its own animation with
// one ERROR line while an animation beside it keeps drawing; a drawing
// process killed in the middle of a frame, or out of memory, ends its
// animation the same way, and the next animation gets a fresh process.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "platform/dispatch/MainLoop.h"
#include "support/AnimationFiles.h"
#include "support/LogCapture.h"
#include "support/RenderTestSupport.h"
#include "support/Sanitizers.h"
#include "support/Skip.h"
#include "support/SourcePaths.h"
#include "vizlets/render/ORVOVizletMediaViews.h"
#include "vizlets/render/detail/VectorAnimationProcess.h"

namespace animation_process_test {

using namespace animtest;

namespace {

std::string confetti() {
    std::ifstream in(std::string(CS_TEST_DIR) + "/resources/bundle/confetti.json", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::shared_ptr<ORVOVectorAnimationPlayerView> player(double side) {
    auto view = platform::ui::makeView<ORVOVectorAnimationPlayerView>();
    view->setFrame(platform::ui::Rect{0, 0, side, side});
    return view;
}

// This process's drawing processes, as the system lists them.
std::set<pid_t> drawingProcesses() {
    std::set<pid_t> found;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat{std::istreambuf_iterator<char>(in), {}};
        auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        rest >> state >> parent;
        // The kernel keeps the first 15 bytes of a program's name.
        if (parent == getpid() && stat.substr(open + 1, close - open - 1) == "vector-animatio") {
            found.insert(std::stoi(name));
        }
    }
    return found;
}

bool startsWith(const std::string& text, const std::string& start) { return text.rfind(start, 0) == 0; }

// No drawing process is left but those of `before` (which may have ended
// since: a player let go while a frame was in flight ends its process when
// the frame comes back).
bool noneLeftBut(const std::set<pid_t>& before) {
    for (pid_t pid : drawingProcesses()) {
        if (!before.count(pid)) return false;
    }
    return true;
}

}  // namespace

// Each file is within the check's bounds and costs the renderer far more
// than a frame's time or the drawing process's memory. Played beside a
// harmless animation, it is stopped at its first frame with one ERROR
// naming it and why, the harmless one draws while the hostile frame is
// being drawn and goes on after it, and the application goes on.
TEST(AnimationProcessTest, AHostileFrameEndsItsOwnAnimationWhileTheOneBesideItKeepsDrawing) {
    struct Case {
        std::string name;
        std::string json;
        double side;
    };
    const std::vector<Case> cases = {
        {"dashes of a millionth", dashedSquare(), 375},
        {"a stroke 50000 wide", wideStroke(), 100},
        {"fifty mattes", mattes(50), 2048},
        {"a dashed zigzag of 10000 points", dashedZigzag(10000), 375},
        {"a zigzag of 50000 points in dashes of a tenth", dashedZigzag(50000, "0.1"), 375},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cstest::LogCapture log;
        auto harmless = player(200);
        ASSERT_TRUE(harmless->loadAnimationData(confetti(), "harmless"));
        harmless->play();
        ASSERT_TRUE(rendertest::waitFor([&] { return harmless->image() != nullptr; }));

        auto hostile = player(c.side);
        ASSERT_TRUE(hostile->loadAnimationData(c.json, c.name));
        hostile->play();
        // While the hostile frame is being drawn, the harmless animation
        // draws on.
        std::set<std::size_t> shown;
        ASSERT_TRUE(rendertest::waitFor([&] {
            if (hostile->isDrawingFrame()) shown.insert(harmless->currentFrameNumber());
            return !log.errors().empty();
        }));
        EXPECT_GE(shown.size(), 3u);
        ASSERT_EQ(log.errors().size(), 1u);
        const std::string error = log.errors()[0];
        // Its first frame, or on a fast machine one soon after it (the first
        // frame has four times the time).
        EXPECT_TRUE(startsWith(error, "Stopped the vector animation " + c.name + ": frame ")) << error;
        EXPECT_TRUE(error.find(" s to draw (its drawing process was stopped)") != std::string::npos ||
                    error.find("ran out of memory") != std::string::npos ||
                    error.find("costs too much to draw") != std::string::npos)
            << error;
        EXPECT_FALSE(hostile->isPlaying());

        // The harmless animation goes on; the hostile one stays stopped.
        const std::size_t before = harmless->currentFrameNumber();
        ASSERT_TRUE(rendertest::waitFor([&] { return harmless->currentFrameNumber() != before; }));
        hostile->play();
        platform::MainLoop::main()->runFor(0.2);
        EXPECT_FALSE(hostile->isPlaying());
        EXPECT_TRUE(harmless->isPlaying());
        EXPECT_EQ(log.errors().size(), 1u);
    }
}

// A drawing process killed in the middle of a frame ends that animation
// with one ERROR; a frame asked for again draws nothing, and the next
// animation, in the same player, gets a fresh process and plays.
TEST(AnimationProcessTest, ADrawingProcessKilledMidFrameEndsItsAnimationAndTheNextPlays) {
    cstest::LogCapture log;
    const auto before = drawingProcesses();
    auto view = player(100);
    view->setFrameTimeLimit(60);
    ASSERT_TRUE(view->loadAnimationData(wideStroke(), "wide"));
    auto mine = drawingProcesses();
    for (pid_t pid : before) mine.erase(pid);
    ASSERT_EQ(mine.size(), 1u);
    view->showFrame(0);
    platform::MainLoop::main()->runFor(0.3);
    ASSERT_TRUE(view->isDrawingFrame());
    ASSERT_EQ(kill(*mine.begin(), SIGKILL), 0);
    ASSERT_TRUE(rendertest::waitFor([&] { return !log.errors().empty(); }));
    EXPECT_EQ(log.errors(), std::vector<std::string>{"Stopped the vector animation wide: frame 0 ended its drawing "
                                                     "process (signal 9, Killed)"});
    EXPECT_FALSE(view->drawFrame(1, {100, 100}));
    EXPECT_EQ(log.errors().size(), 1u);
    // The killed process was collected: no child is left behind.
    EXPECT_TRUE(rendertest::waitFor([&] { return noneLeftBut(before); }));

    ASSERT_TRUE(view->loadAnimationData(confetti(), "confetti"));
    view->play();
    ASSERT_TRUE(rendertest::waitFor([&] { return view->image() != nullptr && view->currentFrameNumber() > 1; }));
    EXPECT_EQ(log.errors().size(), 1u);
    view.reset();
    EXPECT_TRUE(rendertest::waitFor([&] { return noneLeftBut(before); }));
}

// A frame that needs more memory than the drawing process may have ends
// the process, not the application: one ERROR says so.
TEST(AnimationProcessTest, AFrameBeyondTheDrawingProcesssMemoryEndsItsAnimation) {
#ifdef CS_TEST_SANITIZED
    CS_SKIP_BUILD("a sanitizer reserves the address space whose limit this test lowers");
#else
    using orvo::detail::VectorAnimationProcess;
    struct Restore {
        ~Restore() { VectorAnimationProcess::setAddressSpaceMiB(VectorAnimationProcess::kDefaultAddressSpaceMiB); }
    } restore;
    cstest::LogCapture log;
    VectorAnimationProcess::setAddressSpaceMiB(128);
    auto view = player(2048);
    view->setFrameTimeLimit(30);  // memory, not time, ends it
    ASSERT_TRUE(view->loadAnimationData(mattes(8), "mattes"));
    view->play();
    ASSERT_TRUE(rendertest::waitFor([&] { return !log.errors().empty(); }));
    EXPECT_EQ(log.errors(), std::vector<std::string>{"Stopped the vector animation mattes: frame 0 ran out of memory "
                                                     "(its drawing process may use 128 MiB)"});
    EXPECT_FALSE(view->isPlaying());
#endif
}

}  // namespace animation_process_test
