/*
 * Builds view trees from Vizlet templates, fills them with data, and answers beforehand whether a
 * template and its data can be shown. Building makes a view per element, registers it in a
 * container under its item ID, then places the views against each other. Composite elements come
 * back through the same path, so nested builds share the depth, the view count and the stack of
 * template IDs. Configuring finds the views again by item ID and therefore needs a built
 * container. The renderability checks and the prefetch build no views, and their asynchronous
 * forms join many answers into one.
 */
#include "vizlets/render/ORVOVizletManager.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <stdexcept>

#include "foundation/URLAdditions.h"
#include "foundation/WDXLog.h"
#include "platform/core/AssertionHandler.h"
#include "platform/core/ThreadAnnotations.h"
#include "platform/dispatch/MainLoop.h"
#include "ui/additions/ViewConstraints.h"
#include "ui/images/ORVOImageProvider.h"
#include "vizlets/data/ORVOVizletTemplateStore.h"
#include "vizlets/data/ORVOVizletUtil.h"
#include "vizlets/data/VizletColorAndFontAdditions.h"
#include "vizlets/render/ORVOTapGestureRecognizer.h"
#include "vizlets/render/ORVOVideoServiceClient.h"
#include "vizlets/render/ORVOVizletControlViews.h"
#include "vizlets/render/ORVOVizletMediaViews.h"
#include "vizlets/render/ORVOVizletTextViews.h"

using platform::ui::View;

const char* const VisibilityContainerHeightConstraintIdentifier = "VisibilityContainerHeightConstraintIdentifier";

