// The constraint layout of one view tree. The root view of a tree that uses
// constraints owns one engine; the engine keeps one ConstraintSolver with
// four variables (left, top, width and height, in the root's space with
// every bounds origin taken as zero) for each view and layout guide that a
// constraint names, plus their ancestors. Besides the constraints views
// own, it adds on its own:
//   - for the root: left = top = 0, and its frame size when it translates
//     its autoresizing mask;
//   - for a view that translates its autoresizing mask: its frame against
//     its superview as the mask says (fixed margins and sizes stay, flexible
//     ones share a size change in proportion, as plain autoresizing does);
//   - for a view with an intrinsic size: size <= intrinsic at its content
//     hugging priority, size >= intrinsic at its compression resistance;
//   - for the safe-area and margins guides: their edges inside the owner.
//
// A layout pass (View::layoutIfNeeded) runs updateConstraints where asked,
// brings the tableau up to date (whole-tree walk only after structural
// changes; constant changes, frame changes of translating views and
// intrinsic-size changes are applied in place), solves, and sets the frames
// of the views and the layout frames of custom guides. Views whose
// intrinsic height depends on their width (wrapping text) are re-measured
// at their solved width and solved again, at most kMaxWidthPasses times.
// A required constraint that cannot hold is reported by an ERROR line and
// laid out at priority 999 instead; the result is the same on every run.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "CardServicesExport.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/layout/ConstraintSolver.h"
#include "platform/ui/layout/LayoutConstraint.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

class View;
class LayoutGuide;

// The direction of the application's layout (leading = left by default).
LayoutDirection applicationLayoutDirection();
void setApplicationLayoutDirection(LayoutDirection direction);

// What a view keeps for constraint layout (made when first needed).
struct ViewConstraintState {
    std::vector<std::shared_ptr<LayoutConstraint>> constraints;
    bool translatesAutoresizingMask = true;
    LayoutPriority hugging[2] = {kLayoutPriorityDefaultLow, kLayoutPriorityDefaultLow};
    LayoutPriority compression[2] = {kLayoutPriorityDefaultHigh, kLayoutPriorityDefaultHigh};
    SemanticContentAttribute semantic = SemanticContentAttribute::Unspecified;
    bool needsUpdateConstraints = false;
    bool subtreeNeedsUpdateConstraints = false;  // this view or one below it
    // Set on the root of a tree that uses constraints.
    std::shared_ptr<LayoutEngine> engine;
    // The engine that lays this view out, and the view's place in it.
    std::weak_ptr<LayoutEngine> itemEngine;
    int itemIndex = -1;
};

class LayoutEngine : public std::enable_shared_from_this<LayoutEngine> {
public:
    static constexpr int kMaxWidthPasses = 8;

    explicit LayoutEngine(View& root);
    ~LayoutEngine();

    // --- hooks the view tree calls
    // Lays out the tree of `view` when it has an engine.
    static void layoutTree(View& view);
    // Runs updateConstraints where it was asked for, below `view`.
    static void updateConstraintsBelow(View& view);
    // Constraints of a view (or its flags) changed: the tree gets an engine
    // and rebuilds its tableau at the next pass.
    static void structureChanged(View& view);
    // The engine of the tree `view` is in now (before it moves).
    static std::shared_ptr<LayoutEngine> engineOfTree(const View& view);
    // `view` moved (added to a superview, or removed from one).
    static void hierarchyChanged(View& view, const std::shared_ptr<LayoutEngine>& oldEngine);
    static void geometryChanged(View& view);
    static void intrinsicSizeChanged(View& view);
    static void needsUpdateConstraintsChanged(View& view);
    static bool anyEngines();

    // --- what constraints tell their engine
    void constantChanged(LayoutConstraint& constraint);
    void priorityChanged(LayoutConstraint& constraint);

