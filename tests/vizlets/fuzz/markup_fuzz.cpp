// libFuzzer target: inline markup in a Vizlet text. The text is decorated as
// a text view does it (all six decorators, in order), and each decorator's
// one-pass decoration gives exactly what finding the first run from the
// front of the whole text again after every replacement gives, callbacks
// included. Inline images over https would go to the network: their scheme
// is changed before the text is read, so the target stays offline.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/text/AttributedString.h"
#include "support/LeakSuppressions.h"
#include "ui/theme/ThemeValueTransformers.h"
#include "vizlets/data/ORVOVizletTextDecorator.h"
#include "vizlets/data/ORVOVizletUtil.h"
#include "vizlets_render/support/MarkupRescan.h"

using platform::ui::AttributedString;

CS_LEAK_SUPPRESSIONS_FOR_SYSTEM_LIBRARIES();

namespace {

using Calls = std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>>;

const std::vector<std::shared_ptr<ORVOVizletTextDecorator>>& decorators() {
    static const auto list = [] {
        auto style = std::make_shared<ORVOVizletElementStyle>();
        style->textSize = 14;
        auto relative = std::make_shared<ORVOVizletRelativeTimeTextDecorator>(style);
        relative->now = platform::Date{1.7e9};
        return std::vector<std::shared_ptr<ORVOVizletTextDecorator>>{
            std::make_shared<ORVOVizletBoldTextDecorator>(style),
            std::make_shared<ORVOVizletItalicsTextDecorator>(style),
            std::make_shared<ORVOVizletUnderlineTextDecorator>(style),
            std::make_shared<ORVOVizletInlineLinkTextDecorator>(style), relative};
    }();
    return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool registered = (orvo_registerUIValueTransformers(), true);
    (void)registered;
    std::string text(reinterpret_cast<const char*>(data), size);
    for (std::size_t at = 0; (at = text.find("https", at)) != std::string::npos; at += 5) text[at + 4] = 'x';

    auto style = std::make_shared<ORVOVizletElementStyle>();
    style->textSize = 13;
    ORVOVizletUtil::processTemplateDataText(
        text, style, [](const auto&, const auto&) {}, platform::Date{1.7e9});

    const AttributedString input(text);
    for (const auto& decorator : decorators()) {
        Calls calls[2];
        auto record = [&calls](int which) {
            return [&calls, which](const std::optional<std::string>& t, const std::optional<std::string>& u) {
                calls[which].emplace_back(t, u);
            };
        };
        const AttributedString expected = markuptest::rescanned(*decorator, input, record(0));
        const AttributedString actual = decorator->decorate(input, record(1));
        if (!(actual == expected) || calls[0] != calls[1]) std::abort();
    }
    return 0;
}