namespace {

using FactoryMap = std::map<ORVOVizletManager::CollaboratorKind, ORVOVizletManager::CollaboratorViewFactory>;
platform::Synchronized<FactoryMap>& factories() {
    // Created on first use, so a registration made while other files' statics are being
    // initialised finds the map ready.
    static platform::Synchronized<FactoryMap> map;
    return map;
}

ORVOVizletManager::CollaboratorViewFactory factoryFor(ORVOVizletManager::CollaboratorKind kind) {
    // Hands out a copy, so the lock is released before the factory runs. A factory can then build
    // views, or come back here, without holding up other callers. Null means that nothing is
    // registered for the kind.
    return factories().withLock([kind](const FactoryMap& map) -> ORVOVizletManager::CollaboratorViewFactory {
        auto it = map.find(kind);
        return it == map.end() ? nullptr : it->second;
    });
}

std::string describe(const ORVOVizletElementPtr& element) {
    if (!element) return "(null)";
    return "<ORVOVizletElement type: " + std::to_string(element->type) + ", id: " + element->itemID.value_or("(null)") +
           ">";
}

std::string orNull(const std::optional<std::string>& text) { return text.value_or("(null)"); }

// A plain view standing where an element could not be shown.
std::shared_ptr<View> plainView() { return View::make(); }

// The wrapper of an element with a visibility: the view pinned to its top,
// left and right, and one height constraint the configuring pass changes.
std::shared_ptr<View> visibilityWrapper(const std::shared_ptr<View>& view, std::uint64_t visibility) {
    auto wrapper = View::make(view->frame());
    wrapper->setTranslatesAutoresizingMaskIntoConstraints(false);
    wrapper->setBackgroundColor(platform::ui::Color::rgba(0, 0, 0, 0));
    wrapper->setClipsToBounds(true);
    orvo_addSubView(*wrapper, view, 0.0, 0.0, std::nullopt, 0.0);
    // Only the visible state starts with a height; another set state starts at 0 until data opens
    // it. The view's bottom is not pinned, so a wrapper of height 0 clips the view without
    // squeezing it, and the view's full height can still be read when it is shown.
    double height = visibility == ORVOVizletElementLayout::VisibilityVisible ? view->frame().size.height : 0;
    auto constraint = wrapper->heightAnchor().constraintEqualToConstant(height);
    constraint->setIdentifier(VisibilityContainerHeightConstraintIdentifier);
    // Below the required 1000, so a required constraint that disagrees with this height wins and
    // the layout stays solvable.
    constraint->setPriority(749);
    wrapper->addConstraint(constraint);
    return wrapper;
}

// Calls its completion exactly once: NO at the first failure, else YES when
// every started part and the starting loop itself have finished.
class OneAnswer {
public:
    explicit OneAnswer(std::function<void(bool)> completion) : completion_(std::move(completion)) {}
    void add() {
        platform::MutexLock lock(mutex_);
        ++outstanding_;
    }
    void finish(bool ok) {
        std::function<void(bool)> call;
        {
            platform::MutexLock lock(mutex_);
            if (answered_) return;
            // With two parts added the count is 3: two parts and the loop. Each success takes one
            // off, and whichever comes third answers YES. A failure skips the count and answers NO
            // at once; answered_ then drops everything that arrives later.
            if (ok && --outstanding_ > 0) return;
            answered_ = true;
            // Moved out under the lock but called after it is released, so a completion that runs
            // long or comes back to this object does not meet a held mutex.
            call = std::move(completion_);
        }
        call(ok);
    }

private:
    platform::Mutex mutex_;
    std::size_t outstanding_ CS_GUARDED_BY(mutex_) = 1;  // the starting loop's own count
    bool answered_ CS_GUARDED_BY(mutex_) = false;
    std::function<void(bool)> completion_ CS_GUARDED_BY(mutex_);
};

struct RegisteredElement {
    ORVOVizletElementPtr element;
    std::shared_ptr<View> view;
};

// The view of the sibling an element's layout names; nullptr (after an
// ERROR line for a name the template does not hold) when there is none.
std::shared_ptr<View> siblingView(const std::map<std::string, RegisteredElement>& registered,
                                  const std::optional<std::string>& siblingID,
                                  const std::optional<std::string>& templateID, const std::string& itemID) {
    // Naming no sibling is normal, so it is not logged; only a name that cannot be found is.
    if (!siblingID) return nullptr;
    auto it = registered.find(*siblingID);
    if (it != registered.end()) return it->second.view;
    // Server data: logged, never asserted (a debug build would stop).
    std::string text = platform::format(
        "Skipping adding sibling constraint as sibling with id not found in elements array. templateID: "
        "%@, elementID: %@, siblingID: %@",
        orNull(templateID), itemID, *siblingID);
    WDXLogError("%@", text);
    return nullptr;
}

// Places a view against its siblings (found through anchor, nullptr when
// none) and its container c as its layout says.
template <typename Anchor>
void applyRelativeConstraints(View& c, const std::shared_ptr<View>& view, const ORVOVizletElementLayout& layout,
                              const Anchor& anchor) {
    double left = layout.marginLeft.value_or(0), right = layout.marginRight.value_or(0),
           top = layout.marginTop.value_or(0), bottom = layout.marginBottom.value_or(0);
    // Alignment with a sibling, and centring, use no margin. Margins count only against the
    // parent's edges and as gaps between neighbours.
    if (auto a = anchor(layout.alignLeft)) orvo_alignLeftChild1(c, view, a, 0);
    if (auto a = anchor(layout.alignRight)) orvo_alightRightChild1(c, view, a, 0);
    if (auto a = anchor(layout.alignTop)) orvo_alignTopChild1(c, view, a, 0);
    if (auto a = anchor(layout.alignBottom)) orvo_alignBottomChild1(c, view, a, 0);
    if (auto a = anchor(layout.alignHorizontalCenter)) orvo_alignHorizontalCenterChild1(c, view, a, 0);
    if (auto a = anchor(layout.alignVerticalCenter)) orvo_alignVerticalCenterChild1(c, view, a, 0);
    if (layout.centerHorizontal) orvo_centerChildHorizontally(c, view);
    if (layout.centerVertical) orvo_centerChildVertically(c, view);
    if (layout.alignParentLeft) orvo_alignChildToLeft(c, view, left);
    if (layout.alignParentRight) orvo_alignChildToRight(c, view, right);
    if (layout.alignParentTop) orvo_alignChildToTop(c, view, top);
    if (layout.alignParentBottom) orvo_alignChildToBottom(c, view, bottom);
    // The gap is the margin on the side that faces the sibling. With leftOf set and marginRight 8,
    // the view comes first and 8 separates it from the sibling. For rightOf the pair is swapped
    // and marginLeft is used; above and below do the same with marginBottom and marginTop.
    if (auto a = anchor(layout.leftOf)) orvo_placeHorizontallyChild1(c, view, a, right);
    if (auto a = anchor(layout.rightOf)) orvo_placeHorizontallyChild1(c, a, view, left);
    if (auto a = anchor(layout.above)) orvo_placeVerticallyChild1(c, view, a, bottom);
    if (auto a = anchor(layout.below)) orvo_placeVerticallyChild1(c, a, view, top);
}

}  // namespace

void ORVOVizletManager::registerCollaboratorViewFactory(CollaboratorKind kind, CollaboratorViewFactory factory) {
    // A second registration for the same kind replaces the first.
    factories().withLock([&](FactoryMap& map) { map[kind] = std::move(factory); });
}

std::shared_ptr<ORVOVizletManager> ORVOVizletManager::initWithReadingMOC(
    platform::ManagedObjectContextPtr readingMOC, std::shared_ptr<ORVOVantorUserStore> vantorUserStore,
    std::weak_ptr<ORVOVizletAuthManager> authManager) {
    // Shared ownership is needed: collaborator factories are given shared_from_this, and the
    // asynchronous check holds a weak pointer to the manager.
    auto manager = std::make_shared<ORVOVizletManager>();
    manager->readingMOC_ = std::move(readingMOC);
    manager->vantorUserStore_ = std::move(vantorUserStore);
    manager->authManager_ = std::move(authManager);
    return manager;
}

long ORVOVizletManager::tagForItemID(const std::string& itemID) {
    // std::hash promises equal values for equal strings only within one run, so a tag must not be
    // stored. Two IDs can also share a tag, so it is no unique key.
    return static_cast<long>(std::hash<std::string>{}(itemID));
}

