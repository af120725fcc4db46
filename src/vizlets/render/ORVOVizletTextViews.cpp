/*
 * Shows Vizlet elements as text: plain labels, labels whose inline links can be tapped, and
 * buttons. A view takes its element's style and layout when it is constructed, then merges in the
 * style and layout of the data it is configured with, so the merged pair has to be current before
 * the text is built from it. Text goes through one shared helper that limits how many attribute
 * runs keep their own colours, underlines and links. The update blocks given to that helper hold
 * the view weakly and ask for a new size and a redraw when called. For inline links, the configure
 * step also fills a map from URL to link text, which the tap handler searches to find the action
 * to forward.
 */
#include "vizlets/render/ORVOVizletTextViews.h"

#include <cmath>
#include <limits>

#include "foundation/WDXLog.h"
#include "platform/ui/text/TextLayout.h"
#include "ui/theme/ColorAdditions.h"
#include "vizlets/data/ORVOVizletUtil.h"
#include "vizlets/data/VizletColorAndFontAdditions.h"

using namespace platform::ui;

namespace {

// The layout's padding as insets; a padding that is not a finite number is 0.
EdgeInsets insetsOf(const ORVOVizletElementLayoutPtr& layout) {
    if (!layout) return {};
    auto p = layout->insetsFromPadding();
    // A single NaN or infinite padding would otherwise spread through the size sums and the
    // drawing rectangle. Negative paddings are finite and pass through unchanged.
    auto finite = [](double v) { return std::isfinite(v) ? v : 0.0; };
    return {finite(p.top), finite(p.left), finite(p.bottom), finite(p.right)};
}

// Invalidates the view's size and redraws it, if it still exists.
template <class V>
ORVOVizletUpdationBlock redisplayBlock(const std::shared_ptr<V>& view) {
    // A strong capture would keep the view alive for as long as anyone holds the block.
    std::weak_ptr<V> weak = view;
    return [weak](const std::optional<std::string>&, const std::optional<std::string>&) {
        if (auto strong = weak.lock()) {
            strong->invalidateIntrinsicContentSize();
            strong->setNeedsDisplay();
        }
    };
}

// The element's text with inline markup; past the bound on runs, its
// colours, underlines and links are the element's base ones.
AttributedString boundedText(const std::optional<std::string>& label, const ORVOVizletElementStylePtr& style,
                             const ORVOVizletUpdationBlock& updation) {
    AttributedString text = ORVOVizletUtil::processTemplateDataText(label, style, updation);
    std::size_t runs = 0, tail = text.length();
    // The enumeration runs to the end even after the bound is passed, so that the log can give the
    // full count. If the bound were 3 and the runs began at 0, 5, 9, 12 and 20, tail would become
    // 12 at the fourth run and the final count would be 5.
    text.enumerateAttributes([&](const Attributes&, TextRange range, bool&) {
        if (++runs == ORVOVizletMaxTextRuns + 1) tail = range.location;
    });
    if (runs <= ORVOVizletMaxTextRuns) return text;
    WDXLogError(
        "Vizlet text has %@ attribute runs, more than %@: the runs after the first %@ take the element's "
        "base colour, without underlines or links",
        runs, ORVOVizletMaxTextRuns, ORVOVizletMaxTextRuns);
    // The rest reaches from the first run over the bound to the end of the text. Attributes not
    // named below, such as fonts, are left in place there.
    const TextRange rest{tail, text.length() - tail};
    for (std::string_view name : {attr::kBackgroundColor, attr::kUnderlineStyle, attr::kLink})
        text.removeAttribute(name, rest);
    // The base colour is what a text without marks gets.
    const AttributedString plain = ORVOVizletUtil::processTemplateDataText(std::string(" "), style, {});
    // The sample is a single space because an attribute can only be read at an existing character.
    // If the sample carries no colour, the marked-up colours are still removed from the rest, so
    // no colour from the markup survives past the bound.
    if (auto colour = plain.empty() ? std::nullopt : plain.attributeAt(attr::kForegroundColor, 0))
        text.addAttribute(attr::kForegroundColor, *colour, rest);
    else
        text.removeAttribute(attr::kForegroundColor, rest);
    return text;
}

}  // namespace

// Turns the style's optional line count into a label's limit, where 0 stands for no limit. The
// negated comparison also catches NaN, so a missing value, NaN, 0, -2 and 0.5 all give 0, while
// 2.7 is cut to 2. Values at or above the largest int, infinity included, are clamped first,
// because converting an out-of-range double to int is undefined behaviour.
int orvo_vizletLineLimit(const std::optional<double>& numberOfLines) {
    if (!numberOfLines || !(*numberOfLines >= 1)) return 0;
    constexpr double kMax = std::numeric_limits<int>::max();
    return *numberOfLines >= kMax ? std::numeric_limits<int>::max() : static_cast<int>(*numberOfLines);
}

