// Where a family's script messages go, driven without a display.
#include <gtest/gtest.h>

#include "platform/ui/web/detail/MessagePlacement.h"

namespace message_placement_test {

using namespace platform::ui::web;
using Outcome = MessagePlacement::Outcome;

std::vector<std::string> outcomes(const std::vector<Outcome>& settled) {
    std::vector<std::string> out;
    for (const auto& o : settled)
        out.push_back(o.message.name + (o.view ? "@" + std::to_string(*o.view) : " refused: " + o.refusedBecause));
    return out;
}

std::vector<std::string> post(MessagePlacement& placement, const std::string& name, const std::string& document) {
    return outcomes(placement.post({name, platform::Value(), document}));
}

const std::string kNoView = "no view of the page shows the document that posted it";

// A family of two views (0: the page, 1: a window) that have answered once.
MessagePlacement answeredFamily() {
    MessagePlacement placement;
    placement.viewChanged(0);
    placement.viewChanged(1);
    placement.post({"first", platform::Value(), "page-1"});
    placement.asked();
    placement.answered({{0, "page-1"}, {1, "window-1"}});
    return placement;
}

// Messages are placed on the view whose shown document posted them, in
// order. A view's answer holds until it shows another document: then its
// messages wait for an ask, while the other view's are placed at once.
// Answers given while a view changed its document settle nothing; one that
// no view (or two views) shows is refused.
TEST(MessagePlacementTest, PlacesByTheShownDocumentInOrder) {
    MessagePlacement placement;
    placement.viewChanged(0);
    EXPECT_TRUE(post(placement, "a", "page-1").empty());
    EXPECT_TRUE(placement.needsAsk());
    placement.asked();
    EXPECT_FALSE(placement.needsAsk());
    // A window joins while the ask is out; its message waits with the first.
    placement.viewChanged(1);
    EXPECT_TRUE(post(placement, "b", "window-1").empty());
    EXPECT_EQ(outcomes(placement.answered({{0, "page-1"}})), std::vector<std::string>{"a@0"});
    ASSERT_TRUE(placement.needsAsk());
    placement.asked();
    EXPECT_EQ(outcomes(placement.answered({{0, "page-1"}, {1, "window-1"}})), std::vector<std::string>{"b@1"});
    // Known documents place at once.
    EXPECT_EQ(post(placement, "c", "page-1"), std::vector<std::string>{"c@0"});
    // The page commits: it is asked at once, before anything is posted. Its
    // next document's message waits; the window's does not.
    EXPECT_FALSE(placement.needsAsk());
    placement.viewChanged(0);
    EXPECT_TRUE(placement.needsAsk());
    EXPECT_TRUE(post(placement, "d", "page-2").empty());
    EXPECT_EQ(placement.waitingFor(0), 1u);
    EXPECT_EQ(placement.waitingFor(1), 0u);
    EXPECT_EQ(post(placement, "w", "window-1"), std::vector<std::string>{"w@1"});
    ASSERT_TRUE(placement.needsAsk());
    placement.asked();
    // The page commits again meanwhile: its answer may name what is gone,
    // and the ask settles nothing.
    placement.viewChanged(0);
    EXPECT_TRUE(placement.answered({{0, "page-1"}, {1, "window-1"}}).empty());
    ASSERT_TRUE(placement.needsAsk());
    placement.asked();
    EXPECT_EQ(outcomes(placement.answered({{0, "page-2"}, {1, "window-1"}})), std::vector<std::string>{"d@0"});
    // Two views claim one document.
    EXPECT_EQ(post(placement, "f", "page-2"), std::vector<std::string>{"f@0"});
    placement.viewChanged(1);
    EXPECT_TRUE(post(placement, "g", "twice").empty());
    placement.asked();
    EXPECT_EQ(outcomes(placement.answered({{0, "twice"}, {1, "twice"}})),
              std::vector<std::string>{"g refused: more than one view claims the document that posted it"});
    EXPECT_EQ(placement.waiting(), 0u);
}

// Envelopes that name made-up documents: while every view's answer holds,
// each is refused at once and nothing waits. While one view's answer is not
// known they wait, within the bounds (a share per document, and so many
// documents), and what comes past a bound is refused at once; the shown
// document's messages are placed at once throughout, and the page's load
// waits for none of them.
TEST(MessagePlacementTest, AFloodOfMadeUpDocumentsNeverHoldsUpTheShownOnes) {
    MessagePlacement placement = answeredFamily();
    for (int i = 0; i < 10000; ++i)
        ASSERT_EQ(post(placement, "forged", "made-up-" + std::to_string(i)),
                  std::vector<std::string>{"forged refused: " + kNoView});
    EXPECT_EQ(placement.waiting(), 0u);
    EXPECT_FALSE(placement.needsAsk());
    EXPECT_EQ(post(placement, "page", "page-1"), std::vector<std::string>{"page@0"});

    // The window shows another document: any made-up one may be its.
    placement.viewChanged(1);
    for (std::size_t d = 0; d < MessagePlacement::kMaxWaitingDocuments; ++d)
        ASSERT_TRUE(post(placement, "forged", "made-up-" + std::to_string(d)).empty()) << d;
    EXPECT_EQ(post(placement, "forged", "one-more"),
              std::vector<std::string>{"forged refused: messages of too many documents wait to be placed"});
    for (std::size_t m = 1; m < MessagePlacement::kMaxWaitingPerDocument; ++m)
        ASSERT_TRUE(post(placement, "forged", "made-up-0").empty()) << m;
    EXPECT_EQ(post(placement, "forged", "made-up-0"),
              std::vector<std::string>{"forged refused: too many messages of its document wait to be placed"});
    EXPECT_EQ(placement.waiting(),
              MessagePlacement::kMaxWaitingDocuments + MessagePlacement::kMaxWaitingPerDocument - 1);
    EXPECT_EQ(post(placement, "page", "page-1"), std::vector<std::string>{"page@0"});
    EXPECT_EQ(placement.waitingFor(0), 0u);
    EXPECT_EQ(placement.waitingFor(1), placement.waiting());

    placement.asked();
    const auto settled = placement.answered({{0, "page-1"}, {1, "window-2"}});
    EXPECT_EQ(settled.size(), MessagePlacement::kMaxWaitingDocuments + MessagePlacement::kMaxWaitingPerDocument - 1);
    for (const auto& o : settled) EXPECT_EQ(o.refusedBecause, kNoView);
    EXPECT_EQ(placement.waiting(), 0u);
    // Every answer holds again: made-up ones are refused at once.
    EXPECT_EQ(post(placement, "forged", "made-up-0"), std::vector<std::string>{"forged refused: " + kNoView});
}

// A message waits at most kMaxAsksWaited asks after it came, even when a
// view changes its document during every one; a view that does not answer
// in time answers nothing, and what waited for that ask is refused, while
// what came after it waits for the next, as it does while a view names no
// document.
TEST(MessagePlacementTest, AMessageWaitsABoundedNumberOfAsks) {
    MessagePlacement placement = answeredFamily();
    placement.viewChanged(1);
    EXPECT_TRUE(post(placement, "m", "unknown").empty());
    for (std::uint64_t ask = 1; ask <= MessagePlacement::kMaxAsksWaited; ++ask) {
        ASSERT_TRUE(placement.needsAsk());
        placement.asked();
        placement.viewChanged(1);
        const auto settled = outcomes(placement.answered({{0, "page-1"}, {1, "window-1"}}));
        if (ask < MessagePlacement::kMaxAsksWaited)
            EXPECT_TRUE(settled.empty()) << ask;
        else
            EXPECT_EQ(settled, std::vector<std::string>{"m refused: " + kNoView});
    }

    EXPECT_TRUE(post(placement, "n", "unknown").empty());
    placement.asked();
    EXPECT_TRUE(post(placement, "o", "later").empty());
    // Only the page answered in time.
    EXPECT_EQ(outcomes(placement.answered({{0, "page-1"}})), std::vector<std::string>{"n refused: " + kNoView});
    EXPECT_EQ(placement.waiting(), 1u);
    EXPECT_EQ(post(placement, "page", "page-1"), std::vector<std::string>{"page@0"});
    placement.asked();
    EXPECT_EQ(outcomes(placement.answered({{0, "page-1"}, {1, "later"}})), std::vector<std::string>{"o@1"});
    // The window shows another document that names none yet (its first
    // script has not run): what it posts afterwards is not refused at once.
    placement.viewChanged(1);
    EXPECT_TRUE(post(placement, "p", "first").empty());
    placement.asked();
    EXPECT_EQ(outcomes(placement.answered({{0, "page-1"}, {1, ""}})),
              std::vector<std::string>{"p refused: " + kNoView});
    EXPECT_TRUE(post(placement, "q", "next").empty());
    placement.asked();
    EXPECT_EQ(outcomes(placement.answered({{0, "page-1"}, {1, "next"}})), std::vector<std::string>{"q@1"});
    // A view that went answers nothing, and holds nothing up.
    placement.viewGone(1);
    EXPECT_EQ(post(placement, "gone", "later"), std::vector<std::string>{"gone refused: " + kNoView});
}

}  // namespace message_placement_test