ORVOVizletTemplatePtr ORVOVizletManager::templateForID(const std::string& templateID,
                                                       const platform::ManagedObjectContextPtr& MOC) {
    // A missing context or user store looks the same to callers as a template that does not exist.
    if (!MOC || !vantorUserStore_) return nullptr;
    return templateWithTemplateID(MOC, templateID, *vantorUserStore_);
}

// ---- building

std::shared_ptr<ORVOVizletView> ORVOVizletManager::createViewForTemplateID(const std::string& templateID) {
    auto vizletTemplate = templateForID(templateID, readingMOC_);
    if (!vizletTemplate) {
        WDXLogError("Template for templateID: %@ doesn't exist", templateID);
        return nullptr;
    }
    // The ID goes along so that a composite further down can tell that this template is already
    // being built.
    return createViewForTemplate(vizletTemplate, templateID);
}

std::shared_ptr<ORVOVizletView> ORVOVizletManager::createViewForTemplateJSON(const platform::Value& templateJSON) {
    auto vizletTemplate = orvo_modelFromJSONDictionary<ORVOVizletTemplate>(templateJSON);
    if (!vizletTemplate) return nullptr;
    // A template given as JSON has no ID, so it does not enter the stack of templates being built.
    // The depth and view limits still hold for whatever it includes.
    return createViewForTemplate(vizletTemplate, std::nullopt);
}

std::shared_ptr<ORVOVizletView> ORVOVizletManager::createViewAndConfigureWithVizletData(
    const std::shared_ptr<ORVOVizletData>& data) {
    if (!data) {
        WDXLogError("No data supplied for the vizlet");
        return nullptr;
    }
    std::string templateID = data->templateID().value_or("");
    auto vizletTemplate = templateForID(templateID, readingMOC_);
    if (!vizletTemplate) {
        WDXLogError("Template for templateID: %@ doesn't exist", templateID);
        return nullptr;
    }
    auto view = createViewForTemplate(vizletTemplate, templateID);
    if (view) configureVizletView(view, data);
    return view;
}

std::shared_ptr<ORVOVizletView> ORVOVizletManager::createViewForTemplateJSON(const platform::Value& templateJSON,
                                                                             const platform::Value& dataJSON) {
    auto view = createViewForTemplateJSON(templateJSON);
    if (view) configureVizletView(view, parseElementsInsideTemplateData(dataJSON));
    return view;
}

ORVOVizletManager::ElementMapPtr ORVOVizletManager::parseElementsInsideTemplateData(const platform::Value& dataJSON) {
    auto map = std::make_shared<ElementMap>();
    // The result is an empty map, not null, for anything but a dictionary. Entries that do not
    // parse are left out, and their views keep the template's look.
    if (!dataJSON.isDictionary()) return map;
    for (const auto& [itemID, json] : dataJSON.dictionaryRef()) {
        if (auto parsed = orvo_modelFromJSONDictionary<ORVOVizletElementData>(json)) (*map)[itemID] = parsed;
    }
    return map;
}

