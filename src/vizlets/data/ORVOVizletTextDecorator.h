// Decorators of inline markup in Vizlet texts. Each decorator finds the
// runs between its opening and closing marks (regular-expression patterns,
// case-sensitive) and replaces each whole run, marks included, with its
// decoration of the inner text. ORVOVizletUtil applies them in a fixed
// order. Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "CardServicesExport.h"
#include "foundation/ORVOModel.h"
#include "platform/core/RegularExpression.h"
#include "platform/ui/text/AttributedString.h"
#include "vizlets/data/ORVOVizletElementStyle.h"

CARDSERVICES_API_BEGIN

// Called with a link's text and its URL text (nullopt without a readable
// href) for every link, and with two nullopts after an inline image arrived.
using ORVOVizletUpdationBlock =
    std::function<void(const std::optional<std::string>& text, const std::optional<std::string>& url)>;

// The attributes of one marked run, from "key=value" pairs in its opening
// mark: "textSize", "textColor" (hexadecimal, alpha out of 100), "font",
// "href".
class ORVOVizletTextDecoratorStyle : public ORVOModel {
public:
    ORVO_MODEL(ORVOVizletTextDecoratorStyle)
    std::optional<double> textSize;
    platform::Value textColor;  // a colour object, or nil
    std::optional<std::string> font;
    std::optional<platform::Url> URL;
};
using ORVOVizletTextDecoratorStylePtr = std::shared_ptr<ORVOVizletTextDecoratorStyle>;

class ORVOVizletTextDecorator : public std::enable_shared_from_this<ORVOVizletTextDecorator> {
public:
    explicit ORVOVizletTextDecorator(ORVOVizletElementStylePtr style) : style_(std::move(style)) {}
    virtual ~ORVOVizletTextDecorator() = default;

    const ORVOVizletElementStylePtr& style() const { return style_; }
    void setStyle(ORVOVizletElementStylePtr style) { style_ = std::move(style); }

    // The text with every marked run of this decorator replaced. A closing
    // mark pairs with the first opening mark before it; unpaired marks stay.
    platform::ui::AttributedString decorate(const platform::ui::AttributedString& text,
                                            const ORVOVizletUpdationBlock& updationBlock);

    // The marks; concrete decorators override them (the base reports a
    // failure and answers an empty pattern).
    virtual std::string openingMark() const;
    virtual std::string closingMark() const;
    // The replacement of one marked run's inner text.
    virtual platform::ui::AttributedString decoratedAttributedStringFromMarkerString(
        const platform::ui::AttributedString& inner, const ORVOVizletTextDecoratorStylePtr& decoratorStyle,
        const ORVOVizletUpdationBlock& updationBlock);

    // The range of the first marked run, the closing mark searched after
    // the opening one; nullopt when there is none.
    static std::optional<platform::ui::TextRange> rangeOfStringWithinOpeningMark(
        const std::string& openingMark, const std::string& closingMark, const platform::ui::AttributedString& text);
    // The inner text of one whole marked run, with its attributes.
    static platform::ui::AttributedString stringWithinOpeningMark(const std::string& openingMark,
                                                                  const std::string& closingMark,
                                                                  const platform::ui::AttributedString& run);
    // The attributes written in a run's opening mark, or null.
    static ORVOVizletTextDecoratorStylePtr decoratorStyleFromString(const std::string& run);

protected:
    // The element style, or an empty one.
    const ORVOVizletElementStyle& styleOrDefault() const;

private:
    // Searching the whole text again after every run: for marks that are
    // neither plain text nor plain text, one excluded character repeated and
    // that character.
    platform::ui::AttributedString decorateByRescanning(const platform::ui::AttributedString& text,
                                                        const ORVOVizletUpdationBlock& updationBlock);
    ORVOVizletElementStylePtr style_;
};

class ORVOVizletInlineImageTextDecorator : public ORVOVizletTextDecorator {
public:
    using ORVOVizletTextDecorator::ORVOVizletTextDecorator;
    std::string openingMark() const override { return "<inlineImage>"; }
    std::string closingMark() const override { return "</inlineImage>"; }
    platform::ui::AttributedString decoratedAttributedStringFromMarkerString(
        const platform::ui::AttributedString& inner, const ORVOVizletTextDecoratorStylePtr& decoratorStyle,
        const ORVOVizletUpdationBlock& updationBlock) override;
    // Sizes the attachment for the style (textSize, inline image width and
    // height, the image's aspect) and sets it half a descender low.
    static void processTextAttachement(platform::ui::TextAttachment& attachment,
                                       const ORVOVizletElementStylePtr& style);
    const std::optional<std::string>& imageURLString() const { return imageURLString_; }

private:
    std::optional<std::string> imageURLString_;
};

class ORVOVizletBoldTextDecorator : public ORVOVizletTextDecorator {
public:
    using ORVOVizletTextDecorator::ORVOVizletTextDecorator;
    std::string openingMark() const override { return "<b>"; }
    std::string closingMark() const override { return "</b>"; }
    platform::ui::AttributedString decoratedAttributedStringFromMarkerString(
        const platform::ui::AttributedString& inner, const ORVOVizletTextDecoratorStylePtr& decoratorStyle,
        const ORVOVizletUpdationBlock& updationBlock) override;
};

class ORVOVizletItalicsTextDecorator : public ORVOVizletTextDecorator {
public:
    using ORVOVizletTextDecorator::ORVOVizletTextDecorator;
    std::string openingMark() const override { return "<i>"; }
    std::string closingMark() const override { return "</i>"; }
    platform::ui::AttributedString decoratedAttributedStringFromMarkerString(
        const platform::ui::AttributedString& inner, const ORVOVizletTextDecoratorStylePtr& decoratorStyle,
        const ORVOVizletUpdationBlock& updationBlock) override;
};

class ORVOVizletUnderlineTextDecorator : public ORVOVizletTextDecorator {
public:
    using ORVOVizletTextDecorator::ORVOVizletTextDecorator;
    std::string openingMark() const override { return "<u>"; }
    std::string closingMark() const override { return "</u>"; }
    platform::ui::AttributedString decoratedAttributedStringFromMarkerString(
        const platform::ui::AttributedString& inner, const ORVOVizletTextDecoratorStylePtr& decoratorStyle,
        const ORVOVizletUpdationBlock& updationBlock) override;
};

class ORVOVizletInlineLinkTextDecorator : public ORVOVizletTextDecorator {
public:
    using ORVOVizletTextDecorator::ORVOVizletTextDecorator;
    std::string openingMark() const override { return "<a[^>]+>"; }
    std::string closingMark() const override { return "</a>"; }
    platform::ui::AttributedString decoratedAttributedStringFromMarkerString(
        const platform::ui::AttributedString& inner, const ORVOVizletTextDecoratorStylePtr& decoratorStyle,
        const ORVOVizletUpdationBlock& updationBlock) override;
};

class ORVOVizletRelativeTimeTextDecorator : public ORVOVizletTextDecorator {
public:
    using ORVOVizletTextDecorator::ORVOVizletTextDecorator;
    std::string openingMark() const override { return "<relativeTime>"; }
    std::string closingMark() const override { return "</relativeTime>"; }
    platform::ui::AttributedString decoratedAttributedStringFromMarkerString(
        const platform::ui::AttributedString& inner, const ORVOVizletTextDecoratorStylePtr& decoratorStyle,
        const ORVOVizletUpdationBlock& updationBlock) override;
    // The reference "now" of relative texts; the current time when unset.
    std::optional<platform::Date> now;
};

CARDSERVICES_API_END
