/*
 * Builds gradient layers from the theme's colours, styles navigation bars, and keeps one
 * background gradient per view controller. The background calls all end in
 * setupBackgroundViewWithInsets, which compares the wanted rectangle with the layer remembered for
 * the controller and then keeps or replaces that layer. The memory is a map beside the
 * controllers, swept of dead ones on each get or set. It has no lock, so these calls belong on one
 * thread.
 */
#include "ui/theme/ThemedBackgrounds.h"

#include <map>

#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "ui/additions/RectFunctions.h"
#include "ui/theme/ColorAdditions.h"
#include "ui/theme/ORVOColor.h"
#include "ui/theme/ORVOThemeConfig.h"

using platform::ui::Color;
using platform::ui::GradientLayer;
using platform::ui::Rect;

namespace {

// The gradient layers attached to controllers, by controller; an entry
// whose controller has gone is dropped at the next access. Main thread.
struct AttachedLayer {
    // The map key is a bare address, which a new controller may reuse once the old one is freed.
    // This weak reference tells whether the entry's controller still lives, without keeping it
    // alive.
    std::weak_ptr<const platform::ui::ViewController> owner;
    std::shared_ptr<GradientLayer> layer;
};

// The map is allocated once and never freed, so no static destructor can tear it down while exit
// code still uses it.
std::map<const platform::ui::ViewController*, AttachedLayer>& attachedLayers() {
    static auto* layers = new std::map<const platform::ui::ViewController*, AttachedLayer>();
    return *layers;
}

void dropGoneControllers() {
    auto& layers = attachedLayers();
    for (auto it = layers.begin(); it != layers.end();)
        it = it->second.owner.expired() ? layers.erase(it) : std::next(it);
}

Color themeColorOrDefault(std::optional<Color> color, const char* key) {
    if (color) return *color;
    return ORVOThemeConfig::defaultConfig()->getColor(key).value_or(Color::clear());
}

}  // namespace

std::shared_ptr<GradientLayer> orvo_gradientLayerWithColors(std::vector<Color> colors, const Rect& frame) {
    auto layer = GradientLayer::make();
    layer->setFrame(frame);
    layer->setColors(std::move(colors));
    return layer;
}

std::shared_ptr<GradientLayer> orvo_gradientLayerWithThemeColorsWithFrame(const Rect& frame) {
    return orvo_gradientLayerWithColors({themeColorOrDefault(orvo_P1(), ORVOThemeColorPrimaryTop),
                                         themeColorOrDefault(orvo_P2(), ORVOThemeColorPrimaryBottom)},
                                        frame);
}

void orvo_configureNavigationBarAppearance(platform::ui::NavigationController& controller) {
    auto& bar = controller.navigationBar();
    bar.setBarTintColor(Color::clear());
    bar.setTintColor(Color::white(1));
    bar.setBackgroundImage(wdx_imageWithColor(orvo_navigationBar().value_or(Color::clear())));
    bar.setShadowImage(wdx_imageWithColor(Color::clear()));
}

void orvo_setTransparentNavigationBar(platform::ui::NavigationController& controller) {
    controller.navigationBar().setBackgroundImage(wdx_imageWithColor(Color::clear()));
}

std::shared_ptr<GradientLayer> gradientLayer(const platform::ui::ViewController& controller) {
    // The sweep comes before the lookup; otherwise a controller built at a dead one's address
    // would be handed the old layer.
    dropGoneControllers();
    auto& layers = attachedLayers();
    auto it = layers.find(&controller);
    return it == layers.end() ? nullptr : it->second.layer;
}

void setGradientLayer(const platform::ui::ViewController& controller, std::shared_ptr<GradientLayer> layer) {
    dropGoneControllers();
    auto& layers = attachedLayers();
    if (!layer) {
        layers.erase(&controller);
        return;
    }
    // weak_from_this needs a controller owned by a shared_ptr. For any other the reference is
    // empty, counts as expired, and the next sweep drops the entry.
    layers[&controller] = AttachedLayer{controller.weak_from_this(), std::move(layer)};
}

namespace {

void addBackgroundGradientLayerWithBounds(platform::ui::ViewController& controller, const Rect& bounds, double opacity,
                                          const std::shared_ptr<platform::ui::View>& contentView) {
    // The gradient is a sublayer drawn over the view's own background, so a background colour
    // would show through it at opacities below 1.
    contentView->setBackgroundColor(Color::clear());
    auto layer = orvo_gradientLayerWithThemeColorsWithFrame(bounds);
    setGradientLayer(controller, layer);
    layer->setOpacity(opacity);
    contentView->layer().insertSublayer(layer, 0);
}

}  // namespace

void setupBackgroundViewWithInsets(platform::ui::ViewController& controller, const platform::ui::EdgeInsets& insets,
                                   double opacity, const std::shared_ptr<platform::ui::View>& contentView,
                                   bool forceUpdate) {
    auto view = controller.view();
    if (!view || !contentView) return;
    // Bounds of 320 by 480 with a top inset of 64 give the frame (0, 64, 320, 416). A later layout
    // with the same bounds matches and returns early; 480 by 320 gives (0, 64, 480, 256) and a
    // rebuild.
    Rect target = ORVOCGRectEdgeInset(view->bounds(), insets);
    auto existing = gradientLayer(controller);
    if (existing) {
        // The layer is kept while it covers the same rectangle (with insets
        // it sits off the origin, so its frame is compared, not its bounds).
        if (!forceUpdate && existing->frame() == target) return;
        // The content view's layer tree holds the old layer too, so it has to be taken out here;
        // the new one goes in at index 0 and would otherwise lie beneath it.
        existing->removeFromSuperlayer();
    }
    addBackgroundGradientLayerWithBounds(controller, target, opacity, contentView);
}

void orvo_setThemeGradientBackground(platform::ui::ViewController& controller) {
    setupBackgroundViewWithInsets(controller, {}, 1, controller.view(), false);
}

void orvo_setThemeGradientBackgroundWithInsets(platform::ui::ViewController& controller,
                                               const platform::ui::EdgeInsets& insets) {
    setupBackgroundViewWithInsets(controller, insets, 1, controller.view(), false);
}

void orvo_setThemeGradientBackgroundWithOpacity(platform::ui::ViewController& controller, double opacity) {
    setupBackgroundViewWithInsets(controller, {}, opacity, controller.view(), false);
}

void orvo_setThemeGradientBackgroundWithOpacity(platform::ui::ViewController& controller, double opacity,
                                                const std::shared_ptr<platform::ui::View>& contentView) {
    setupBackgroundViewWithInsets(controller, {}, opacity, contentView, false);
}

// This is the call to use after a theme change, since an unchanged frame would otherwise keep the
// old colours.
void orvo_setThemeGradientBackgroundForcefullyWithOpacity(platform::ui::ViewController& controller, double opacity) {
    setupBackgroundViewWithInsets(controller, {}, opacity, controller.view(), true);
}
