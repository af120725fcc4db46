// The plain text decorator: made with a style like every decorator, with
// no marks or replacement of its own (the base's, which report a failure).
#include <gtest/gtest.h>

#include "platform/core/AssertionHandler.h"
#include "platform/core/JSON.h"
#include "vizlets/data/ORVOVizletPlainTextDecorator.h"

namespace plain_text_decorator_test {

TEST(PlainTextDecorator, KeepsItsStyleAndHasNoMarksOfItsOwn) {
    auto style = orvo_modelFromJSONDictionary<ORVOVizletElementStyle>(platform::json::parse(R"({"textSize":14})"));
    ASSERT_TRUE(style);
    auto decorator = std::make_shared<ORVOVizletPlainTextDecorator>(style);
    std::shared_ptr<ORVOVizletTextDecorator> base = decorator;
    EXPECT_EQ(base->style(), style);
    EXPECT_EQ(std::make_shared<ORVOVizletPlainTextDecorator>(nullptr)->style(), nullptr);

    platform::ScopedAssertionRecorder assertions;
    EXPECT_EQ(base->openingMark(), "");
    EXPECT_EQ(base->closingMark(), "");
    const platform::ui::AttributedString text("<b>x</b> <a href=y>l</a> <i>z</i>");
    EXPECT_EQ(base->decoratedAttributedStringFromMarkerString(text, nullptr, nullptr).string(), text.string());
    // Nothing marks a run for it: every text comes back as it was.
    EXPECT_EQ(base->decorate(text, nullptr).string(), text.string());
    ASSERT_GE(assertions.count(), 3u);
    for (const auto& description : assertions.descriptions()) {
        EXPECT_EQ(description, "This method should not be called, the subclasses need to handle the implementation");
    }
}

}  // namespace plain_text_decorator_test
