// Shared pieces of the Vizlet rendering tests: the test bundle, main-loop
// waits and the Python reference answers.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/core/Value.h"
#include "platform/ui/Geometry.h"
#include "vizlets/data/ORVOVizletElement.h"
#include "vizlets/data/ORVOVizletElementData.h"

namespace rendertest {

// Makes tests/vizlets_render/resources/bundle the main bundle for the
// fixture's life.
class TestBundle {
public:
    TestBundle();
    ~TestBundle();

private:
    std::shared_ptr<void> previous_;
};

// Runs support/<script> with a JSON file of the requests; the answers.
platform::Value runPythonJSON(const std::string& script, const platform::Value& requests);

// kiwisolver's frames (each in its parent's space) for a system exported by
// exportLayout.
std::map<std::string, platform::ui::Rect> kiwiFrames(const std::string& json);

// Records read from JSON text.
ORVOVizletElementPtr element(const std::string& json);
ORVOVizletElementDataPtr elementData(const std::string& json);

// Pumps the main loop until `done` or 20 s.
bool waitFor(const std::function<bool()>& done, double seconds = 20);

}  // namespace rendertest