    // --- diagnostics
    std::size_t solverConstraintCount() const { return solver_.constraintCount(); }
    // Tableau rebuilds so far (the first build included).
    int rebuildCount() const { return rebuilds_; }
    // Solving passes of the last layout (1, or more for wrapping views).
    int lastPassCount() const { return lastPasses_; }
    // The frame the engine gives `view` in its superview, if it lays it out.
    bool solvedFrame(const View& view, Rect* frame) const;

private:
    using Var = ConstraintSolver::Variable;
    using CId = ConstraintSolver::ConstraintId;
    struct Item;
    struct Installed;
    struct ToAdd;
    // The tables below, emptied, go to the next engine made on the same
    // thread when an engine goes (kept with their capacity): rows of a list
    // each build a tree with an engine of its own.
    struct Storage;
    void swapStorage(Storage& other) noexcept;
    void adoptStorage();
    bool adopted_ = false;

    void layout();
    bool idle() const;
    void runUpdateConstraints(View& view, int depth);
    void sync();
    void rebuild();
    int registerView(View& view);
    int registerGuide(LayoutGuide& guide);
    // The index of the kept item at `found` when it still stands for the
    // object at its key, else -1 after retiring it (an object that has gone
    // left its address to a new one).
    int keptItem(std::unordered_map<const void*, int>::iterator found);
    // A new item for the view or guide at `key`, with variables of its own.
    int newItem(const void* key);
    void addImplicitConstraints(int index);
    void removeImplicitConstraints(Item& item);
    // `measured`: the view's intrinsic size when known.
    void addIntrinsicConstraints(Item& item, View& view, const Size* measured = nullptr);
    void setAutoresizingConstants(Item& item, View& view, bool add);
    void setGuideConstants(Item& item, bool add);
    // Adds the constraint between the registered items `first` and
    // `second` (-1: none), mirrored in x when `flip`.
    bool install(LayoutConstraint& constraint, int first, int second, bool flip, Installed& record);
    // `view` is in this engine's tree.
    bool inTree(View& view);
    // The record of a constraint installed here, or null.
    Installed* installedRecord(const LayoutConstraint& constraint);
    void eraseInstalled(Installed& record);
    // The item of a view registered in this pass, or -1.
    int registeredThisPass(const View& view) const;
    // `what` follows the item's name in the report of a conflict.
    CId addRequired(const std::vector<ConstraintSolver::Term>& terms, double constant,
                    ConstraintSolver::Relation relation, double strength, const Item& item, std::string_view what);
    bool setSolverConstant(CId id, double constant);
    bool applyPending();
    bool widthPasses();
    void applyFrames();
    Item* itemFor(const View& view);
    std::string itemName(const Item& item) const;

    View* root_;
    std::weak_ptr<LayoutEngine> self_;  // set at the first pass
    ConstraintSolver solver_;
    std::vector<Item> items_;
    std::unordered_map<const void*, int> itemIndex_;
    std::vector<int> order_;         // live items, parents first
    std::vector<int> systemGuides_;  // safe-area and margins guides
    // Records of installed constraints by slot (a constraint knows its
    // slot); free slots have no key and are reused.
    std::vector<Installed> installed_;
    std::vector<std::uint32_t> freeInstalled_;
    std::size_t installedCount_ = 0;
    std::vector<std::weak_ptr<LayoutConstraint>> pendingConstants_;
    std::vector<int> pendingGeometry_;
    std::vector<int> pendingIntrinsic_;
    std::vector<ConstraintSolver::Term> terms_;  // the terms of the constraint being installed
    std::vector<ConstraintSolver::Term> implicitTerms_;
    // sync's lists: constraints and items to add, views to visit.
    std::vector<ToAdd> toAdd_;
    std::vector<int> implicitToAdd_;
    std::vector<View*> stack_;
    std::uint64_t gen_ = 0;
    unsigned directionGeneration_ = 0;
    bool structureDirty_ = true;
    bool needsRebuild_ = false;
    bool solveNeeded_ = true;
    bool inLayout_ = false;
    bool applying_ = false;
    int rebuilds_ = 0;
    int lastPasses_ = 0;
    std::size_t deadItems_ = 0;
};

}  // namespace platform::ui

CARDSERVICES_API_END
