/*
 * Keeps two tables, one of layout builders by name and one of scene factories by storyboard and
 * identifier, and runs the entries on request. Loading a layout gives its builder a context tied
 * to the owner; the builder wires outlets and actions through it, and the context remembers the
 * first failure. The builder is not interrupted by that, so the error is looked at once it
 * returns. Failures found here are both reported and passed out through the error pointer.
 */
#include "platform/ui/LayoutResources.h"

#include "platform/core/ErrorReporter.h"

namespace platform::ui {

const char* const kLayoutResourceErrorDomain = "platform.ui.layout-resource";

namespace {
platform::ErrorPtr layoutError(LayoutResourceErrorCode code, const std::string& text) {
    return platform::Error::withDescription(kLayoutResourceErrorDomain, static_cast<long>(code), text);
}
}  // namespace

// After a first error further calls do nothing, so the error that comes out names the earliest
// problem. A missing owner fails like an unknown outlet, so a layout that connects outlets cannot
// load without one.
void LayoutBuildContext::connectOutlet(const std::string& outlet, const std::shared_ptr<View>& view) {
    if (error_) return;
    if (!owner_ || !owner_->setOutlet(outlet, view)) {
        error_ = layoutError(LayoutResourceErrorCode::UnknownOutlet,
                             "layout " + name_ + ": the owner has no outlet " + outlet);
    }
}

void LayoutBuildContext::connectAction(Control& control, unsigned events, const std::string& action) {
    if (error_) return;
    Control::Action a = owner_ ? owner_->actionNamed(action) : Control::Action{};
    // An empty action stands for both a missing owner and a name the owner does not know; nothing
    // is added to the control in either case.
    if (!a) {
        error_ = layoutError(LayoutResourceErrorCode::UnknownAction,
                             "layout " + name_ + ": the owner has no action " + action);
        return;
    }
    control.addTarget(events, std::move(a));
}

LayoutResources& LayoutResources::shared() {
    static LayoutResources instance;
    return instance;
}

// An empty builder removes the name, and registering a name again replaces its builder.
void LayoutResources::registerLayout(const std::string& name, LayoutBuilder builder) {
    if (!builder) {
        layouts_.erase(name);
        return;
    }
    layouts_[name] = std::move(builder);
}

void LayoutResources::unregisterLayout(const std::string& name) { layouts_.erase(name); }

bool LayoutResources::hasLayout(const std::string& name) const { return layouts_.count(name) != 0; }

namespace {
std::vector<std::shared_ptr<View>> failLoad(platform::ErrorPtr e, platform::ErrorPtr* error) {
    // The description is read before the error is moved away on the next line.
    platform::reportError("LayoutResources::load", __LINE__, e->localizedDescription());
    platform::setError(error, std::move(e));
    return {};
}
}  // namespace

std::vector<std::shared_ptr<View>> LayoutResources::build(const std::string& name, const LayoutBuilder& builder,
                                                          LayoutResourceOwner* owner, platform::ErrorPtr* error) {
    LayoutBuildContext context(name, owner);
    auto views = builder(context);
    // Checked before the views, so a wiring error wins over an empty result, and views already
    // built are not handed out.
    if (context.error()) return failLoad(context.error(), error);
    // Nulls go first, so a builder that returned nothing but nulls counts as having made no view.
    // An empty result from load therefore means failure.
    std::erase(views, nullptr);
    if (views.empty()) {
        return failLoad(layoutError(LayoutResourceErrorCode::Empty, "layout " + name + " made no view"), error);
    }
    return views;
}

std::vector<std::shared_ptr<View>> LayoutResources::load(const std::string& name, LayoutResourceOwner* owner,
                                                         platform::ErrorPtr* error) const {
    auto it = layouts_.find(name);
    if (it == layouts_.end()) {
        return failLoad(layoutError(LayoutResourceErrorCode::NotFound, "Could not load the layout resource " + name),
                        error);
    }
    // A copy: the builder may register or unregister layouts while it runs.
    LayoutBuilder builder = it->second;
    return build(name, builder, owner, error);
}

void LayoutResources::registerScene(const std::string& storyboard, const std::string& identifier,
                                    SceneFactory factory) {
    if (!factory) {
        // Uses find so that removing a scene from an unknown storyboard does not create an entry
        // for it. The storyboard's entry stays after its last scene goes, and hasStoryboard still
        // returns true for it.
        auto it = storyboards_.find(storyboard);
        if (it != storyboards_.end()) it->second.erase(identifier);
        return;
    }
    storyboards_[storyboard][identifier] = std::move(factory);
}

bool LayoutResources::hasStoryboard(const std::string& storyboard) const { return storyboards_.count(storyboard) != 0; }

std::shared_ptr<ViewController> LayoutResources::instantiateViewController(const std::string& storyboard,
                                                                           const std::string& identifier,
                                                                           platform::ErrorPtr* error) const {
    auto board = storyboards_.find(storyboard);
    // Stays null whether the storyboard or just the identifier is unknown, so both cases share one
    // error.
    const SceneFactory* factory = nullptr;
    if (board != storyboards_.end()) {
        auto scene = board->second.find(identifier);
        if (scene != board->second.end()) factory = &scene->second;
    }
    if (!factory) {
        auto e = layoutError(LayoutResourceErrorCode::NotFound,
                             "Storyboard " + storyboard + " has no scene with identifier " + identifier);
        platform::reportError(__func__, __LINE__, e->localizedDescription());
        platform::setError(error, std::move(e));
        return nullptr;
    }
    // Copied for the same reason as the builder in load: the factory may change the table, which
    // could destroy the stored function while it runs.
    SceneFactory make = *factory;
    return make();
}

void LayoutResources::reset() {
    layouts_.clear();
    storyboards_.clear();
}

}  // namespace platform::ui