std::shared_ptr<ORVOVizletView> ORVOVizletManager::createViewForTemplate(const ORVOVizletTemplatePtr& vizletTemplate,
                                                                         const std::optional<std::string>& templateID) {
    if (!vizletTemplate) return nullptr;
    const std::size_t elementCount = vizletTemplate->elements ? vizletTemplate->elements->size() : 0;
    // Checked before a view is made or any build state is touched, so a refused template leaves
    // the counters and the ID stack as they were.
    if (elementCount > kMaxTemplateElements) {
        WDXLogError(
            "Template with templateID: %@ holds %zu elements, more than the %zu a template may hold; it is not "
            "built",
            orNull(templateID), elementCount, kMaxTemplateElements);
        return nullptr;
    }
    // Composite elements raise compositeDepth_ before they get here, so a nested build goes on
    // with the outer count and the limit holds for the whole tree, not for each template.
    if (compositeDepth_ == 0) {
        // An outermost build: the view count starts again.
        viewsBuilt_ = 1;  // the container
        viewLimitReported_ = false;
    }
    struct BuildingTemplate {
        std::vector<std::string>& ids;
        bool pushed;
        // Pops the ID on every way out, exceptions included. One left behind would make a later
        // composite of the same template look like a cycle.
        ~BuildingTemplate() {
            if (pushed) ids.pop_back();
        }
    } building{buildingTemplateIDs_, templateID.has_value()};
    if (templateID) buildingTemplateIDs_.push_back(*templateID);
    try {
        auto containerElement = vizletTemplate->container;
        auto container = ORVOVizletView::initWithVizletElement(containerElement);
        container->setTranslatesAutoresizingMaskIntoConstraints(false);
        applyBaseStylingOnView(*container, containerElement ? containerElement->style : nullptr);
        applyAbsoluteConstraintsOnView(*container, containerElement ? containerElement->layout : nullptr);
        std::string containerID =
            containerElement && containerElement->itemID ? *containerElement->itemID : std::string("container");
        container->setTag(tagForItemID(containerID));
        container->setAccessibilityIdentifier(containerID);

        std::vector<std::string> order;
        std::map<std::string, RegisteredElement> registered;
        if (vizletTemplate->elements) {
            for (const auto& element : *vizletTemplate->elements) {
                // Views are found and placed by item ID, so an element without one fails the whole
                // template: the throw is caught below and the caller gets nullptr, not a partial
                // view.
                if (!element || !element->itemID) throw std::runtime_error("element without an item ID");
                // At the limit the views built so far stay and the rest are skipped. The flag is
                // shared with nested builds, so the whole tree logs this once.
                if (viewsBuilt_ >= kMaxVizletViews) {
                    if (!viewLimitReported_) {
                        WDXLogError(
                            "Vizlet reached the limit of %zu views at element itemID: %@ of templateID: %@; "
                            "the remaining elements are left out",
                            kMaxVizletViews, *element->itemID, orNull(templateID));
                        viewLimitReported_ = true;
                    }
                    continue;
                }
                // Counted before the build, so a nested template already sees this element in the
                // total. The nested container is not counted again; the composite's own count
                // stands for it.
                ++viewsBuilt_;
                auto view = createViewForVizletElement(element);
                if (!view) {
                    WDXLogError("Couldnt create view for one of element, %@, templateID: %@", describe(element),
                                orNull(templateID));
                    continue;
                }
                view->setTranslatesAutoresizingMaskIntoConstraints(false);
                applyBaseStylingOnView(*view, element->style);
                // The element's own view is registered, not its wrapper, because configuring needs
                // the view that takes the data. It reaches the wrapper through the view's
                // superview.
                container->registerElementView(*element->itemID, view);
                std::shared_ptr<View> placed = view;
                // An element whose template sets no visibility gets no wrapper, so data cannot
                // collapse it later; configuring then only logs a warning.
                if (element->layout && element->layout->visibility != ORVOVizletElementLayout::VisibilityUnset) {
                    placed = visibilityWrapper(view, element->layout->visibility);
                }
                container->addSubview(placed);
                // An item ID that occurs twice keeps its first place in the order, while the map
                // keeps the later element, so constraints are applied once per ID.
                if (!registered.count(*element->itemID)) order.push_back(*element->itemID);
                registered[*element->itemID] = {element, placed};
            }
        }

        // A second pass, because an element may name a sibling that comes later in the template,
        // and both views must be in the container before a constraint can join them. The separate
        // order list keeps the template's sequence, which the map, sorted by ID, does not.
        for (const auto& itemID : order) {
            const auto& [element, view] = registered[itemID];
            const auto& layout = element->layout;
            // The map holds the outer view, so for a wrapped element both the fixed sizes and the
            // sibling constraints go on the wrapper, which is the container's direct child.
            applyAbsoluteConstraintsOnView(*view, layout);
            if (!layout) continue;
            auto anchor = [&](const std::optional<std::string>& siblingID) {
                return siblingView(registered, siblingID, templateID, itemID);
            };
            applyRelativeConstraints(*container, view, *layout, anchor);
        }
        return container;
    } catch (const std::exception& exception) {
        // Malformed template content ends as a log line and nullptr. For a nested template the
        // caller then puts a plain view in its place, and the outer build goes on.
        std::string text =
            platform::format("Exception occured while creating vizlet view for templateID: %@, Exception %@",
                             orNull(templateID), std::string(exception.what()));
        WDXLogError("%@", text);
        return nullptr;
    }
}