// The first style seen is taken as it is, and later ones are merged into it; the layout follows
// the same rule on its own. A null first style leaves the slot empty, so the next call fills it
// instead of merging.
void ORVOVizletCurrentStyle::merge(const ORVOVizletElementStylePtr& style, const ORVOVizletElementLayoutPtr& layout) {
    if (!currentStyle) {
        currentStyle = style;
    } else {
        currentStyle->styleByMergingStyle(style);
    }
    if (!currentLayout) {
        currentLayout = layout;
    } else {
        currentLayout->layoutByMergingLayout(layout);
    }
}

// ---- padded label

void ORVOVizletPaddedLabel::applyTextStyle(const ORVOVizletElementStylePtr& style,
                                           const ORVOVizletElementLayoutPtr& layout) {
    // The label wraps at the width the layout gives it.
    setPreferredMaxLayoutWidth(0);
    setNumberOfLines(orvo_vizletLineLimit(style ? style->numberOfLines : std::nullopt));
    setLineBreakMode(LineBreakMode::TruncatingTail);
    setMinimumScaleFactor(style && style->minimumScaleFactor ? *style->minimumScaleFactor : 0);
    setAdjustsFontSizeToFitWidth(true);
    // The insets have to be stored before the size is invalidated, since both intrinsic size
    // methods and the drawing read them.
    edgeInsets_ = insetsOf(layout);
    invalidateIntrinsicContentSize();
}

// Text of 50 by 20 with insets of 8 on every side reports 66 by 36.
Size ORVOVizletPaddedLabel::intrinsicContentSize() const {
    Size size = Label::intrinsicContentSize();
    return {size.width + edgeInsets_.left + edgeInsets_.right, size.height + edgeInsets_.top + edgeInsets_.bottom};
}

Size ORVOVizletPaddedLabel::intrinsicContentSizeForWidth(double width) const {
    // The label's own size without the insets: its unpadded intrinsic size
    // where the width leaves no room for text or does not matter (the
    // label's fallback would ask this class and count the insets twice).
    const double inner = width - edgeInsets_.left - edgeInsets_.right;
    // The width offered includes the padding, so the text is measured in what remains and the
    // padding is added back afterwards. With a width of 100 and side insets of 10, the text wraps
    // at 80 and the result is the measured width plus 20.
    Size size = inner > 0 && intrinsicHeightDependsOnWidth() ? Label::intrinsicContentSizeForWidth(inner)
                                                             : Label::intrinsicContentSize();
    return {size.width + edgeInsets_.left + edgeInsets_.right, size.height + edgeInsets_.top + edgeInsets_.bottom};
}

void ORVOVizletPaddedLabel::drawTextInRect(DrawingContext& context, const Rect& rect) {
    // Mirrors the size methods: the padding they added is taken off again here, so the text gets
    // the room it was measured for. The clamp keeps a small rectangle from going negative: a width
    // of 10 with side insets of 8 gives 0, not -6.
    Rect inset{rect.origin.x + edgeInsets_.left, rect.origin.y + edgeInsets_.top,
               std::max(0.0, rect.size.width - edgeInsets_.left - edgeInsets_.right),
               std::max(0.0, rect.size.height - edgeInsets_.top - edgeInsets_.bottom)};
    Label::drawTextInRect(context, inset);
}

// ---- label

std::shared_ptr<ORVOVizletLabelView> ORVOVizletLabelView::initWithVizletElement(ORVOVizletElementPtr element) {
    return makeView<ORVOVizletLabelView>(std::move(element));
}

// Applies the element's own style first, so that styles arriving with data merge on top of it.
// Nothing here may call shared_from_this, because no shared pointer owns the view during
// construction; blocks that need the view are made when it is configured.
ORVOVizletLabelView::ORVOVizletLabelView(ORVOVizletElementPtr element) : element_(std::move(element)) {
    updateAndApplyStyle(element_ ? element_->style : nullptr, element_ ? element_->layout : nullptr);
}

void ORVOVizletLabelView::updateAndApplyStyle(const ORVOVizletElementStylePtr& style,
                                              const ORVOVizletElementLayoutPtr& layout) {
    current_.merge(style, layout);
    applyTextStyle(current_.currentStyle, current_.currentLayout);
}

