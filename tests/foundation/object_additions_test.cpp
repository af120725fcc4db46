// Object helpers: boxed booleans and class names, explicit after-call hooks,
// and regular-expression look-ups with their failure reports.
#include "foundation/ObjectAdditions.h"

#include <gtest/gtest.h>

#include "platform/core/AssertionHandler.h"
#include "support/LogCapture.h"

namespace object_additions_test {

using platform::Value;

namespace {

// Stands for an object with its own class name, which orvo_className has to report in place of a
// built-in one.
class Widget : public platform::Object {
public:
    std::string className() const override { return "Widget"; }
};

// A class offering a hook point on one of its methods, as the view layer does.
class Screen : public std::enable_shared_from_this<Screen> {
public:
    static constexpr const char* kClassName = "TestScreen";
    // Has to run before a hook is installed, since installing on an undeclared selector fails. The
    // selector text, colon included, must be the same here, in the run call below and in the
    // installing call.
    static void declareHooks() { orvo_declareAspectHookPoint(kClassName, "viewDidDisappear:"); }
    void viewDidDisappear(bool animated) {
        // Set before the hooks run, because a hook may rely on the method's own work being done.
        disappeared = true;
        // Passes a shared pointer to the hooks, so the screen itself must be owned by a
        // shared_ptr; shared_from_this throws otherwise.
        orvo_runAspectHooksAfterSelector(kClassName,
                                         "viewDidDisappear:", ORVOAspectInfo{shared_from_this(), {Value(animated)}});
    }
    bool disappeared = false;
};

}  // namespace

TEST(ObjectTest, BoxedBooleansAndClassNames) {
    EXPECT_TRUE(orvo_isBOOL(Value(true)));
    EXPECT_TRUE(orvo_isBOOL(Value(false)));
    // The boxed type decides and not the value, so a number 1 is not a boolean.
    EXPECT_FALSE(orvo_isBOOL(Value(1)));
    EXPECT_FALSE(orvo_isBOOL(Value(0.0)));
    EXPECT_FALSE(orvo_isBOOL(Value("YES")));
    EXPECT_FALSE(orvo_isBOOL(Value()));

    struct Case {
        Value value;
        const char* name;
    };
    // An explicit null is an object with the class name NSNull, while an empty Value is nil and
    // gives an empty name. Integers and floating-point numbers share one name, but booleans have
    // their own.
    for (const Case& c :
         {Case{Value(true), "__NSCFBoolean"}, Case{Value(3), "__NSCFNumber"}, Case{Value(2.5), "__NSCFNumber"},
          Case{Value::null(), "NSNull"}, Case{Value("s"), "NSString"}, Case{Value(platform::Array{}), "NSArray"},
          Case{Value(platform::Dictionary{}), "NSDictionary"}, Case{Value(std::make_shared<Widget>()), "Widget"},
          Case{Value(), ""}}) {
        EXPECT_EQ(orvo_className(c.value), c.name);
    }
    EXPECT_EQ(orvo_className(Widget()), "Widget");
}

TEST(AspectHookTest, HooksRunAfterTheMethodOnEveryInstanceWithTheCallsInformation) {
    // Declares the hook point first; without it the ASSERT below would fail.
    Screen::declareHooks();
    std::vector<std::pair<Screen*, bool>> calls;
    ASSERT_TRUE(orvo_aspectHookAfterSelector(Screen::kClassName, "viewDidDisappear:", [&](const ORVOAspectInfo& info) {
        // The cast must name exactly the type that viewDidDisappear stored, a shared_ptr to
        // Screen; with any other type any_cast throws.
        auto screen = std::any_cast<std::shared_ptr<Screen>>(info.instance);
        EXPECT_TRUE(screen->disappeared);  // after the method's own work
        calls.emplace_back(screen.get(), info.arguments.at(0).boolValue());
    }));
    // A null block still counts as success and adds no call, so the list below holds two entries
    // and not four.
    EXPECT_TRUE(orvo_aspectHookAfterSelector(Screen::kClassName, "viewDidDisappear:", nullptr));  // does nothing

    auto first = std::make_shared<Screen>(), second = std::make_shared<Screen>();
    first->viewDidDisappear(true);
    second->viewDidDisappear(false);
    // The hook is installed for the class name and not for an object, so it sees both instances,
    // in the order of the calls.
    EXPECT_EQ(calls, (std::vector<std::pair<Screen*, bool>>{{first.get(), true}, {second.get(), false}}));
}

TEST(AspectHookTest, ASelectorWithoutHookPointInstallsNothingAndLogs) {
    cstest::LogCapture log;
    // The class is known from the hook tests, but this selector is never declared, so the result
    // is false.
    EXPECT_FALSE(orvo_aspectHookAfterSelector("TestScreen", "noSuchSelector", [](const ORVOAspectInfo&) {}));
    const auto errors = log.errors();
    ASSERT_EQ(errors.size(), 1u);
    // Only the beginning is compared, up to the error code; the rest of the description may vary.
    EXPECT_EQ(errors[0].rfind("Error with aspect hook selector : stringFromSelector : noSuchSelector ,  error : "
                              "Error Domain=AspectErrorDomain Code=2 ",
                              0),
              0u)
        << errors[0];
}

TEST(RegexTest, PatternsMatchAnywhereAndFailuresAreReported) {
    EXPECT_TRUE(orvo_doesRegexPattern(std::string("[0-9]+"), "ab12"));  // no anchoring
    EXPECT_FALSE(orvo_doesRegexPattern(std::string("^[0-9]+$"), "ab12"));
    EXPECT_FALSE(orvo_doesRegexPattern(std::string("AB"), "ab12"));  // no options: case counts
    auto regex = orvo_regexWithPattern(std::string("b1"));
    ASSERT_TRUE(regex);
    // A regex object can be reused for several texts; b1 is found inside ab12, and an empty text
    // has no match for it.
    EXPECT_TRUE(orvo_doesRegexPatternMatchWithString(*regex, "ab12"));
    EXPECT_FALSE(orvo_doesRegexPatternMatchWithString(*regex, ""));

    // Covers a pattern that does not compile, an unclosed group, and no pattern at all. Both take
    // the same path: creating the regex logs one error, then the missing regex fails an assertion
    // that is recorded and logged as the second.
    for (const std::optional<std::string>& pattern : {std::optional<std::string>("("), std::optional<std::string>()}) {
        platform::ScopedAssertionRecorder recorder;
        cstest::LogCapture log;
        // The caller gets a plain false, the same as for a text that does not match; only the
        // reports tell the two apart.
        EXPECT_FALSE(orvo_doesRegexPattern(pattern, "text"));
        EXPECT_EQ(recorder.descriptions(), std::vector<std::string>{"Invalid parameter not satisfying: regex"});
        const auto errors = log.errors();
        ASSERT_EQ(errors.size(), 2u);
        const std::string shown = pattern ? *pattern : "(null)";
        EXPECT_EQ(errors[0].rfind("Unable to create regex with pattern: " + shown + ",\n error: ", 0), 0u) << errors[0];
        EXPECT_EQ(errors[1], "Invalid parameter not satisfying: regex");
    }
}

TEST(RegexTest, RunawayBacktrackingEndsAsNoMatch) {
    // Catastrophic backtracking on a text from outside must not hang the caller.
    const std::string text = std::string(40, 'a') + "!";
    EXPECT_FALSE(orvo_doesRegexPattern(std::string("^(a+)+$"), text));
}

}  // namespace object_additions_test