std::shared_ptr<View> ORVOVizletManager::createViewForVizletElement(const ORVOVizletElementPtr& element) {
    if (!element) return nullptr;
    if ((element->type == ORVOVizletElementTypeImage || element->type == ORVOVizletElementTypeGif) && element->layout &&
        element->layout->animationType == ORVOVizletElementLayout::AnimationTypeLottie) {
        // An image or GIF with the Lottie animation type is changed in the element itself, so
        // whoever reads the same element later sees the Lottie type too.
        element->setType(ORVOVizletElementTypeLottie);
    }
    std::shared_ptr<View> view;
    auto collaborator = [&](CollaboratorKind kind) -> std::shared_ptr<View> {
        auto factory = factoryFor(kind);
        // The factory gets the manager as a shared pointer, which lets the list, grid or tour view
        // keep it and build its nested Vizlets.
        if (factory) return factory(shared_from_this(), element);
        WDXLogError("No view is available for the list or tour element itemID: %@", orNull(element->itemID));
        return plainView();
    };
    switch (element->type) {
        case ORVOVizletElementTypeText:
            view = ORVOVizletLabelView::initWithVizletElement(element);
            break;
        case ORVOVizletElementTypeButton:
            view = ORVOVizletButtonView::initWithVizletElement(element);
            break;
        case ORVOVizletElementTypeLine:
            view = ORVOVizletSeparatorView::initWithVizletElement(element);
            break;
        case ORVOVizletElementTypeAttributedText:
            view = ORVOVizletAttributedLabelView::initWithVizletElement(element);
            break;
        case ORVOVizletElementTypeImage:
        case ORVOVizletElementTypeGif:
        case ORVOVizletElementTypeLottie:
        case ORVOVizletElementTypeYoutubeVideo:
        case ORVOVizletElementTypeSegment:
        case ORVOVizletElementTypeSwipe:
            view = createMediaOrControlView(element);
            break;
        case ORVOVizletElementTypeComposite: {
            // The stack holds the templates that are open around this element. If A includes B and
            // B includes A, it is A, B when the inner A is reached, so that one becomes a plain
            // view and the recursion ends. The same template twice side by side is fine, as its ID
            // is popped in between.
            if (element->templateID && std::find(buildingTemplateIDs_.begin(), buildingTemplateIDs_.end(),
                                                 *element->templateID) != buildingTemplateIDs_.end()) {
                WDXLogError(
                    "Composite element includes a template that is being built around it, templateID: %@ "
                    "itemID: %@; it is not built",
                    *element->templateID, orNull(element->itemID));
                view = plainView();
                break;
            }
            // Stops long chains of different templates, which the ID check above lets through.
            if (compositeDepth_ >= kMaxCompositeDepth) {
                WDXLogError("Composite element nests templates deeper than %d levels, templateID: %@ itemID: %@",
                            kMaxCompositeDepth, orNull(element->templateID), orNull(element->itemID));
                view = plainView();
                break;
            }
            ++compositeDepth_;
            std::shared_ptr<ORVOVizletView> nested;
            try {
                // Without a template ID, or when the nested build fails, a plain view takes the
                // place, so siblings laid out against this element still find an anchor.
                nested = element->templateID ? createViewForTemplateID(*element->templateID) : nullptr;
            } catch (...) {
                // The depth has to be restored here as well: if it stayed above 0, the next
                // outermost build would not restart its view count.
                --compositeDepth_;
                throw;
            }
            --compositeDepth_;
            view = nested ? std::static_pointer_cast<View>(nested) : plainView();
            break;
        }
        case ORVOVizletElementTypeList:
            // An element without a layout counts as a plain list.
            view = collaborator(element->layout && element->layout->listType == ORVOVizletElementLayout::ListTypeGrid
                                    ? CollaboratorKind::Grid
                                    : CollaboratorKind::List);
            break;
        case ORVOVizletElementTypeTour:
            view = collaborator(CollaboratorKind::Tour);
            break;
        default:
            WDXLogError("Received unsupported element in the template with templateID: %@ itemID: %@",
                        orNull(element->templateID), orNull(element->itemID));
            view = plainView();
            break;
    }
    if (view && element->itemID) {
        // For a composite this replaces the tag and identifier that the nested build set from its
        // own container, so the view answers to the item ID used in the outer template.
        view->setTag(tagForItemID(*element->itemID));
        view->setAccessibilityIdentifier(*element->itemID);
    }
    return view;
}

void ORVOVizletManager::applyBaseStylingOnView(View& view, const ORVOVizletElementStylePtr& style) {
    view.setClipsToBounds(true);
    std::optional<platform::ui::Color> background = style ? style->fetchThemedBackgroundColor() : std::nullopt;
    // The background is set on every call, so a missing style or colour brings back the default.
    // The border and corner settings below are left as they are when the style does not name them.
    view.setBackgroundColor(background.value_or(orvo_defaultBackgroundColor()));
    if (!style) return;
    if (auto border = style->fetchThemedBorderColor()) view.layer().setBorderColor(*border);
    if (style->borderWidth) view.layer().setBorderWidth(*style->borderWidth);
    if (style->cornerRadius) view.layer().setCornerRadius(*style->cornerRadius);
    // An unset value keeps the present state. Hiding a view here changes no constraint, unlike the
    // visibility wrapper, which works through its height.
    if (style->visible != ORVOVizletElementStyle::VisibleUnset) {
        view.setHidden(style->visible != ORVOVizletElementStyle::VisibleVisible);
    }
}

void ORVOVizletManager::applyAbsoluteConstraintsOnView(View& view, const ORVOVizletElementLayoutPtr& layout) {
    if (!layout) return;
    if (layout->height) orvo_addHeightConstraint(view, *layout->height);
    if (layout->width) orvo_addWidthConstraint(view, *layout->width);
    if (layout->zIndex) view.layer().setZPosition(*layout->zIndex);
    if (layout->aspectRatio) orvo_addAspectRatioConstraint(view, *layout->aspectRatio);
    // Priorities run from 1 to 1000 (required); one that is not a number
    // leaves the view's own.
    auto priority = [](double p) {
        // A priority of 1500 becomes 1000 and one of 0 becomes 1. Clamping would let NaN through
        // unchanged, which is why both callers test for it before converting.
        return static_cast<platform::ui::LayoutPriority>(
            std::clamp(p, 1.0, double(platform::ui::kLayoutPriorityRequired)));
    };
    if (layout->compressionPriorityYAxis && !std::isnan(*layout->compressionPriorityYAxis)) {
        view.setContentCompressionResistancePriority(priority(*layout->compressionPriorityYAxis),
                                                     platform::ui::LayoutAxis::Vertical);
    }
    if (layout->compressionPriorityXAxis && !std::isnan(*layout->compressionPriorityXAxis)) {
        view.setContentCompressionResistancePriority(priority(*layout->compressionPriorityXAxis),
                                                     platform::ui::LayoutAxis::Horizontal);
    }
}

// ---- configuring

