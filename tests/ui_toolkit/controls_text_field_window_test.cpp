// A text field in the GTK window under Xvfb, driven by real input (xdotool):
// a click on the field and key strokes typed at the server reach the field
// through GTK and the window host.
#include <cstdlib>

#include "platform/ui/Window.h"
#include "platform/ui/controls/TextField.h"
#include "platform/ui/window/WindowHost.h"
#include "support/UITestFixture.h"
#include "support/XvfbServer.h"

// Last: Xlib's macros (None, True, Bool...) must not reach the headers above.
#include "support/Skip.h"
#include "support/XServerInput.h"

using namespace platform::ui;
using namespace controls_test;

class TextFieldWindowTest : public UITest {};

TEST_F(TextFieldWindowTest, TypingInTheGtkWindowReachesTheField) {
    std::string xvfb = findXvfb();
    if (xvfb.empty()) CS_SKIP_MISSING("Xvfb is not installed");
    auto& server = programXvfb();  // one per program: GTK opens its display once
    if (server.display().empty()) {
        ASSERT_TRUE(server.start(xvfb));
    }
    controls_test::useDisplayForGtk(server);

    auto window = platform::ui::Window::make(Rect(0, 0, 300, 200));
    window->setBackgroundColor(Color::white(1));
    auto field = makeView<TextField>(Rect(20, 40, 260, 40));
    field->setBackgroundColor(Color::white(0.9));
    window->addSubview(field);
    window->makeKeyAndVisible();
    std::string changes;
    field->addTarget(EditingChanged, [&](Control&, unsigned) { changes += "C"; });

    const std::string title = "text field typing test";
    platform::ErrorPtr error;
    auto host = WindowHost::open(window, title, &error);
    ASSERT_TRUE(host) << (error ? error->description() : "");
    ASSERT_TRUE(host->runUntil([&] { return host->isDrawn(); }, 20));

    ServerWindow input(server.display());
    CS_FIND_SERVER_WINDOW(input, *host, title);

    // A click on the field makes it the first responder.
    input.click(150, 60);
    ASSERT_TRUE(host->runUntil([&] { return field->isFirstResponder(); }, 10));

    ASSERT_TRUE(input.focus());
    ASSERT_TRUE(input.type("Hello, World 42!"));
    ASSERT_TRUE(input.key("BackSpace"));
    // Sixteen characters and one deletion.
    EXPECT_TRUE(host->runUntil([&] { return changes.size() >= 17; }, 20)) << changes.size();
    host->runUntil(nullptr, 0.2);
    EXPECT_EQ(changes.size(), 17u);
    EXPECT_EQ(field->text(), "Hello, World 42");
}
