/*
 * Works on live views with the geometry they have at the call. The screenshot redraws the layer
 * under the view's own transform, the fades animate alpha while holding the view weakly, and the
 * scroll helpers reckon with bounds height, content height and insets, so the scroll view must be
 * laid out first.
 */
#include "ui/additions/ViewHelpers.h"

#include <algorithm>

#include "platform/ui/Animation.h"
#include "platform/ui/Application.h"
#include "platform/ui/LayoutResources.h"
#include "platform/ui/Renderer.h"
#include "platform/ui/image/ImageOperations.h"
#include "ui/additions/ViewConstraints.h"

using platform::ui::Point;
using platform::ui::Rect;
using platform::ui::View;

platform::ui::ImagePtr wdx_screenshot(View& view) {
    Rect bounds = view.bounds();
    Point anchor = view.layer().anchorPoint();
    // The view's centre as it would sit with its untransformed frame at the
    // image's origin.
    Point center{bounds.size.width * anchor.x, bounds.size.height * anchor.y};
    double scale = platform::ui::Application::shared().screen().scale;
    return platform::ui::renderImage(bounds.size, scale, true, [&](platform::ui::DrawingContext& context) {
        context.save();
        // Points pass through these steps from last to first: the anchor moves to the origin, the
        // transform turns or scales about it, and the result moves to the centre. For bounds of
        // 100 by 40 and an anchor of 0.5, 0.5 that centre is 50, 20.
        context.translate(center.x, center.y);
        context.concat(view.transform());
        context.translate(-bounds.size.width * anchor.x, -bounds.size.height * anchor.y);
        platform::ui::Renderer::drawLayerContent(view.layer(), context);
        context.restore();
    });
}

void wdx_removeAllSubviews(View& view) {
    // The loop runs over a copy, since each removal changes the view's own list.
    auto snapshot = view.subviews();
    for (auto& subview : snapshot) subview->removeFromSuperview();
}

Point wdx_topCenterPointInView(const View& view, const View* other) {
    Rect frame = view.frame();
    Point top{frame.origin.x + frame.size.width / 2, frame.origin.y};
    auto superview = view.superview();
    // Without a superview there is no space to convert from, so the point comes back in frame
    // coordinates and `other` is ignored.
    if (!superview) return top;
    return superview->convertPointTo(top, other);
}

void wdx_fadeIn(View& view) {
    view.setHidden(false);
    std::weak_ptr<View> weak = view.weak_from_this();
    platform::ui::Animation::animate(kWDXFadeDuration, [weak] {
        if (auto v = weak.lock()) v->setAlpha(1.0);
    });
}

void wdx_fadeOut(View& view) {
    std::weak_ptr<View> weak = view.weak_from_this();
    platform::ui::Animation::animate(
        kWDXFadeDuration,
        [weak] {
            if (auto v = weak.lock()) v->setAlpha(0.0);
        },
        [weak](bool finished) {
            // An interrupted fade must not hide the view, as a fade-in may have taken over by
            // then.
            if (!finished) return;
            if (auto v = weak.lock()) v->setHidden(true);
        });
}

platform::ui::EdgeInsets wdx_safeAreaInsets(const View& view) { return view.safeAreaInsets(); }

bool orvo_addSelfViewFromXib(View& view, platform::ErrorPtr* error) {
    auto* owner = dynamic_cast<platform::ui::LayoutResourceOwner*>(&view);
    auto views = platform::ui::LayoutResources::shared().load(view.typeName(), owner, error);
    if (views.empty()) return false;
    orvo_addSameSizedSubView(view, views.front());
    return true;
}

void wdx_adjustContentInsetToStickContentAtBottom(platform::ui::ScrollView& scrollView) {
    auto insets = scrollView.contentInset();
    // Bounds 500 high with content of 200 give 300; content of 700 gives -200, which is raised to
    // 0.
    insets.top = std::max(0.0, scrollView.bounds().size.height - scrollView.contentSize().height);
    scrollView.setContentInset(insets);
}

bool wdx_isScrolledToBottom(const platform::ui::ScrollView& scrollView) {
    return scrollView.contentOffset().y + scrollView.bounds().size.height - scrollView.contentInset().bottom >=
           scrollView.contentSize().height;
}

void wdx_scrollToBottomAnimated(platform::ui::ScrollView& scrollView, bool animated) {
    scrollView.scrollRectToVisible(Rect(0, scrollView.contentSize().height - 1, 1, 1), animated);
}