void ORVOVizletLabelView::configureWithElementData(const ORVOVizletElementDataPtr& elementData,
                                                   const std::shared_ptr<ORVOVizletActionsReceiver>&) {
    elementData_ = elementData;
    // Without data, the text and style already on the view stay as they are.
    if (!elementData) return;
    updateAndApplyStyle(elementData->style, elementData->layout);
    auto self = std::static_pointer_cast<ORVOVizletLabelView>(shared_from_this());
    // The merged style is passed, not the data's own, so the text also reflects what the element
    // set.
    setAttributedText(boundedText(elementData->label, current_.currentStyle, redisplayBlock(self)));
}

// ---- attributed label

std::shared_ptr<ORVOVizletAttributedLabelView> ORVOVizletAttributedLabelView::initWithVizletElement(
    ORVOVizletElementPtr element) {
    return makeView<ORVOVizletAttributedLabelView>(std::move(element));
}

ORVOVizletAttributedLabelView::ORVOVizletAttributedLabelView(ORVOVizletElementPtr element)
    : element_(std::move(element)) {
    updateAndApplyStyle(element_ ? element_->style : nullptr, element_ ? element_->layout : nullptr);
}

void ORVOVizletAttributedLabelView::updateAndApplyStyle(const ORVOVizletElementStylePtr& style,
                                                        const ORVOVizletElementLayoutPtr& layout) {
    current_.merge(style, layout);
    applyTextStyle(current_.currentStyle, current_.currentLayout);
}

void ORVOVizletAttributedLabelView::configureWithElementData(
    const ORVOVizletElementDataPtr& elementData, const std::shared_ptr<ORVOVizletActionsReceiver>& actionsReceiver) {
    elementData_ = elementData;
    if (!elementData) return;
    updateAndApplyStyle(elementData->style, elementData->layout);
    // Runs before the text is built, so the map entries it makes can be replaced by the more exact
    // ones the block below writes.
    setupInlineLinkTapGestureWithActionReceiver(actionsReceiver, elementData);
    auto self = std::static_pointer_cast<ORVOVizletAttributedLabelView>(shared_from_this());
    std::weak_ptr<ORVOVizletAttributedLabelView> weak = self;
    setAttributedText(
        boundedText(elementData->label, current_.currentStyle,
                    [weak](const std::optional<std::string>& text, const std::optional<std::string>& url) {
                        auto strong = weak.lock();
                        if (!strong) return;
                        strong->invalidateIntrinsicContentSize();
                        strong->setNeedsDisplay();
                        // A call that brings both a text and a URL records the link's own text
                        // under that URL, which narrows the tappable range from the whole label to
                        // the link. Other calls only refresh the view.
                        if (text && url) strong->actionDict_[*url] = *text;
                    }));
}

void ORVOVizletAttributedLabelView::setupInlineLinkTapGestureWithActionReceiver(
    const std::shared_ptr<ORVOVizletActionsReceiver>& receiver, const ORVOVizletElementDataPtr& data) {
    actionsReceiver_ = receiver;
    if (!data || !data->actions) return;
    auto self = std::static_pointer_cast<ORVOVizletAttributedLabelView>(shared_from_this());
    for (const auto& action : *data->actions) {
        if (!action || action->type != ORVOVizletActionTypeInlineLinkTap) continue;
        auto recognizer = ORVOTapGestureRecognizer::make();
        recognizer->addTarget(self, ORVOVizletSelector::TapAction, action);
        // Touch handling is switched on only once an inline link action is found; UIKit-style
        // labels ignore touches by default.
        setUserInteractionEnabled(true);
        addGestureRecognizer(recognizer);
        // Starts with the whole label as the link's text. A missing label is stored as an empty
        // string, which the tap handler skips.
        if (action->URL) actionDict_[action->URL->text] = data->label.value_or("");
    }
}

// Lays the displayed text out again in a container with the view's size, line limit and break
// mode, and asks which character lies under the tap. Returns nothing for an empty text.
std::optional<std::size_t> ORVOVizletAttributedLabelView::characterIndexForTap(
    const GestureRecognizer& recognizer) const {
    AttributedString text = displayText();
    if (text.empty()) return std::nullopt;
    Point p = recognizer.locationInView(this);
    Size size = bounds().size;
    TextContainer container;
    container.width = size.width;
    container.height = size.height;
    container.maximumNumberOfLines = numberOfLines();
    container.lineBreakMode = lineBreakMode();
    TextLayout layout(text, container);
    Rect used = layout.usedRect();
    // Moves the tap from view to layout coordinates, taking the used area as centred in the
    // bounds. For bounds of 200 by 50 and a used area of 120 by 20 at the origin, the offset is
    // (40, 15), so a tap at (50, 25) is looked up at (10, 10).
    Point offset{(size.width - used.size.width) * 0.5 - used.origin.x,
                 (size.height - used.size.height) * 0.5 - used.origin.y};
    return layout.characterIndexAtPoint({p.x - offset.x, p.y - offset.y});
}

