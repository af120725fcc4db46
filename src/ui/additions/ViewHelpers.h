// View and scroll-view operations of the older code: a picture of a view,
// removing every subview, the top-centre point in another view's space,
// fading in and out, safe-area insets, loading a view's own layout
// resource, and keeping scroll content at the bottom. Main thread.
#pragma once

#include <memory>
#include <string>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/View.h"
#include "platform/ui/image/Image.h"

CARDSERVICES_API_BEGIN

// Seconds a fade in or out takes.
inline constexpr double kWDXFadeDuration = 0.3;

// The view as it looks with its transform, in an opaque image of its bounds
// size at the main screen's scale, drawn about its centre as it would sit
// with its untransformed frame at the image's origin (so a view anywhere in
// its superview is drawn whole, and a transformed one about the middle).
platform::ui::ImagePtr wdx_screenshot(platform::ui::View& view);
// Removes every current subview.
void wdx_removeAllSubviews(platform::ui::View& view);
// The middle of the top edge of the view's frame (in its superview's
// space), converted into `other`'s space (the window's when null).
platform::ui::Point wdx_topCenterPointInView(const platform::ui::View& view, const platform::ui::View* other);
// Unhides the view, then animates its alpha to 1 (from where it is).
void wdx_fadeIn(platform::ui::View& view);
// Animates the alpha to 0, then hides the view (not when interrupted).
void wdx_fadeOut(platform::ui::View& view);
platform::ui::EdgeInsets wdx_safeAreaInsets(const platform::ui::View& view);
// Loads the layout resource named like the view's type (View::typeName(),
// from the registered layouts) with the view as owner when it is a
// LayoutResourceOwner, and pins its first top-level view to the view's four
// edges. False, with the loader's error and ERROR line, when the layout is
// not registered or makes no view.
bool orvo_addSelfViewFromXib(platform::ui::View& view, platform::ErrorPtr* error = nullptr);

// Sets the top content inset to the bounds height less the content height
// (0 when negative), so short content sits at the bottom; the other insets stay.
void wdx_adjustContentInsetToStickContentAtBottom(platform::ui::ScrollView& scrollView);
// Offset y + bounds height − bottom inset ≥ content height.
bool wdx_isScrolledToBottom(const platform::ui::ScrollView& scrollView);
// Scrolls (0, content height − 1, 1, 1) into view.
void wdx_scrollToBottomAnimated(platform::ui::ScrollView& scrollView, bool animated);

CARDSERVICES_API_END
