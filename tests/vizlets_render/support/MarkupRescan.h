// Decorating as a reference: the first run found from the front of the
// whole text, replaced in place, again and again. The one-pass decorating
// must give what this gives (the test and the fuzz target of the markup
// compare the two).
#pragma once

#include "platform/ui/text/AttributedString.h"
#include "vizlets/data/ORVOVizletTextDecorator.h"

namespace markuptest {

inline platform::ui::AttributedString rescanned(ORVOVizletTextDecorator& decorator,
                                                const platform::ui::AttributedString& text,
                                                const ORVOVizletUpdationBlock& updation) {
    platform::ui::AttributedString out = text;
    const std::string opening = decorator.openingMark(), closing = decorator.closingMark();
    while (auto run = ORVOVizletTextDecorator::rangeOfStringWithinOpeningMark(opening, closing, out)) {
        platform::ui::AttributedString marked = out.attributedSubstring(*run);
        auto style = ORVOVizletTextDecorator::decoratorStyleFromString(marked.string());
        platform::ui::AttributedString inner =
            ORVOVizletTextDecorator::stringWithinOpeningMark(opening, closing, marked);
        if (!out.replaceCharacters(*run, decorator.decoratedAttributedStringFromMarkerString(inner, style, updation)))
            break;
    }
    return out;
}

}  // namespace markuptest