void ORVOVizletAttributedLabelView::vizletDidReceiveTapAction(ORVOTapGestureRecognizer& recognizer) {
    auto index = characterIndexForTap(recognizer);
    if (!index) return;
    std::u16string shown = attributedText().utf16();
    std::optional<std::string> tapped;
    for (const auto& [url, linkText] : actionDict_) {
        // Both strings are compared as UTF-16, so positions and lengths are counted in the same
        // units.
        std::u16string needle = AttributedString(linkText).utf16();
        if (needle.empty()) continue;
        std::size_t at = shown.find(needle);
        if (at == std::u16string::npos) continue;
        // The range is half open and covers the first occurrence of the link text. In "Read terms"
        // the text "terms" starts at 5 and is 5 long, so indexes 5 to 9 match and 10 does not.
        if (at <= *index && *index < at + needle.size()) {
            tapped = url;
            break;
        }
    }
    if (!tapped) return;
    auto receiver = actionsReceiver_.lock();
    if (!receiver) return;
    // Stays null when no action of the current data has the tapped URL; the receiver is still
    // called then.
    ORVOVizletActionPtr action;
    if (elementData_ && elementData_->actions) {
        for (const auto& candidate : *elementData_->actions) {
            if (candidate && candidate->URL && candidate->URL->text == *tapped) {
                action = candidate;
                break;
            }
        }
    }
    // A new recognizer is made because the one that fired carries the action it was registered
    // with, which need not be the one for the tapped link.
    auto forward = ORVOTapGestureRecognizer::make();
    forward->addTarget(receiver, ORVOVizletSelector::TapAction, action);
    receiver->vizletDidReceiveTapAction(*forward);
}

// ---- button

std::shared_ptr<ORVOVizletButtonView> ORVOVizletButtonView::initWithVizletElement(ORVOVizletElementPtr element) {
    return makeView<ORVOVizletButtonView>(std::move(element));
}

ORVOVizletButtonView::ORVOVizletButtonView(ORVOVizletElementPtr element) : element_(std::move(element)) {
    updateAndApplyStyle(element_ ? element_->style : nullptr, element_ ? element_->layout : nullptr);
}

void ORVOVizletButtonView::updateAndApplyStyle(const ORVOVizletElementStylePtr& style,
                                               const ORVOVizletElementLayoutPtr& layout) {
    current_.merge(style, layout);
    // Stands in for a missing style, so the code below can read fields without null checks and
    // falls back to its defaults.
    static const ORVOVizletElementStyle empty;
    const ORVOVizletElementStyle& s = current_.currentStyle ? *current_.currentStyle : empty;
    setTitleColor(s.fetchThemedTextColor().value_or(orvo_defaultTextColor()), ControlStateNormal);
    auto& title = titleLabel();
    title->setFont(orvo_fontWithVizletStyle(s));
    title->setMinimumScaleFactor(s.minimumScaleFactor.value_or(0));
    title->setAdjustsFontSizeToFitWidth(true);
    // An alignment of 0 counts as not set and leaves the title's current alignment alone.
    if (s.align != 0) title->setTextAlignment(static_cast<TextAlignment>(s.align));
    // Backgrounds are set only when the merged style has a colour, so a style without one leaves
    // an earlier image in place.
    if (auto color = s.fetchThemedBackgroundColor()) setBackgroundImage(wdx_imageWithColor(*color), ControlStateNormal);
    if (auto color = s.fetchThemedHighlightedBackgroundColor()) {
        setBackgroundImage(wdx_imageWithColor(*color), ControlStateHighlighted);
    }
    setContentEdgeInsets(insetsOf(current_.currentLayout));
}

void ORVOVizletButtonView::configureWithElementData(const ORVOVizletElementDataPtr& elementData,
                                                    const std::shared_ptr<ORVOVizletActionsReceiver>&) {
    if (!elementData) return;
    updateAndApplyStyle(elementData->style, elementData->layout);
    auto self = std::static_pointer_cast<ORVOVizletButtonView>(shared_from_this());
    // The title is set after the style has been merged, for the same reason as in the labels, and
    // for the normal state only.
    setAttributedTitle(boundedText(elementData->label, current_.currentStyle, redisplayBlock(self)),
                       ControlStateNormal);
}

// ---- separator

std::shared_ptr<ORVOVizletSeparatorView> ORVOVizletSeparatorView::initWithVizletElement(ORVOVizletElementPtr element) {
    return makeView<ORVOVizletSeparatorView>(std::move(element));
}