void ORVOVizletManager::configureVizletView(const std::shared_ptr<ORVOVizletView>& view, const ElementMapPtr& data) {
    // Without a receiver from the caller, the view itself receives the actions of everything
    // inside it.
    if (view) configureVizletViewWithParsedElementsData(view, data, view->asActionsReceiver());
}

void ORVOVizletManager::configureVizletView(const std::shared_ptr<ORVOVizletView>& view,
                                            const std::shared_ptr<ORVOVizletData>& data) {
    if (view) configureVizletView(view, data, view->asActionsReceiver());
}

void ORVOVizletManager::configureVizletView(const std::shared_ptr<ORVOVizletView>& view,
                                            const std::shared_ptr<ORVOVizletData>& data,
                                            const std::shared_ptr<ORVOVizletActionsReceiver>& receiver) {
    // Null data turns into a null map, and the container is then left untouched.
    configureVizletViewWithParsedElementsData(view, data ? data->parsedElementsData() : nullptr, receiver);
}

void ORVOVizletManager::configureVizletViewWithParsedElementsData(
    const std::shared_ptr<ORVOVizletView>& container, const ElementMapPtr& data,
    const std::shared_ptr<ORVOVizletActionsReceiver>& receiver) {
    if (!container || !data) return;
    // Goes through the data, not the template: an element without a record keeps its present look,
    // and a record whose ID has no view in the container is passed over.
    for (const auto& [itemID, elementData] : *data) {
        auto view = container->elementViewForItemID(itemID);
        if (!view || !elementData) continue;
        std::uint64_t visibility = elementData->layout ? elementData->layout->visibility : 0;
        bool gone = visibility == ORVOVizletElementLayout::VisibilityGone;
        auto* elementView = dynamic_cast<ORVOVizletElementView*>(view.get());
        auto nested = elementView ? nullptr : std::dynamic_pointer_cast<ORVOVizletView>(view);
        // The data's style is merged into the element's own (in place); an
        // element without a style gets the default look.
        auto mergeStyle = [&, &elementData = elementData](const ORVOVizletElementPtr& element) {
            // A record without a style leaves the look alone; the base styling is not applied
            // again.
            if (!elementData->style) return;
            ORVOVizletElementStylePtr merged = element ? element->style : nullptr;
            if (merged) merged->styleByMergingStyle(elementData->style);
            applyBaseStylingOnView(*view, merged);
        };
        if (elementView) {
            // A gone element is only collapsed further down. It takes no data until a record with
            // another visibility arrives.
            if (!gone) {
                // Merged before the view is configured, so an element that has a style already
                // carries the data's values when configureWithElementData runs.
                mergeStyle(elementView->vizletElement());
                setupTapGestureOnElementView(*view, receiver, elementData);
                elementView->configureWithElementData(elementData, receiver);
            }
        } else if (nested) {
            if (!gone) {
                // What gets merged for a composite is the style of the element the nested view was
                // made with, the nested template's container, not that of the composite element.
                mergeStyle(nested->vizletElement());
                // The outer receiver is passed down, so taps at any depth reach the same object
                // instead of each nested view receiving its own.
                configureVizletView(nested, elementData->childVizletData, receiver);
                setupTapGestureOnElementView(*nested, receiver, elementData);
            }
        } else {
            WDXLogWarn("Element View did not match any Vizlet view type for itemID %@", itemID);
        }
        if (visibility != ORVOVizletElementLayout::VisibilityUnset) {
            std::shared_ptr<platform::ui::LayoutConstraint> height;
            if (auto superview = view->superview()) {
                // The wrapper is the direct superview of a view that has one, and it holds the
                // marked constraint. A view without a wrapper sits in the container itself, the
                // search finds nothing, and the warning below follows.
                for (const auto& constraint : superview->constraints()) {
                    if (constraint->identifier() == VisibilityContainerHeightConstraintIdentifier) {
                        height = constraint;
                        break;
                    }
                }
            }
            if (!height) {
                WDXLogWarn("Visibility support is not there for this element in template. Please check");
            } else if (gone) {
                height->setConstant(0);
            } else {
                // New content may just have been set, so layout is forced before the height is
                // read. If text has grown from 20 to 60, reading the bounds earlier would fix the
                // wrapper at 20 and clip the rest.
                view->setNeedsLayout();
                view->layoutIfNeeded();
                height->setConstant(view->bounds().size.height);
            }
        }
    }
}

void ORVOVizletManager::setupTapGestureOnElementView(View& view,
                                                     const std::shared_ptr<ORVOVizletActionsReceiver>& receiver,
                                                     const ORVOVizletElementDataPtr& data) {
    std::vector<const platform::ui::GestureRecognizer*> stale;
    // Collected first and removed after the loop, so the list is not changed while it is walked.
    // Recognizers of other classes stay.
    for (const auto& recognizer : view.gestureRecognizers()) {
        if (dynamic_cast<ORVOTapGestureRecognizer*>(recognizer.get())) stale.push_back(recognizer.get());
    }
    for (const auto* recognizer : stale) view.removeGestureRecognizer(recognizer);
    // The old recognizers are gone by now even if the new data has no actions; otherwise a reused
    // view would still send the action of its previous record.
    if (!data || !data->actions) return;
    for (const auto& action : *data->actions) {
        // Each tap action gets its own recognizer, so one tap can send several actions.
        if (!action || action->type != ORVOVizletActionTypeTap) continue;
        auto recognizer = ORVOTapGestureRecognizer::make();
        recognizer->addTarget(receiver, ORVOVizletSelector::TapAction, action);
        view.setUserInteractionEnabled(true);
        view.addGestureRecognizer(recognizer);
    }
}

