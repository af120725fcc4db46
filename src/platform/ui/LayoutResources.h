// Layout resources: the named view trees a screen or a composite view is
// built from. A resource is a builder registered under a name (the host
// registers one per layout its screens and views name); loading it makes
// the tree and wires it to an owner: outlets receive views by name, and
// controls get the owner's actions by name. A storyboard is a set of named
// scenes, each a factory of a view controller.
//
// Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/Error.h"
#include "platform/ui/Control.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

class ViewController;

extern const char* const kLayoutResourceErrorDomain;

enum class LayoutResourceErrorCode : long {
    NotFound = 1,       // no builder (or scene) of that name
    UnknownOutlet = 2,  // the owner has no outlet of a name the builder connects
    UnknownAction = 3,  // the owner has no action of a name the builder connects
    Empty = 4,          // the builder made no top-level view
};

// An object a layout resource is wired to.
class LayoutResourceOwner {
public:
    virtual ~LayoutResourceOwner() = default;
    // Takes `view` into the outlet `name`; false when there is no such outlet.
    virtual bool setOutlet(const std::string& /*name*/, const std::shared_ptr<View>& /*view*/) { return false; }
    // The action named `name`; empty when there is none.
    virtual Control::Action actionNamed(const std::string& /*name*/) { return {}; }
};

// What a builder is given: the owner to wire (may be absent) and the calls
// that wire it. The first failed connection is kept and fails the load.
class LayoutBuildContext {
public:
    LayoutBuildContext(std::string name, LayoutResourceOwner* owner) : name_(std::move(name)), owner_(owner) {}
    const std::string& resourceName() const { return name_; }
    LayoutResourceOwner* owner() const { return owner_; }
    // Connects `view` to the owner's outlet `outlet`.
    void connectOutlet(const std::string& outlet, const std::shared_ptr<View>& view);
    // Sends `events` of `control` to the owner's action `action`.
    void connectAction(Control& control, unsigned events, const std::string& action);
    const platform::ErrorPtr& error() const { return error_; }

private:
    std::string name_;
    LayoutResourceOwner* owner_;
    platform::ErrorPtr error_;
};

// Makes the top-level views of a layout, wiring them through the context.
using LayoutBuilder = std::function<std::vector<std::shared_ptr<View>>(LayoutBuildContext& context)>;
// Makes the controller of a storyboard scene.
using SceneFactory = std::function<std::shared_ptr<ViewController>()>;

class LayoutResources {
public:
    static LayoutResources& shared();

    // Registers (or replaces) the layout `name`.
    void registerLayout(const std::string& name, LayoutBuilder builder);
    void unregisterLayout(const std::string& name);
    bool hasLayout(const std::string& name) const;
    // Builds the layout `name` wired to `owner` (may be null): its
    // top-level views, or nothing with `error` set (and an ERROR line) when
    // the layout is not registered, made no view, or names an outlet or
    // action the owner lacks.
    std::vector<std::shared_ptr<View>> load(const std::string& name, LayoutResourceOwner* owner,
                                            platform::ErrorPtr* error = nullptr) const;

    // Runs `builder` as the layout `name` the way load does.
    static std::vector<std::shared_ptr<View>> build(const std::string& name, const LayoutBuilder& builder,
                                                    LayoutResourceOwner* owner, platform::ErrorPtr* error = nullptr);

    // Registers the scene `identifier` of the storyboard `storyboard`.
    void registerScene(const std::string& storyboard, const std::string& identifier, SceneFactory factory);
    bool hasStoryboard(const std::string& storyboard) const;
    // A new controller of the scene; nothing (with an ERROR line) when the
    // storyboard or the scene is not registered.
    std::shared_ptr<ViewController> instantiateViewController(const std::string& storyboard,
                                                              const std::string& identifier,
                                                              platform::ErrorPtr* error = nullptr) const;

    // Forgets every layout and storyboard.
    void reset();

private:
    std::map<std::string, LayoutBuilder> layouts_;
    std::map<std::string, std::map<std::string, SceneFactory>> storyboards_;
};

}  // namespace platform::ui

CARDSERVICES_API_END
