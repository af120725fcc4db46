/*
 * Shared plumbing for the rendering tests: process-wide setup, a temporary main bundle, models
 * built from JSON text, waiting on the main loop, and calls to Python scripts. Both script helpers
 * write their input to a file in a temporary directory, pass its path as the argument and parse
 * what the command prints. A failed script is recorded as a non-fatal test failure, so the caller
 * still gets a value back and carries on.
 */
#include "support/RenderTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/core/JSON.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/storage/Bundle.h"
#include "support/TempDir.h"
#include "ui/theme/ThemeValueTransformers.h"

namespace rendertest {

namespace {
// Templates read colours through the theming layer's transformers, which
// the host registers at start.
class TransformersEnvironment : public ::testing::Environment {
public:
    void SetUp() override { orvo_registerUIValueTransformers(); }
};
// Registered during static initialisation, ahead of the test run; GoogleTest owns the object and
// deletes it.
const auto* const transformersEnvironment = ::testing::AddGlobalTestEnvironment(new TransformersEnvironment);
}  // namespace

// The old bundle is read before the new one is set, and the deleter of the held pointer puts it
// back when this object goes away. Nested instances must therefore end in reverse order.
TestBundle::TestBundle() {
    auto previous = platform::Bundle::mainBundle();
    previous_ = std::shared_ptr<void>(new std::shared_ptr<platform::Bundle>(previous), [](void* p) {
        auto* saved = static_cast<std::shared_ptr<platform::Bundle>*>(p);
        platform::Bundle::setMainBundle(*saved);
        delete saved;
    });
    platform::Bundle::setMainBundle(platform::Bundle::bundleWithPath(std::string(CS_TEST_DIR) + "/resources/bundle"));
}

TestBundle::~TestBundle() = default;

platform::Value runPythonJSON(const std::string& script, const platform::Value& requests) {
    cstest::TempDir dir;
    auto path = dir.path() / "requests.json";
    std::ofstream(path) << platform::json::write(requests).value_or("[]");
    int status = -1;
    std::string out = cstest::runCommand(
        "/usr/bin/python3 " + std::string(CS_TEST_DIR) + "/support/" + script + " " + path.string(), &status);
    EXPECT_EQ(status, 0) << script;
    platform::Value value = platform::json::parse(out);
    EXPECT_TRUE(value.isArray()) << out;
    return value;
}

ORVOVizletElementPtr element(const std::string& json) {
    return orvo_modelFromJSONDictionary<ORVOVizletElement>(platform::json::parse(json));
}

ORVOVizletElementDataPtr elementData(const std::string& json) {
    return orvo_modelFromJSONDictionary<ORVOVizletElementData>(platform::json::parse(json));
}

// Runs the main loop while waiting, so work queued there can make the condition true.
bool waitFor(const std::function<bool()>& done, double seconds) {
    return platform::MainLoop::main()->runUntil(done, seconds);
}

std::map<std::string, platform::ui::Rect> kiwiFrames(const std::string& json) {
    cstest::TempDir dir;
    auto path = dir.path() / "layout.json";
    std::ofstream(path) << json;
    int status = -1;
    std::string text = cstest::runCommand(
        "/usr/bin/python3 " + std::string(CS_SOURCE_DIR) + "/tests/ui_toolkit/support/kiwi_layout.py " + path.string(),
        &status);
    EXPECT_EQ(status, 0) << text;
    std::map<std::string, platform::ui::Rect> frames;
    auto value = platform::json::parse(text);
    if (!value.isDictionary()) return frames;
    auto layouts = value["layouts"];
    // Without any layout the result is an empty map; otherwise only the last layout is read, each
    // frame as x, y, width, height.
    if (!layouts.isArray() || layouts.count() == 0) return frames;
    for (const auto& [name, f] : layouts[layouts.count() - 1].dictionaryRef()) {
        frames[name] =
            platform::ui::Rect{f[0].doubleValue(), f[1].doubleValue(), f[2].doubleValue(), f[3].doubleValue()};
    }
    return frames;
}

}  // namespace rendertest