// ---- renderability

bool ORVOVizletManager::canCreateViewForData(const std::shared_ptr<ORVOVizletData>& data) {
    if (!data || !data->parsedElementsData()) {
        WDXLogError("No data supplied for the vizlet");
        return false;
    }
    std::string templateID = data->templateID().value_or("");
    auto vizletTemplate = templateForID(templateID, readingMOC_);
    if (!vizletTemplate) {
        WDXLogError("Template for templateID: %@ doesn't exist", templateID);
        return false;
    }
    return canCreateViewForData(data, vizletTemplate);
}

bool ORVOVizletManager::canCreateViewForData(const std::shared_ptr<ORVOVizletData>& data,
                                             const ORVOVizletTemplatePtr& vizletTemplate) {
    return canCreateViewForData(data, vizletTemplate, readingMOC_);
}

bool ORVOVizletManager::canCreateViewForData(const std::shared_ptr<ORVOVizletData>& data,
                                             const ORVOVizletTemplatePtr& vizletTemplate,
                                             const platform::ManagedObjectContextPtr& MOC) {
    if (!data || !vizletTemplate) return false;
    if (!vizletTemplate->elements) return true;
    auto elements = data->parsedElementsData();
    for (const auto& element : *vizletTemplate->elements) {
        // Only elements that name a template can fail the check, and it goes one level deep: the
        // child template has to exist, but what it includes in turn is not examined.
        if (!element || !element->templateID) continue;
        if (!templateForID(*element->templateID, MOC)) {
            WDXLogError("Child template for templateID: %@ doesn't exist", *element->templateID);
            return false;
        }
        if (elements && element->itemID) {
            auto it = elements->find(*element->itemID);
            // A composite that the data does not mention passes. One that it mentions must bring
            // child data: a record for "card" without childVizletData gives NO.
            if (it != elements->end() && (!it->second || !it->second->childVizletData)) return false;
        }
    }
    return true;
}

void ORVOVizletManager::canCreateViewForData(const std::shared_ptr<ORVOVizletData>& data,
                                             std::function<void(bool)> completion) {
    // With nobody to answer, no lookup is started.
    if (!completion) return;
    if (!data || !data->parsedElementsData()) {
        WDXLogError("No data supplied for the vizlet");
        completion(false);
        return;
    }
    std::string templateID = data->templateID().value_or("");
    if (!readingMOC_) {
        WDXLogError("Template for templateID: %@ doesn't exist", templateID);
        completion(false);
        return;
    }
    // The lookup does not keep the manager alive. If the manager is gone when the template
    // arrives, the answer is NO, so the completion is still called.
    std::weak_ptr<ORVOVizletManager> weak = weak_from_this();
    templateWithTemplateID(readingMOC_, templateID, vantorUserStore_,
                           [weak, data, templateID, completion](ORVOVizletTemplatePtr vizletTemplate) {
                               auto manager = weak.lock();
                               if (!vizletTemplate || !manager) {
                                   WDXLogError("Template for templateID: %@ doesn't exist", templateID);
                                   completion(false);
                                   return;
                               }
                               manager->canCreateViewForData(data, vizletTemplate, completion);
                           });
}

void ORVOVizletManager::canCreateViewForData(const std::shared_ptr<ORVOVizletData>& data,
                                             const ORVOVizletTemplatePtr& vizletTemplate,
                                             std::function<void(bool)> completion) {
    if (!completion) return;
    if (!data || !vizletTemplate) {
        completion(false);
        return;
    }
    // One answer: NO at the first failing lookup, else YES once every
    // lookup has answered.
    auto pending = std::make_shared<OneAnswer>(std::move(completion));
    auto elements = data->parsedElementsData();
    if (vizletTemplate->elements && readingMOC_) {
        for (const auto& element : *vizletTemplate->elements) {
            if (!element || !element->templateID) continue;
            bool missingChildData = false;
            if (elements && element->itemID) {
                auto it = elements->find(*element->itemID);
                // Worked out now and captured as a flag, so the callback needs neither the data
                // nor the element map. The verdict still waits for the lookup, which logs a
                // missing template.
                missingChildData = it != elements->end() && (!it->second || !it->second->childVizletData);
            }
            // Counted before the lookup starts, because its answer could arrive before the call
            // returns.
            pending->add();
            std::string childID = *element->templateID;
            templateWithTemplateID(readingMOC_, childID, vantorUserStore_,
                                   [pending, childID, missingChildData](ORVOVizletTemplatePtr child) {
                                       if (!child) {
                                           WDXLogError("Child template for templateID: %@ doesn't exist", childID);
                                           pending->finish(false);
                                           return;
                                       }
                                       pending->finish(!missingChildData);
                                   });
        }
    } else if (vizletTemplate->elements && !readingMOC_) {
        // Without a context no child template can be found, so the first element that names one
        // settles the answer as NO. A template with no such element goes on to YES.
        for (const auto& element : *vizletTemplate->elements) {
            if (element && element->templateID) {
                WDXLogError("Child template for templateID: %@ doesn't exist", *element->templateID);
                pending->finish(false);
                return;
            }
        }
    }
    // Gives back the loop's own count. If no lookup was started this is itself the YES; after an
    // earlier NO it has no effect.
    pending->finish(true);
}

