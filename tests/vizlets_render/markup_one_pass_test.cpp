// The one-pass markup decoration gives exactly what decorating by searching
// the whole text again after every run gives (texts, attributes and
// callbacks), on marks whole, in pieces, nested, stray and joined by
// replacements (also to characters before earlier runs); 20,000 runs come
// out whole.
#include <gtest/gtest.h>

#include <random>

#include "platform/ui/text/Font.h"
#include "ui/theme/ThemeValueTransformers.h"
#include "vizlets/data/ORVOVizletTextDecorator.h"
#include "vizlets/data/ORVOVizletUtil.h"
#include "vizlets_render/support/MarkupRescan.h"

namespace markup_one_pass_test {

using platform::ui::AttributedString;

namespace {

std::vector<std::shared_ptr<ORVOVizletTextDecorator>> decorators() {
    auto style = std::make_shared<ORVOVizletElementStyle>();
    style->textSize = 14;
    auto relative = std::make_shared<ORVOVizletRelativeTimeTextDecorator>(style);
    relative->now = platform::Date{1.7e9};
    return {std::make_shared<ORVOVizletBoldTextDecorator>(style),
            std::make_shared<ORVOVizletItalicsTextDecorator>(style),
            std::make_shared<ORVOVizletUnderlineTextDecorator>(style),
            std::make_shared<ORVOVizletInlineLinkTextDecorator>(style), relative};
}

}  // namespace

TEST(OnePassMarkup, DecoratingGivesWhatRescanningGives) {
    orvo_registerUIValueTransformers();
    // Marks whole and in pieces, nested, stray and joined by replacements.
    const std::vector<std::string> fragments = {
        "<b>",
        "</b>",
        "<i>",
        "</i>",
        "<u>",
        "</u>",
        "<a href=orvo://n>",
        "<a textColor=#FF0000>",
        "<a",
        " x>",
        "<a>",
        "</a>",
        "<",
        ">",
        "/",
        "b",
        "a",
        "x",
        " ",
        "é",
        "😀",
        "<relativeTime>",
        "</relativeTime>",
        "1700000000000",
        "</",
        "b>",
    };
    std::mt19937 random(53);
    std::vector<std::string> texts = {
        "<b>a<b>c</b>d</b>",
        "<<b>b></b>x</b>",
        "<b>a</</b>b>",
        "<a <a href=x>l</a>",
        "<a>x</a><a y>z</a>",
        "</b><b>x</b>",
        "<b><b><b>deep</b></b></b>",
        "<a href=x>one</a> and <a href=y>two</a>",
        "<relativeTime>1699999910000</relativeTime><relativeTime>nope</relativeTime>",
        // Each replacement joins a character before the one before it to a
        // new mark, so runs start ever further back.
        "<b<<b>b>></b></b></b>",
        "<<<a x>a y>a z></a></a></a>",
    };
    for (int i = 0; i < 3000; ++i) {
        std::string text;
        for (int n = 1 + static_cast<int>(random() % 14); n > 0; --n) text += fragments[random() % fragments.size()];
        texts.push_back(text);
    }
    const platform::ui::FontPtr fonts[] = {platform::ui::Font::systemFont(12), platform::ui::Font::systemFont(20)};
    for (const auto& decorator : decorators()) {
        for (const auto& text : texts) {
            // Attribute runs that the marks cut through.
            AttributedString input(text);
            if (input.length() > 2) {
                input.addAttribute(platform::ui::attr::kFont, fonts[text.size() % 2], {1, input.length() / 2});
            }
            std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> calls[2];
            auto record = [&](int which) {
                return [&calls, which](const std::optional<std::string>& t, const std::optional<std::string>& u) {
                    calls[which].emplace_back(t, u);
                };
            };
            AttributedString expected = markuptest::rescanned(*decorator, input, record(0));
            AttributedString actual = decorator->decorate(input, record(1));
            ASSERT_EQ(actual, expected) << decorator->openingMark() << " on " << text << "\n"
                                        << actual.description() << "\n"
                                        << expected.description();
            ASSERT_EQ(calls[1], calls[0]) << text;
        }
    }
}

TEST(OnePassMarkup, TwentyThousandRunsDecorateInOnePass) {
    // Figures are the benchmark's; this only shows the text comes out whole.
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "<b>x</b><a href=orvo://l>l</a>";
    int links = 0;
    auto out = ORVOVizletUtil::processTemplateDataText(text, nullptr, [&](const auto&, const auto&) { ++links; });
    EXPECT_EQ(out.length(), 40000u);
    EXPECT_EQ(links, 20000);
}

}  // namespace markup_one_pass_test
