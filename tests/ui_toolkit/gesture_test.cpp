/*
 * Drives views, gesture recognisers and controls with injected touches and keys, and checks what
 * reaches the host's code and in which order. The fixture puts one logging view in a window; the
 * injector sends events to that window and uses the fixture's clock_, so waits decide when taps
 * stop counting together and when a double tap fails. Injected coordinates are window points, and
 * the target's origin at (50, 50) must be subtracted to get its own.
 */
#include <functional>
#include <thread>
#include <utility>
#include <vector>

#include "platform/dispatch/detail/MainThreadCheck.h"
#include "platform/ui/Control.h"
#include "platform/ui/EventInjector.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Window.h"
#include "support/UITestFixture.h"

namespace gesture_test {

using namespace platform::ui;
using State = GestureRecognizer::State;

namespace {
// Writes one letter per touch callback, so a single string comparison catches missing, extra and
// misordered calls. It does not call the base methods.
class TouchLog : public View {
public:
    using View::View;
    std::string log;
    void touchesBegan(const TouchList&, const TouchEvent&) override { log += "B"; }
    void touchesMoved(const TouchList&, const TouchEvent&) override { log += "M"; }
    void touchesEnded(const TouchList&, const TouchEvent&) override { log += "E"; }
    void touchesCancelled(const TouchList&, const TouchEvent&) override { log += "C"; }
};

struct Simultaneous : GestureRecognizerDelegate {
    std::optional<bool> shouldRecognizeSimultaneously(GestureRecognizer&, GestureRecognizer&) override { return true; }
};
}  // namespace

// Gives each test a visible key window of 300 x 300 with the target covering 50 to 150 on both
// axes. The base set-up runs first, and the injector is made last because it takes the finished
// window.
class GestureTest : public UITest {
protected:
    void SetUp() override {
        UITest::SetUp();
        window = Window::make(Rect(0, 0, 300, 300));
        window->makeKeyAndVisible();
        target = makeView<TouchLog>(Rect(50, 50, 100, 100));
        window->addSubview(target);
        inject = std::make_unique<EventInjector>(window, clock_);
    }
    std::shared_ptr<Window> window;
    std::shared_ptr<TouchLog> target;
    std::unique_ptr<EventInjector> inject;
};

TEST_F(GestureTest, RawTouchesReachTheHitViewAndTapCountsUp) {
    std::vector<int> counts;
    // Overrides touchesBegan alone, so the other touch callbacks keep View's behaviour. It covers
    // window points 50 to 60, which is why the tap at (55, 55) hits it and the later pan from
    // (100, 100) does not.
    struct Counter : View {
        std::vector<int>* out;
        explicit Counter(std::vector<int>* o) : View(Rect(0, 0, 10, 10)), out(o) {}
        void touchesBegan(const TouchList& t, const TouchEvent&) override { out->push_back(t.front()->tapCount()); }
    };
    auto counter = makeView<Counter>(&counts);
    target->addSubview(counter);
    inject->tap({55, 55}, 3);
    EXPECT_EQ(counts, (std::vector<int>{1, 2, 3}));
    // A pause of one second ends the run of taps, so the next tap counts from 1 again.
    inject->wait(1);
    inject->tap({55, 55});
    EXPECT_EQ(counts.back(), 1);
    target->log.clear();  // the counter passed its ends on
    inject->pan({100, 100}, {120, 100}, 4);
    // Four steps give four moves between the begin and the end.
    EXPECT_EQ(target->log, "BMMMME");
}

TEST_F(GestureTest, TapRecognisedCancelsTheViewsTouches) {
    int taps = 0;
    Point where;
    auto tap = TapGestureRecognizer::make([&](GestureRecognizer& r) {
        ++taps;
        where = r.locationInView(target.get());
    });
    target->addGestureRecognizer(tap);
    inject->tap({60, 70});
    EXPECT_EQ(taps, 1);
    // The window point (60, 70) less the target's origin (50, 50).
    EXPECT_EQ(where, (Point{10, 20}));
    // The view had already seen the touch begin when the tap was recognised, so it gets a cancel
    // in place of the end. With setCancelsTouchesInView(false) below, it gets the normal end.
    EXPECT_EQ(target->log, "BC");
    EXPECT_EQ(tap->state(), State::Possible);  // reset for the next tap
    tap->setCancelsTouchesInView(false);
    target->log.clear();
    inject->wait(1);
    inject->tap({60, 70});
    EXPECT_EQ(taps, 2);
    EXPECT_EQ(target->log, "BE");
    // A tap that moves too far is no tap.
    inject->wait(1);
    inject->pan({60, 60}, {90, 60}, 3);
    EXPECT_EQ(taps, 2);
    // Taps outside the view do not reach it.
    inject->tap({10, 10});
    EXPECT_EQ(taps, 2);
}

TEST_F(GestureTest, SingleTapWaitsForTheDoubleTapToFail) {
    std::string log;
    auto single = TapGestureRecognizer::make([&](GestureRecognizer&) { log += "1"; });
    auto twice = TapGestureRecognizer::make([&](GestureRecognizer&) { log += "2"; });
    twice->setNumberOfTapsRequired(2);
    // Holds the single tap back until the double tap has failed. Without this dependency the first
    // tap of a double tap would already log "1".
    single->requireGestureRecognizerToFail(twice);
    target->addGestureRecognizer(single);
    target->addGestureRecognizer(twice);

    inject->tap({100, 100}, 2);
    EXPECT_EQ(log, "2");
    inject->wait(1);
    log.clear();
    inject->tap({100, 100});
    EXPECT_EQ(log, "");  // waiting for the second tap
    // The two waits bracket the double tap's time limit: still pending after 0.2 s, failed by 0.4
    // s. A change to that limit has to stay within this range or these waits must change too.
    inject->wait(0.2);
    EXPECT_EQ(log, "");
    inject->wait(0.2);  // the double tap fails on the clock
    EXPECT_EQ(log, "1");
    EXPECT_EQ(single->state(), State::Possible);
}

TEST_F(GestureTest, PanReportsStatesTranslationAndVelocity) {
    std::vector<State> states;
    Point translation, velocity;
    auto pan = PanGestureRecognizer::make([&](GestureRecognizer& r) {
        states.push_back(r.state());
        auto& p = static_cast<PanGestureRecognizer&>(r);
        translation = p.translationInView(target.get());
        velocity = p.velocityInView(target.get());
    });
    target->addGestureRecognizer(pan);
    inject->setStepInterval(0.01);
    inject->pan({60, 60}, {120, 90}, 6);  // 60 x 30 points in 0.07 s
    // Stops here if too few callbacks came, since front() and states[1] are read next.
    ASSERT_GE(states.size(), 3u);
    EXPECT_EQ(states.front(), State::Began);
    EXPECT_EQ(states[1], State::Changed);
    EXPECT_EQ(states.back(), State::Ended);
    // Counted from where the touch went down, not from the point at which the pan was recognised.
    EXPECT_EQ(translation, (Point{60, 30}));
    // The speed comes from the moves themselves: the average over the whole 0.07 s would be only
    // about 857.
    EXPECT_NEAR(velocity.x, 1000, 1);  // 10 points every 0.01 s
    EXPECT_NEAR(velocity.y, 500, 1);
    EXPECT_EQ(target->log, "BC");  // cancelled by the move that began the pan
    // In a scaled view, translation is in the view's units.
    target->setTransform(AffineTransform::scale(2, 2));
    states.clear();
    inject->pan({100, 100}, {140, 100}, 4);
    // The touch moves 40 points in the window, and 40 / 2 = 20 in the view scaled by 2.
    EXPECT_EQ(translation, (Point{20, 0}));
}

TEST_F(GestureTest, OneRecogniserWinsUnlessTheDelegateAllowsBoth) {
    int pans = 0, outerPans = 0;
    // Adds 1 only for the callback in state Began, so the totals count gestures and not the
    // Changed and Ended calls that follow.
    auto inner = PanGestureRecognizer::make([&](GestureRecognizer& r) { pans += r.state() == State::Began; });
    auto outer = PanGestureRecognizer::make([&](GestureRecognizer& r) { outerPans += r.state() == State::Began; });
    target->addGestureRecognizer(inner);
    window->addGestureRecognizer(outer);
    inject->pan({60, 60}, {120, 60});
    EXPECT_EQ(pans, 1);
    EXPECT_EQ(outerPans, 0);
    EXPECT_EQ(outer->state(), State::Possible);
    auto both = std::make_shared<Simultaneous>();
    // One delegate answering true is enough: the inner recogniser has none at this point, yet both
    // pans begin.
    outer->setDelegate(both);
    inject->pan({60, 60}, {120, 60});
    EXPECT_EQ(pans, 2);
    EXPECT_EQ(outerPans, 1);
    // Keeps the inner pan from beginning at all. The outer one still begins, so its count rises to
    // 2 while the inner count stays.
    struct Refuse : GestureRecognizerDelegate {
        std::optional<bool> gestureRecognizerShouldBegin(GestureRecognizer&) override { return false; }
    };
    auto refuse = std::make_shared<Refuse>();
    inner->setDelegate(refuse);
    inject->pan({60, 60}, {120, 60});
    EXPECT_EQ(pans, 2);
    EXPECT_EQ(outerPans, 2);
}

TEST_F(GestureTest, ControlEventsFollowTheTouch) {
    auto control = makeView<Control>(Rect(0, 0, 50, 50));
    target->addSubview(control);
    std::vector<unsigned> events;
    control->addTarget(AllEvents, [&](Control&, unsigned e) { events.push_back(e); });
    inject->tap({60, 60});
    EXPECT_EQ(events, (std::vector<unsigned>{TouchDown, TouchUpInside}));
    events.clear();
    inject->wait(1);
    // Drag far away (beyond the slop) and let go outside.
    inject->pan({60, 60}, {60, 290}, 2);
    // The control ends at window y = 100. The first step lands at y = 175, which reports the drag
    // outside and the exit together; the second, at 290, is only another drag outside.
    EXPECT_EQ(events,
              (std::vector<unsigned>{TouchDown, TouchDragOutside, TouchDragExit, TouchDragOutside, TouchUpOutside}));
    events.clear();
    control->sendActionsForControlEvents(ValueChanged | EditingChanged);
    // A mask with several bits is delivered as one call per event, never as the combined value.
    EXPECT_EQ(events, (std::vector<unsigned>{ValueChanged, EditingChanged}));
    control->setEnabled(false);
    events.clear();
    inject->tap({60, 60});
    EXPECT_TRUE(events.empty());
}

TEST_F(GestureTest, KeysGoToTheFirstResponder) {
    // A minimal text input: it may become first responder, does so when a touch ends in it, and
    // returns true to report each key as handled.
    struct Field : View {
        std::string text;
        using View::View;
        bool canBecomeFirstResponder() const override { return true; }
        bool keyPressed(const KeyPress& k) override {
            if (k.key == Key::Character) text += k.text;
            // Removes one byte, not one character. That is enough here, as the only letter deleted
            // is the one-byte "o"; the "é" takes two bytes in UTF-8.
            if (k.key == Key::Backspace && !text.empty()) text.pop_back();
            return true;
        }
        void touchesEnded(const TouchList&, const TouchEvent&) override { becomeFirstResponder(); }
    };
    auto field = makeView<Field>(Rect(0, 0, 100, 30));
    target->addSubview(field);
    // Nothing is first responder yet, so the key finds no taker and sendKey says so.
    EXPECT_FALSE(window->sendKey(keyPress(Key::Character, "x")));
    // The point makes the injector tap there first, which gives the field the focus before the
    // characters arrive.
    inject->type("héllo", Point{60, 60});
    EXPECT_TRUE(field->isFirstResponder());
    EXPECT_EQ(field->text, "héllo");
    inject->press(keyPress(Key::Backspace));
    EXPECT_EQ(field->text, "héll");
    // Taking the view out of the window must also clear the first responder, or keys would still
    // go to a detached view.
    field->removeFromSuperview();
    EXPECT_FALSE(window->firstResponder());
    EXPECT_FALSE(target->becomeFirstResponder());
}

// GoogleTest runs suites whose names end in DeathTest before the others, so the suffix has an
// effect and should stay.
class GestureMainThreadDeathTest : public GestureTest {};

// Disabling a pan under way runs the host's action at once: from another
// thread that call, like the other calls that change a recogniser, stops
// the process before anything runs, naming the call. On the main thread it
// cancels the pan.
TEST_F(GestureMainThreadDeathTest, ChangesFromAnotherThreadStopAtOnce) {
    // In this style the child process runs the test again from its start up to the death
    // statement, rather than continuing from a fork. That suits statements which start threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const bool checks = platform::mainThreadChecksEnabled();
    platform::setMainThreadChecksEnabled(true);  // on by default in debug and sanitizer builds only
    std::vector<State> states;
    auto pan = PanGestureRecognizer::make([&](GestureRecognizer& r) { states.push_back(r.state()); });
    target->addGestureRecognizer(pan);
    inject->touchDown({60, 60});
    inject->touchMove({90, 60});
    ASSERT_EQ(pan->state(), State::Began);
    auto other = TapGestureRecognizer::make();
    // Pairs each call with the name its failure message must contain. The pan is under way while
    // they run, so setEnabled(false) would fire the action if the check came too late.
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"GestureRecognizer::setEnabled", [&] { pan->setEnabled(false); }},
        {"GestureRecognizer::addTarget", [&] { pan->addTarget([](GestureRecognizer&) {}); }},
        {"GestureRecognizer::removeTarget", [&] { pan->removeTarget(1); }},
        {"GestureRecognizer::requireGestureRecognizerToFail", [&] { pan->requireGestureRecognizerToFail(other); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_DEATH(std::thread(call).join(),
                     std::string("Main thread check failed: .*") + name + ".* called off the main-loop thread");
    }
    // The death statements ran in child processes, so this process has seen nothing beyond the
    // initial Began, and the pan is still under way for the next step.
    EXPECT_EQ(states, std::vector<State>{State::Began});
    pan->setEnabled(false);
    EXPECT_EQ(states, (std::vector<State>{State::Began, State::Cancelled}));
    inject->touchUp({90, 60});
    platform::setMainThreadChecksEnabled(checks);
}

}  // namespace gesture_test
