// Where a family's script messages go, driven without a display.
#include <gtest/gtest.h>

#include "platform/ui/web/detail/MessagePlacement.h"

namespace message_placement_test {

using namespace platform::ui::web;

// Messages are placed on the view whose shown document posted them, in
// order; one that no view (or two views) shows is refused once an ask made
// after it came has been answered; answers given before a view changed its
// document settle nothing.
TEST(MessagePlacementTest, PlacesByTheShownDocumentInOrder) {
    using Outcome = MessagePlacement::Outcome;
    auto views = [](const std::vector<Outcome>& outcomes) {
        std::vector<std::string> out;
        for (const auto& o : outcomes)
            out.push_back(o.message.name + (o.view ? "@" + std::to_string(*o.view) : " refused: " + o.refusedBecause));
        return out;
    };
    MessagePlacement placement;
    EXPECT_TRUE(placement.post({"a", platform::Value(), "page-1"}).empty());
    EXPECT_TRUE(placement.needsAsk());
    placement.asked();
    EXPECT_FALSE(placement.needsAsk());
    // Posted while the ask is out: it waits behind the first.
    EXPECT_TRUE(placement.post({"b", platform::Value(), "window-1"}).empty());
    EXPECT_EQ(views(placement.answered({{0, "page-1"}, {1, "window-1"}})), (std::vector<std::string>{"a@0", "b@1"}));
    // Known documents place at once.
    EXPECT_EQ(views(placement.post({"c", platform::Value(), "page-1"})), std::vector<std::string>{"c@0"});
    // An unknown document is asked about again before it is refused (its
    // document may have begun after the last answers).
    EXPECT_TRUE(placement.post({"d", platform::Value(), "page-2"}).empty());
    ASSERT_TRUE(placement.needsAsk());
    placement.asked();
    // The page commits meanwhile: these answers name what may be gone.
    placement.forget();
    EXPECT_TRUE(placement.answered({{0, "page-1"}, {1, "window-1"}}).empty());
    ASSERT_TRUE(placement.needsAsk());
    placement.asked();
    EXPECT_EQ(views(placement.answered({{0, "page-2"}, {1, "window-1"}})), std::vector<std::string>{"d@0"});
    // A document no view shows, and one two views claim.
    placement.post({"e", platform::Value(), "gone"});
    placement.post({"f", platform::Value(), "twice"});
    placement.asked();
    EXPECT_EQ(views(placement.answered({{0, "twice"}, {1, "twice"}})),
              (std::vector<std::string>{"e refused: no view of the page shows the document that posted it",
                                        "f refused: more than one view claims the document that posted it"}));
    EXPECT_EQ(placement.waiting(), 0u);
}

// Messages from a page whose views do not answer wait at most up to the
// bound; the next is refused at once, and none is held for ever.
TEST(MessagePlacementTest, AtTheBoundOfWaitingMessagesTheNextIsRefused) {
    MessagePlacement placement;
    for (std::size_t i = 0; i < MessagePlacement::kMaxWaiting; ++i)
        EXPECT_TRUE(placement.post({"m", platform::Value(), "unknown"}).empty());
    auto refused = placement.post({"over", platform::Value(), "unknown"});
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_FALSE(refused[0].view);
    EXPECT_EQ(refused[0].refusedBecause, "too many messages wait to be placed");
    placement.asked();
    // Views that did not answer in time answer nothing.
    EXPECT_EQ(placement.answered({}).size(), MessagePlacement::kMaxWaiting);
    EXPECT_EQ(placement.waiting(), 0u);
}

}  // namespace message_placement_test