// ---- prefetch

void ORVOVizletManager::prepareViewForVizletData(const std::shared_ptr<ORVOVizletData>& data,
                                                 std::function<void(bool)> completion) {
    // An empty completion stands in, so a caller that only wants the caches filled need not pass
    // one.
    if (!completion) completion = [](bool) {};
    ORVOVizletTemplatePtr vizletTemplate = data ? templateForID(data->templateID().value_or(""), readingMOC_) : nullptr;
    // Covers null data as well, since no template is looked up then; past this point data is known
    // to be set.
    if (!vizletTemplate) {
        completion(false);
        return;
    }
    // Every started fetch answers once, image or failure; the last answer
    // completes. A video without a record completes with NO at once.
    auto pending = std::make_shared<OneAnswer>(std::move(completion));
    // Images from data are fetched over https through the image caches only.
    auto fetch = [pending](const platform::Url& url) {
        auto task = ORVOImageProvider::imageFetchTaskFromURL(url);
        task->continueWith([pending](const ORVOImageProvider::Task&) { pending->finish(true); });
    };
    auto isHTTPS = [](const platform::Url& url) {
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test on the text.
        return orvo_isOrvoHTTPURL(url) && !orvo_isEmpty(url) && url.text.rfind("https:", 0) == 0;
    };
    auto elements = data->parsedElementsData();
    if (vizletTemplate->elements && elements) {
        for (const auto& element : *vizletTemplate->elements) {
            if (!element || !element->itemID) continue;
            auto it = elements->find(*element->itemID);
            // Elements without a record or a URL have nothing to fetch and are not counted.
            if (it == elements->end() || !it->second || !it->second->URL) continue;
            const platform::Url& url = *it->second->URL;
            if (element->type == ORVOVizletElementTypeImage || element->type == ORVOVizletElementTypeButton) {
                if (!isHTTPS(url)) continue;
                pending->add();
                fetch(url);
            } else if (element->type == ORVOVizletElementTypeYoutubeVideo) {
                auto videoID = ORVOVizletUtil::youtubeVideoIDFromURL(url);
                if (!videoID) continue;
                pending->add();
                auto client = ORVOVideoServiceClient::sharedClient();
                if (!client) {
                    // The NO goes out at once, but the loop carries on, so the images of later
                    // elements are still fetched into the caches.
                    pending->finish(false);
                    continue;
                }
                client->fetchVideoWithIdentifier(
                    *videoID, [pending, fetch, isHTTPS](std::optional<ORVOVideoRecord> record) {
                        if (!record) {
                            pending->finish(false);
                            return;
                        }
                        if (record->smallThumbnailURL && isHTTPS(*record->smallThumbnailURL)) {
                            // The thumbnail takes over the count added for the video, so there is
                            // no second add; fetch gives it back when the image task ends. The
                            // fetch is started from the main loop, whichever thread delivers the
                            // record.
                            platform::Url thumbnail = *record->smallThumbnailURL;
                            platform::MainLoop::main()->async([fetch, thumbnail] { fetch(thumbnail); });
                        } else {
                            // A record is enough for success; a thumbnail that is absent or not
                            // https is simply not fetched.
                            pending->finish(true);
                        }
                    });
            }
        }
    }
    // Releases the loop's own count, so a template with nothing to fetch completes with YES right
    // here.
    pending->finish(true);
}

std::shared_ptr<View> ORVOVizletManager::createMediaOrControlView(const ORVOVizletElementPtr& element) {
    // The cases match the group of types that createViewForVizletElement sends here. A type added
    // to that group needs a case of its own, or it ends as a plain view with an error line.
    switch (element->type) {
        case ORVOVizletElementTypeImage:
            return ORVOVizletImageView::initWithVizletElement(element);
        case ORVOVizletElementTypeGif:
            return ORVOVizletGIFView::initWithVizletElement(element);
        case ORVOVizletElementTypeLottie:
            return ORVOVizletLottieAnimationView::initWithVizletElement(element);
        case ORVOVizletElementTypeYoutubeVideo:
            return ORVOVizletYouTubeView::initWithVizletElement(element);
        case ORVOVizletElementTypeSegment:
            return ORVOVizletSegmentView::initWithVizletElement(element);
        case ORVOVizletElementTypeSwipe:
            return ORVOVizletSwipeActionView::initWithVizletElement(element);
        default:
            WDXLogError("Received unsupported element in the template with templateID: %@ itemID: %@",
                        orNull(element->templateID), orNull(element->itemID));
            return plainView();
    }
}
