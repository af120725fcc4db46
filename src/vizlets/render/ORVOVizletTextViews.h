// The text, button and separator element views: a label and an attributed
// label showing the element's text with inline markup (the attributed label
// also hands tapped inline links to the actions receiver), a button whose
// title is that text, and a separator. Main thread only.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "CardServicesExport.h"
#include "platform/ui/controls/Button.h"
#include "platform/ui/controls/Label.h"
#include "vizlets/render/ORVOTapGestureRecognizer.h"
#include "vizlets/render/ORVOVizletElementView.h"

CARDSERVICES_API_BEGIN

// The current style and layout of a view: the template element's records
// at creation, with every configuration's data records merged in (in place).
struct ORVOVizletCurrentStyle {
    ORVOVizletElementStylePtr currentStyle;
    ORVOVizletElementLayoutPtr currentLayout;
    void merge(const ORVOVizletElementStylePtr& style, const ORVOVizletElementLayoutPtr& layout);
};

// The attribute runs a text, attributed text or button element takes from
// its text after inline markup with their own look: past the first 256,
// the text keeps its characters, fonts and inline images but takes the
// element's base colour, without underlines, backgrounds or links, and an
// ERROR says so. Pango's layout costs the drawing attributes (colours,
// underlines) times the runs of glyphs, so this bounds the time a server's
// text takes.
inline constexpr std::size_t ORVOVizletMaxTextRuns = 256;

// A style's `numberOfLines` as a label's line limit: 0 (no limit) when
// absent, not a number or below 1; whole lines (the fraction dropped); at
// most INT_MAX.
int orvo_vizletLineLimit(const std::optional<double>& numberOfLines);

// A label that insets its text by the layout's padding.
class ORVOVizletPaddedLabel : public platform::ui::Label {
public:
    const platform::ui::EdgeInsets& edgeInsets() const { return edgeInsets_; }
    platform::ui::Size intrinsicContentSize() const override;
    platform::ui::Size intrinsicContentSizeForWidth(double width) const override;
    void drawTextInRect(platform::ui::DrawingContext& context, const platform::ui::Rect& rect) override;

protected:
    // Preferred width, lines, truncation, scaling and insets of the style and layout.
    void applyTextStyle(const ORVOVizletElementStylePtr& style, const ORVOVizletElementLayoutPtr& layout);
    platform::ui::EdgeInsets edgeInsets_;
};

class ORVOVizletLabelView : public ORVOVizletPaddedLabel, public ORVOVizletElementView {
public:
    static std::shared_ptr<ORVOVizletLabelView> initWithVizletElement(ORVOVizletElementPtr element);
    explicit ORVOVizletLabelView(ORVOVizletElementPtr element);
    const ORVOVizletElementPtr& vizletElement() const override { return element_; }
    void configureWithElementData(const ORVOVizletElementDataPtr& elementData,
                                  const std::shared_ptr<ORVOVizletActionsReceiver>& actionsReceiver) override;
    void updateAndApplyStyle(const ORVOVizletElementStylePtr& style, const ORVOVizletElementLayoutPtr& layout);
    const ORVOVizletElementStylePtr& currentStyle() const { return current_.currentStyle; }
    const ORVOVizletElementLayoutPtr& currentLayout() const { return current_.currentLayout; }
    const ORVOVizletElementDataPtr& elementData() const { return elementData_; }
    std::string typeName() const override { return "ORVOVizletLabelView"; }

private:
    ORVOVizletElementPtr element_;
    ORVOVizletCurrentStyle current_;
    ORVOVizletElementDataPtr elementData_;
};

class ORVOVizletAttributedLabelView : public ORVOVizletPaddedLabel,
                                      public ORVOVizletElementView,
                                      public ORVOVizletActionsReceiver {
public:
    static std::shared_ptr<ORVOVizletAttributedLabelView> initWithVizletElement(ORVOVizletElementPtr element);
    explicit ORVOVizletAttributedLabelView(ORVOVizletElementPtr element);
    const ORVOVizletElementPtr& vizletElement() const override { return element_; }
    void configureWithElementData(const ORVOVizletElementDataPtr& elementData,
                                  const std::shared_ptr<ORVOVizletActionsReceiver>& actionsReceiver) override;
    void updateAndApplyStyle(const ORVOVizletElementStylePtr& style, const ORVOVizletElementLayoutPtr& layout);
    // Keeps the receiver and installs one recogniser per inline-link action.
    void setupInlineLinkTapGestureWithActionReceiver(const std::shared_ptr<ORVOVizletActionsReceiver>& receiver,
                                                     const ORVOVizletElementDataPtr& data);
    // The index of the character under the recogniser's touch.
    std::optional<std::size_t> characterIndexForTap(const platform::ui::GestureRecognizer& recognizer) const;
    // The link table: link URL text to link text.
    const std::map<std::string, std::string>& actionDict() const { return actionDict_; }
    const ORVOVizletElementStylePtr& currentStyle() const { return current_.currentStyle; }
    const ORVOVizletElementDataPtr& elementData() const { return elementData_; }
    std::string typeName() const override { return "ORVOVizletAttributedLabelView"; }

    // Taps on the text arrive here (the recognisers' target).
    std::string actionsReceiverName() const override { return "ORVOVizletAttributedLabelView"; }
    void vizletDidReceiveTapAction(ORVOTapGestureRecognizer& recognizer) override;
    void vizletDidReceiveTapOnYoutubeElement(ORVOTapGestureRecognizer&) override {}
    bool vizletDidReceiveSwipeActionWithActionData(const ORVOVizletActionPtr&) override { return false; }

private:
    ORVOVizletElementPtr element_;
    ORVOVizletCurrentStyle current_;
    ORVOVizletElementDataPtr elementData_;
    std::weak_ptr<ORVOVizletActionsReceiver> actionsReceiver_;
    std::map<std::string, std::string> actionDict_;
};

class ORVOVizletButtonView : public platform::ui::Button, public ORVOVizletElementView {
public:
    static std::shared_ptr<ORVOVizletButtonView> initWithVizletElement(ORVOVizletElementPtr element);
    explicit ORVOVizletButtonView(ORVOVizletElementPtr element);
    const ORVOVizletElementPtr& vizletElement() const override { return element_; }
    void configureWithElementData(const ORVOVizletElementDataPtr& elementData,
                                  const std::shared_ptr<ORVOVizletActionsReceiver>& actionsReceiver) override;
    void updateAndApplyStyle(const ORVOVizletElementStylePtr& style, const ORVOVizletElementLayoutPtr& layout);
    const ORVOVizletElementStylePtr& currentStyle() const { return current_.currentStyle; }
    std::string typeName() const override { return "ORVOVizletButtonView"; }

private:
    ORVOVizletElementPtr element_;
    ORVOVizletCurrentStyle current_;
};

class ORVOVizletSeparatorView : public platform::ui::View, public ORVOVizletElementView {
public:
    static std::shared_ptr<ORVOVizletSeparatorView> initWithVizletElement(ORVOVizletElementPtr element);
    explicit ORVOVizletSeparatorView(ORVOVizletElementPtr element) : element_(std::move(element)) {}
    const ORVOVizletElementPtr& vizletElement() const override { return element_; }
    void configureWithElementData(const ORVOVizletElementDataPtr&,
                                  const std::shared_ptr<ORVOVizletActionsReceiver>&) override {}
    std::string typeName() const override { return "ORVOVizletSeparatorView"; }

private:
    ORVOVizletElementPtr element_;
};

CARDSERVICES_API_END
