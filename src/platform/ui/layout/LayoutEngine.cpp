/*
 * Turns the constraints of one view tree into solver equations and writes the solved frames back
 * to the views. The tree's root owns the engine; hooks called on changes just set flags or queue
 * indices, and the work waits for the next layout pass. That pass runs updateConstraints, brings
 * the tables in line with the tree in sync(), applies queued constants, solves, re-measures views
 * whose height depends on their width and finally applies the frames. Items are addressed by index
 * into a shared table and stamped with a pass number, which is how leftovers are found.
 */
#include "platform/ui/layout/LayoutEngine.h"

#include <algorithm>
#include <cmath>

#include "platform/core/ErrorReporter.h"
#include "platform/ui/View.h"
#include "platform/ui/layout/detail/SpareStorage.h"

namespace platform::ui {

namespace {
using Relation = ConstraintSolver::Relation;
using Term = ConstraintSolver::Term;

LayoutDirection gDirection = LayoutDirection::LeftToRight;
// Counts direction changes. An engine remembers the count it last saw and re-reads the tree when
// it differs, so no list of engines is needed.
unsigned gDirectionGeneration = 0;
int gEngines = 0;

// Optional constraints that fail to be required are laid out just below.
constexpr double kBrokenStrength = 999;
// Differences up to this size are taken as rounding in the solver and do not cause a frame to be
// written.
constexpr double kFrameTolerance = 1e-9;

View* rootOf(View& view) {
    View* v = &view;
    while (View* up = v->superviewPointer()) v = up;
    return v;
}

Relation relationOf(LayoutRelation r) {
    return r == LayoutRelation::Equal             ? Relation::Equal
           : r == LayoutRelation::LessThanOrEqual ? Relation::LessOrEqual
                                                  : Relation::GreaterOrEqual;
}

double strengthOf(LayoutPriority p) {
    // Priorities below 1 are raised to 1; 750 becomes strength 750, while 1000 and above become
    // the solver's required strength instead of a large number.
    return p >= kLayoutPriorityRequired ? ConstraintSolver::kRequired : std::max(1.0, static_cast<double>(p));
}
}  // namespace

LayoutDirection applicationLayoutDirection() { return gDirection; }

void setApplicationLayoutDirection(LayoutDirection direction) {
    if (direction == gDirection) return;
    gDirection = direction;
    ++gDirectionGeneration;
}

// A view or guide the engine lays out.
struct LayoutEngine::Item {
    std::weak_ptr<View> view;
    std::weak_ptr<LayoutGuide> guide;
    // Address of the view or guide, used as the lookup key. It may outlive the object, and a new
    // object may get the same address, so keptItem() checks it against the weak reference.
    const void* key = nullptr;
    int parent = -1;  // the superview's item (views) or the owner's (guides)
    // Solver variables. x and y are measured from the root, not from the superview; applyFrames()
    // and solvedFrame() subtract the parent's values.
    Var x = 0, y = 0, w = 0, h = 0;
    // The sync pass that last registered the item. A value other than gen_ after the walk means
    // that nothing refers to the item any more.
    std::uint64_t gen = 0;
    // A dead item keeps its place, because other tables refer to items by index; rebuild() is what
    // empties the table.
    bool live = true;
    // What the implicit constraints were made from.
    bool isRoot = false;
    bool translates = false;
    unsigned mask = 0;
    // In the two-element arrays index 0 is the width and 1 the height.
    LayoutPriority hugging[2] = {0, 0};
    LayoutPriority compression[2] = {0, 0};
    bool widthDependent = false;
    // A negative intrinsic size means the view has none on that axis.
    bool hasIntrinsic[2] = {false, false};
    // Implicit constraints: frame/autoresizing or guide edges (up to 4),
    // then hugging and compression per axis.
    CId frame[4] = {0, 0, 0, 0};
    // Solver ids; 0 means that no such constraint is in place.
    CId hug[2] = {0, 0};
    CId comp[2] = {0, 0};
    double widthBasis = -1;  // the width a wrapping view was last measured at
    EdgeInsets insets;       // a safe-area or margins guide's, as last applied
    // The intrinsic size read when the view was registered in pass `gen`.
    Size intrinsic;
};

// One user constraint as the solver currently holds it. Comparing these fields with the live
// constraint tells sync() and applyPending() whether anything has to be done.
struct LayoutEngine::Installed {
    std::weak_ptr<LayoutConstraint> constraint;
    const LayoutConstraint* key = nullptr;  // null in a free slot
    CId id = 0;
    std::uint64_t gen = 0;
    // The direction the equation was written for; when it no longer matches, the equation must be
    // made again.
    bool flipped = false;
    bool broken = false;
    // Set by priorityChanged() so that sync() replaces an otherwise unchanged constraint.
    bool reinstall = false;
    // The constant last given to the solver; repeated change notices are recognised by it.
    double constant = 0;
};

// A constraint found during the tree walk but installed after stale ones are removed. Items are
// given by index, since the table can grow and move in between.
struct LayoutEngine::ToAdd {
    LayoutConstraint* constraint;  // held by its view through the pass
    int first, second;
    bool flip;
};

// clang-format off
#define CS_ENGINE_STORAGE(X)                                                                        \
    X(items_) X(installed_) X(freeInstalled_) X(order_) X(systemGuides_) X(terms_) X(implicitTerms_) \
    X(toAdd_) X(implicitToAdd_) X(stack_)
// clang-format on

struct LayoutEngine::Storage {
// Declares one member per entry of the list above, with the engine's own type. Swapping and
// clearing use the same list, so a table added there is covered in all three places. The index map
// and the pending queues are not part of it.
#define CS_ENGINE_MEMBER(name) decltype(LayoutEngine::name) name;
    CS_ENGINE_STORAGE(CS_ENGINE_MEMBER)
#undef CS_ENGINE_MEMBER
};

void LayoutEngine::swapStorage(Storage& other) noexcept {
    using std::swap;
#define CS_ENGINE_SWAP(name) swap(name, other.name);
    CS_ENGINE_STORAGE(CS_ENGINE_SWAP)
#undef CS_ENGINE_SWAP
}

namespace {
// The most items whose tables are kept for the next engine.
constexpr std::size_t kSpareItems = 1024;
}  // namespace

// Starts at the current direction count, so a new engine does not take an earlier direction change
// for a fresh one.
LayoutEngine::LayoutEngine(View& root) : root_(&root), directionGeneration_(gDirectionGeneration) { ++gEngines; }

// The tables are taken at the first pass: many engines never get there (a
// view made and flagged before it joins a tree has one for a while).
void LayoutEngine::adoptStorage() {
    // Marks the tables as taken, which is what lets the destructor hand them on.
    adopted_ = true;
    detail::SpareStorage<Storage>::adopt([this](Storage& set) { swapStorage(set); });
}

LayoutEngine::~LayoutEngine() {
    // Comes before the early return so that the count stays balanced for engines that never ran a
    // pass.
    --gEngines;
    // Tables that grew beyond the bound are freed normally, so one very large tree does not tie up
    // its memory for later small ones.
    if (!adopted_ || items_.capacity() > kSpareItems) return;
    detail::SpareStorage<Storage>::keep([this](Storage& set) { swapStorage(set); },
                                        [this] {
#define CS_ENGINE_CLEAR(name) name.clear();
                                            CS_ENGINE_STORAGE(CS_ENGINE_CLEAR)
#undef CS_ENGINE_CLEAR
                                        });
}

bool LayoutEngine::anyEngines() { return gEngines > 0; }

// --- hooks

std::shared_ptr<LayoutEngine> LayoutEngine::engineOfTree(const View& view) {
    // An engine is stored at the root alone, so the lookup climbs first; the result is null for a
    // tree that has no constraint state or no engine.
    View* root = rootOf(const_cast<View&>(view));
    return root->constraintState_ ? root->constraintState_->engine : nullptr;
}

namespace {
// Keeps the blocks of the objects it lets go of for the next ones made on
// the same thread (up to a bound). An engine's block is larger than the
// sizes the allocator keeps at hand, and asking it for one costs a sweep
// of all the small blocks freed before.
template <class T>
class RecyclingAllocator {
public:
    using value_type = T;
    RecyclingAllocator() = default;
    template <class U>
    RecyclingAllocator(const RecyclingAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        // Just single-object requests use the kept blocks. The list belongs to one T, so a block
        // taken from it has the right size.
        if (std::vector<void*>* kept = n == 1 ? blocks() : nullptr; kept && !kept->empty()) {
            void* block = kept->back();
            kept->pop_back();
            return static_cast<T*>(block);
        }
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        // Room for kKept entries was reserved up front, so push_back does not allocate here and
        // the function can be noexcept. Past that number the block is freed.
        if (std::vector<void*>* kept = n == 1 ? blocks() : nullptr; kept && kept->size() < kKept) {
            kept->push_back(p);
            return;
        }
        ::operator delete(p);
    }
    // Blocks come from the global operator new whichever instance asked for them, so one instance
    // may release what another allocated, also on a different thread.
    friend bool operator==(const RecyclingAllocator&, const RecyclingAllocator&) { return true; }

private:
    static constexpr std::size_t kKept = 8;
    // A plain bool needs no destructor, so it can still be read after the thread's Kept object has
    // been destroyed.
    static inline thread_local bool gone_ = false;
    // This thread's kept blocks; null once the thread is ending.
    static std::vector<void*>* blocks() {
        struct Kept {
            std::vector<void*> blocks;
            Kept() { blocks.reserve(kKept); }
            ~Kept() {
                // Set before the blocks are released: an engine freed later during thread exit
                // then goes straight to operator delete instead of into a dead vector.
                gone_ = true;
                for (void* block : blocks) ::operator delete(block);
            }
        };
        if (gone_) return nullptr;
        thread_local Kept kept;
        return &kept.blocks;
    }
};

LayoutEngine& ensureEngine(View& root, std::shared_ptr<LayoutEngine>& slot) {
    // Object and reference counts share one block, which is returned when the last weak reference
    // is gone as well; views and constraints hold such references.
    if (!slot) slot = std::allocate_shared<LayoutEngine>(RecyclingAllocator<LayoutEngine>(), root);
    root.setNeedsLayout();
    return *slot;
}
}  // namespace

void LayoutEngine::structureChanged(View& view) {
    View* root = rootOf(view);
    auto& engine = ensureEngine(*root, root->constraintState().engine);
    // The walk itself is put off, so ten constraints added in a row cost one sync() and not ten.
    engine.structureDirty_ = true;
    engine.solveNeeded_ = true;
}

void LayoutEngine::hierarchyChanged(View& view, const std::shared_ptr<LayoutEngine>& oldEngine) {
    // The tree that was left must sync too, or its solver would keep the equations of views that
    // are no longer in it.
    if (oldEngine) {
        oldEngine->structureDirty_ = true;
        oldEngine->solveNeeded_ = true;
        oldEngine->root_->setNeedsLayout();
        // The view was a root with an engine and is one no longer.
        if (oldEngine->root_ == &view && view.superview()) view.constraintState_->engine.reset();
    }
    View* root = rootOf(view);
    // runUpdateConstraints() does not descend past an unmarked view, so a marked subtree that
    // moves must mark its new ancestors or its updates would not be reached.
    bool flagged = view.constraintState_ && view.constraintState_->subtreeNeedsUpdateConstraints;
    if (flagged)
        for (auto up = view.superview(); up; up = up->superview())
            up->constraintState().subtreeNeedsUpdateConstraints = true;
    bool hasEngine = root->constraintState_ && root->constraintState_->engine;
    // A tree that uses no constraints gets no engine merely because views are moved around in it.
    if (hasEngine || oldEngine || flagged) structureChanged(*root);
}

void LayoutEngine::geometryChanged(View& view) {
    // The view must already have constraint state; callers check this before calling.
    auto& state = *view.constraintState_;
    auto engine = state.itemEngine.lock();
    // While applyFrames() writes, the changes are the engine's own results. Queuing them would
    // feed the solution back in as input.
    if (!engine || engine->applying_) return;
    Item* item = engine->itemFor(view);
    if (!item) return;
    // An index is queued rather than a pointer, since the table may move before the next pass.
    // rebuild() empties the queue because the indices lose their meaning there.
    engine->pendingGeometry_.push_back(static_cast<int>(item - engine->items_.data()));
    engine->solveNeeded_ = true;
}

void LayoutEngine::intrinsicSizeChanged(View& view) {
    auto& state = *view.constraintState_;
    auto engine = state.itemEngine.lock();
    if (!engine) return;
    Item* item = engine->itemFor(view);
    if (!item) return;
    // Duplicates do no harm: the size is read when the queue is worked off, and the second entry
    // finds the same values.
    engine->pendingIntrinsic_.push_back(static_cast<int>(item - engine->items_.data()));
    engine->solveNeeded_ = true;
    engine->root_->setNeedsLayout();
}

void LayoutEngine::needsUpdateConstraintsChanged(View& view) {
    for (View* v = &view; v;) {
        auto& state = v->constraintState();
        // An ancestor that is marked already has marked ancestors, so the climb can stop. The
        // starting view is exempt from the test because its own mark says nothing about a parent
        // it has just been given.
        if (state.subtreeNeedsUpdateConstraints && v != &view) break;
        state.subtreeNeedsUpdateConstraints = true;
        auto up = v->superview();
        v = up.get();
    }
    View* root = rootOf(view);
    // layoutTree() does nothing without an engine, so a view that creates its constraints in
    // updateConstraints() needs one before any constraint exists.
    ensureEngine(*root, root->constraintState().engine);
}

void LayoutEngine::constantChanged(LayoutConstraint& constraint) {
    // Queued weakly, since the constraint may be destroyed before the pass. Going 8, 12, 16 queues
    // three entries; the first applies 16 and the others find nothing to change. No tree walk is
    // requested.
    pendingConstants_.push_back(constraint.weak_from_this());
    solveNeeded_ = true;
    root_->setNeedsLayout();
}

void LayoutEngine::priorityChanged(LayoutConstraint& constraint) {
    // The record is just marked; sync() takes the old equation out and adds it again with the new
    // strength.
    if (Installed* record = installedRecord(constraint)) record->reinstall = true;
    structureDirty_ = true;
    solveNeeded_ = true;
    root_->setNeedsLayout();
}

LayoutEngine::Installed* LayoutEngine::installedRecord(const LayoutConstraint& constraint) {
    // Slots are numbered from 1 so that 0 can mean none: slot 3 is installed_[2]. The number may
    // be stale, because rebuild() empties the table without touching the constraints, and a freed
    // slot is used again; the key comparison catches both.
    std::size_t slot = constraint.engineSlot_;
    if (slot == 0 || slot > installed_.size()) return nullptr;
    Installed& record = installed_[slot - 1];
    return record.key == &constraint ? &record : nullptr;
}

// Clears the record and puts its slot on the free list. The solver equation has to be removed
// first, because the id is lost here. The record must be an element of installed_, as its slot is
// worked out from its address.
void LayoutEngine::eraseInstalled(Installed& record) {
    record = Installed{};
    freeInstalled_.push_back(static_cast<std::uint32_t>(&record - installed_.data()));
    --installedCount_;
}

// A view knows its item's index; the item answers for the view when it was
// registered in this pass (its view was checked then).
int LayoutEngine::registeredThisPass(const View& view) const {
    if (!view.constraintState_) return -1;
    // The index may stem from before a rebuild or from another engine, so it is checked for range,
    // key, pass number and liveness before it is believed.
    int index = view.constraintState_->itemIndex;
    if (index < 0 || static_cast<std::size_t>(index) >= items_.size()) return -1;
    const Item& item = items_[static_cast<std::size_t>(index)];
    return item.key == &view && item.gen == gen_ && item.live ? index : -1;
}

LayoutEngine::Item* LayoutEngine::itemFor(const View& view) {
    auto it = itemIndex_.find(&view);
    if (it == itemIndex_.end()) return nullptr;
    Item& item = items_[static_cast<std::size_t>(it->second)];
    // Locking the weak reference rules out a new view that happens to sit at the address of a dead
    // one.
    if (!item.live || item.view.lock().get() != &view) return nullptr;
    return &item;
}

bool LayoutEngine::solvedFrame(const View& view, Rect* frame) const {
    auto it = itemIndex_.find(&view);
    if (it == itemIndex_.end()) return false;
    const Item& item = items_[static_cast<std::size_t>(it->second)];
    if (!item.live) return false;
    double px = 0, py = 0;
    // Solved positions count from the root; subtracting the parent's gives the superview
    // coordinates that a frame uses. Example: a parent at 16 and a child at 24 give an x of 8.
    if (item.parent >= 0) {
        const Item& p = items_[static_cast<std::size_t>(item.parent)];
        px = solver_.value(p.x);
        py = solver_.value(p.y);
    }
    *frame = Rect(solver_.value(item.x) - px, solver_.value(item.y) - py, solver_.value(item.w), solver_.value(item.h));
    return true;
}

// --- the pass

void LayoutEngine::layoutTree(View& view) {
    View* root = rootOf(view);
    // Without an engine the tree is laid out by frames alone and there is nothing to solve.
    if (!root->constraintState_ || !root->constraintState_->engine) return;
    // Each view's layout pass asks again; most find nothing to do.
    if (root->constraintState_->engine->idle()) return;
    auto engine = root->constraintState_->engine;  // the pass may drop the root's reference
    engine->layout();
}

// What layout() finds before it returns without doing anything.
bool LayoutEngine::idle() const {
    // A request made from within a pass is treated as having nothing to do, which stops recursion.
    if (inLayout_) return true;
    if (root_->constraintState_ && root_->constraintState_->subtreeNeedsUpdateConstraints) return false;
    // With safe-area or margin guides present the engine is not considered idle, since their
    // insets can change without a notice and layout() has to compare them.
    return directionGeneration_ == gDirectionGeneration && systemGuides_.empty() && !solveNeeded_ && !structureDirty_ &&
           !needsRebuild_;
}

void LayoutEngine::updateConstraintsBelow(View& view) {
    auto engine = engineOfTree(view);
    if (engine) {
        engine->runUpdateConstraints(view, 0);
    } else if (view.constraintState_ && view.constraintState_->subtreeNeedsUpdateConstraints) {
        // Flagged but without an engine: one is made first, because the update run is a method of
        // the engine.
        structureChanged(view);
        if (auto e = engineOfTree(view)) e->runUpdateConstraints(view, 0);
    }
}

void LayoutEngine::runUpdateConstraints(View& view, int depth) {
    if (!view.constraintState_ || !view.constraintState_->subtreeNeedsUpdateConstraints || depth > 512) return;
    // Cleared before any update code runs, so a view that asks again during the run sets the mark
    // anew and layout() sees it in its next round.
    view.constraintState_->subtreeNeedsUpdateConstraints = false;
    // Works on a copy of the list, since updateConstraints() may add or remove subviews; the copy
    // also keeps them alive.
    auto subs = view.subviews();
    // Subviews come first, so a superview updates its constraints after those below it have done
    // so.
    for (auto& sub : subs) runUpdateConstraints(*sub, depth + 1);
    if (view.constraintState_->needsUpdateConstraints) {
        view.constraintState_->needsUpdateConstraints = false;
        view.updateConstraints();
    }
}

void LayoutEngine::layout() {
    if (inLayout_) return;
    inLayout_ = true;
    // Update code may detach the root and drop its reference to the engine; this one keeps the
    // object alive until the pass ends.
    auto self = shared_from_this();
    // An update may request further updates, so the run is repeated, but at most four times so
    // that views that keep asking cannot hang the pass.
    for (int round = 0; round < 4; ++round) {
        if (!root_->constraintState_ || !root_->constraintState_->subtreeNeedsUpdateConstraints) break;
        runUpdateConstraints(*root_, 0);
    }
    if (directionGeneration_ != gDirectionGeneration) {
        directionGeneration_ = gDirectionGeneration;
        structureDirty_ = true;
        solveNeeded_ = true;
    }
    // Safe-area insets and margins are read, not told: look for changes.
    for (int index : systemGuides_) {
        // One difference is enough to require a solve; the exact values are read again in
        // setGuideConstants().
        if (solveNeeded_) break;
        Item& item = items_[static_cast<std::size_t>(index)];
        auto guide = item.guide.lock();
        if (!guide || guide->kind() == LayoutGuide::Kind::Custom) continue;
        auto owner = guide->owningView();
        if (!owner) continue;
        EdgeInsets e = owner->safeAreaInsets();
        if (guide->kind() == LayoutGuide::Kind::Margins) e = e + owner->layoutMargins();
        if (!(e == item.insets)) solveNeeded_ = true;
    }
    if (!solveNeeded_ && !structureDirty_ && !needsRebuild_) {
        inLayout_ = false;
        return;
    }
    // Dead items still occupy slots and solver variables. With 200 items the tables are rebuilt
    // once 165 are dead (200 / 2 + 64 = 164), so small trees do not pay for a rebuild over a few
    // removals.
    if (needsRebuild_ || deadItems_ > items_.size() / 2 + 64) rebuild();
    // Must precede applyPending(), which works on the records and items that the walk has just
    // confirmed. After a rebuild the structure flag is set, so this fills the empty tables.
    if (structureDirty_) sync();
    // False means that a constant could not be changed in place. A fresh build then installs the
    // current values, so the queued changes are not lost.
    if (!applyPending()) {
        rebuild();
        sync();
        applyPending();
    }
    // The solution must be read out before widthPasses(), which takes the solved widths as its
    // input.
    solver_.updateVariables();
    lastPasses_ = 1;
    if (!widthPasses()) {
        rebuild();
        sync();
        applyPending();
        solver_.updateVariables();
    }
    applyFrames();
    solveNeeded_ = false;
    inLayout_ = false;
}

void LayoutEngine::rebuild() {
    // Solver and tables are emptied together, because the records hold ids of solver constraints.
    // Views and constraints keep their old slot numbers; key and pass checks reject them later.
    // Queues can be dropped because sync() reads current constants, frames and sizes.
    solver_.reset();
    installed_.clear();
    freeInstalled_.clear();
    installedCount_ = 0;
    items_.clear();
    itemIndex_.clear();
    order_.clear();
    systemGuides_.clear();
    pendingConstants_.clear();
    pendingGeometry_.clear();
    pendingIntrinsic_.clear();
    deadItems_ = 0;
    needsRebuild_ = false;
    structureDirty_ = true;
}

bool LayoutEngine::inTree(View& view) {
    // A view registered in this pass was found in the tree then.
    if (registeredThisPass(view) >= 0) return true;
    return rootOf(view) == root_;
}

// Walks the tree: registers the items that constraints name (and their
// ancestors), removes what is gone, then adds what is new in tree order.
void LayoutEngine::sync() {
    // Before the first pass the tables hold nothing (they are only
    // written from here on).
    if (!adopted_) adoptStorage();
    // Cached once, so that links from views and constraints can be compared with it by ownership.
    if (self_.expired()) self_ = weak_from_this();
    // Empty tables mean a build from scratch, the first pass included; the counter tells these
    // from incremental passes.
    if (installedCount_ == 0 && items_.empty()) ++rebuilds_;
    structureDirty_ = false;
    // Raising the number makes earlier registrations stale at a stroke; what the walk below still
    // meets is stamped again.
    ++gen_;
    order_.clear();
    systemGuides_.clear();
    std::vector<ToAdd>& toAdd = toAdd_;
    std::vector<int>& implicitToAdd = implicitToAdd_;
    std::vector<View*>& stack = stack_;
    toAdd.clear();
    implicitToAdd.clear();
    stack.assign(1, root_);

    while (!stack.empty()) {
        View* v = stack.back();
        stack.pop_back();
        const auto& subs = v->subviews();
        // Pushed in reverse so that the first subview is popped first: for A and B the stack takes
        // B, then A, and A is visited next. Constraints are thus added in tree order.
        for (auto it = subs.rbegin(); it != subs.rend(); ++it) stack.push_back(it->get());
        // Tested after the subviews were pushed, since a view without state may still have
        // descendants with constraints.
        if (!v->constraintState_) continue;
        // Views and constraints are looked at without taking references:
        // the tree holds them through the pass (a guide's owner is held).
        // By index: registering views reads their sizes, which must leave
        // constraints alone, but the list is read afresh each time anyway.
        const auto& constraints = v->constraintState_->constraints;
        for (std::size_t i = 0; i < constraints.size(); ++i) {
            LayoutConstraint* c = constraints[i].get();
            std::shared_ptr<View> firstOwner, secondOwner;
            // Null for a guide, whose owning view is then looked up and held for the duration of
            // this step.
            View* firstHost = c->first_.viewPointer();
            if (!firstHost) {
                firstOwner = c->first_.hostView();
                firstHost = firstOwner.get();
            }
            View* secondHost = c->second_.viewPointer();
            if (!secondHost) {
                secondOwner = c->second_.hostView();
                secondHost = secondOwner.get();
            }
            // Skipping leaves the pass number of an installed record old, so the removal loop
            // further down takes its equation out.
            if (!firstHost || (!c->second_.isNone() && !secondHost)) continue;  // an item has gone away
            if (!inTree(*firstHost) || (secondHost && !inTree(*secondHost))) {
                platform::reportError(
                    __func__, __LINE__,
                    "Constraint not installed: its items have no common ancestor: " + c->description());
                continue;
            }
            // A view item is its own host.
            auto firstGuide = c->first_.guide();
            // Registration is needed for unchanged constraints as well: it stamps the items as
            // still in use and brings their superviews in.
            int first = firstGuide ? registerGuide(*firstGuide) : registerView(*firstHost);
            if (first < 0) continue;
            int second = -1;
            if (secondHost) {
                auto secondGuide = c->second_.guide();
                second = secondGuide ? registerGuide(*secondGuide) : registerView(*secondHost);
                if (second < 0) continue;
            }
            Installed* record = installedRecord(*c);
            // The first item's view decides the direction for both sides, since an equation with
            // one side mirrored would be meaningless.
            bool flip = false;
            if (c->firstAttribute_ == LayoutAttribute::Leading || c->firstAttribute_ == LayoutAttribute::Trailing ||
                c->secondAttribute_ == LayoutAttribute::Leading || c->secondAttribute_ == LayoutAttribute::Trailing)
                flip = firstHost->effectiveLayoutDirection() == LayoutDirection::RightToLeft;
            const auto& held = constraints[i];
            // Slot and address can both be reused by a new constraint; equal ownership proves that
            // it is still the same object.
            bool same = record && !record->constraint.owner_before(held) && !held.owner_before(record->constraint);
            if (same && !record->reinstall && record->flipped == flip) {
                // Nothing changed that affects the coefficients, so the equation stays; a new
                // constant is dealt with by applyPending().
                record->gen = gen_;
            } else {
                if (record) {
                    solver_.removeConstraint(record->id);
                    eraseInstalled(*record);
                }
                toAdd.push_back({c, first, second, flip});
            }
        }
    }
    // Stale constraints and items go first, so that what replaces them
    // never meets them.
    for (Installed& record : installed_) {
        if (!record.key || record.gen == gen_) continue;
        solver_.removeConstraint(record.id);
        if (auto c = record.constraint.lock()) {
            // A constraint that has moved to another tree may already belong to that tree's
            // engine, whose link must not be cut.
            if (c->engine_.lock().get() == this) {
                c->engine_.reset();
                c->engineSlot_ = 0;
            }
        }
        eraseInstalled(record);
    }
    for (std::size_t i = 0; i < items_.size(); ++i) {
        Item& item = items_[i];
        if (item.live && item.gen != gen_) {
            // Implicit equations go with the item; otherwise they would go on constraining its
            // superview's variables.
            removeImplicitConstraints(item);
            item.live = false;
            itemIndex_.erase(item.key);
            ++deadItems_;
        }
    }
    for (int index : order_) {
        Item& item = items_[static_cast<std::size_t>(index)];
        // No implicit constraint at all means the item is new or registerView() removed them after
        // a change. order_ has a superview before its subviews, so parents get theirs first.
        if (item.frame[0] == 0 && item.hug[0] == 0 && item.hug[1] == 0 && item.comp[0] == 0 && item.comp[1] == 0)
            implicitToAdd.push_back(index);
    }
    // Implicit constraints go in before the user's. When two required ones conflict, the later one
    // is reported and demoted, so an explicit constraint yields to an autoresizing frame.
    for (int index : implicitToAdd) addImplicitConstraints(index);
    for (auto& add : toAdd) {
        LayoutConstraint& c = *add.constraint;
        Installed record;
        record.constraint = c.weak_from_this();
        record.key = &c;
        record.gen = gen_;
        if (install(c, add.first, add.second, add.flip, record)) {
            // Assigned just when the owner differs, which spares the reference count writes for
            // links that are already right.
            if (c.engine_.owner_before(self_) || self_.owner_before(c.engine_)) c.engine_ = self_;
            std::size_t slot = installed_.size();
            // Freed slots are filled before the table grows, so adding and removing constraints
            // repeatedly does not lengthen it.
            if (!freeInstalled_.empty()) {
                slot = freeInstalled_.back();
                freeInstalled_.pop_back();
                installed_[slot] = std::move(record);
            } else {
                installed_.push_back(std::move(record));
            }
            // Stored one higher than the index, as installedRecord() expects.
            c.engineSlot_ = static_cast<std::uint32_t>(slot + 1);
            ++installedCount_;
        }
    }
    // Frames given to kept frame-based views (also while they were out of
    // the tree) are still pending; implicit constraints made here were made
    // from current frames, so applying theirs again changes nothing.
    solveNeeded_ = true;
}

// Confirms that the item found under an address still belongs to the object living there. If that
// object has died, its equations are removed, the item is retired and -1 tells the caller to make
// a new one.
int LayoutEngine::keptItem(std::unordered_map<const void*, int>::iterator found) {
    Item& item = items_[static_cast<std::size_t>(found->second)];
    const void* object = item.view.expired() ? static_cast<const void*>(item.guide.lock().get())
                                             : static_cast<const void*>(item.view.lock().get());
    if (object == found->first) return found->second;
    removeImplicitConstraints(item);
    item.live = false;
    itemIndex_.erase(found);
    ++deadItems_;
    return -1;
}

int LayoutEngine::newItem(const void* key) {
    Item item;
    item.key = key;
    item.x = solver_.newVariable();
    item.y = solver_.newVariable();
    item.w = solver_.newVariable();
    item.h = solver_.newVariable();
    // May move the whole table, so a reference to an item taken before this call must not be used
    // after it.
    items_.push_back(item);
    const int index = static_cast<int>(items_.size() - 1);
    itemIndex_[key] = index;
    return index;
}

int LayoutEngine::registerView(View& view) {
    if (int index = registeredThisPass(view); index >= 0) return index;
    auto found = itemIndex_.find(&view);
    int index = -1;
    if (found != itemIndex_.end()) {
        const Item& item = items_[static_cast<std::size_t>(found->second)];
        // Registered in this pass: its view was checked then.
        if (item.gen == gen_ && item.live) return found->second;
        index = keptItem(found);
        if (index >= 0 && item.gen == gen_) return index;
    }
    // Stops at the engine's root, which thereby gets a parent of -1 and is treated as the root
    // item.
    View* up = &view == root_ ? nullptr : view.superviewPointer();
    // Superviews register first, which gives order_ its parent-before-child order. The call can
    // grow the table, so just an index is held across it.
    int parent = up ? registerView(*up) : -1;
    auto& state = view.constraintState();
    Size intrinsic = view.intrinsicContentSize();
    bool widthDependent = view.intrinsicHeightDependsOnWidth();
    const bool kept = index >= 0;
    if (!kept) {
        index = newItem(&view);
        items_[static_cast<std::size_t>(index)].view = view.weak_from_this();
    }
    Item& item = items_[static_cast<std::size_t>(index)];
    // Compares what the implicit equations were built from. A different size value does not count
    // as a change, since a constant can be altered in place; gaining or losing a size does.
    bool changed = item.parent != parent || item.isRoot != (parent < 0) ||
                   item.translates != state.translatesAutoresizingMask || item.mask != view.autoresizingMask() ||
                   item.widthDependent != widthDependent || item.hasIntrinsic[0] != (intrinsic.width >= 0) ||
                   item.hasIntrinsic[1] != (intrinsic.height >= 0);
    for (int a = 0; a < 2; ++a)
        changed = changed || item.hugging[a] != state.hugging[a] || item.compression[a] != state.compression[a];
    // Removing them is the signal: sync() later finds the item without implicit constraints and
    // makes new ones from the fields stored below.
    if (changed) removeImplicitConstraints(item);
    item.parent = parent;
    item.isRoot = parent < 0;
    item.translates = state.translatesAutoresizingMask;
    item.mask = view.autoresizingMask();
    item.widthDependent = widthDependent;
    item.hasIntrinsic[0] = intrinsic.width >= 0;
    item.hasIntrinsic[1] = intrinsic.height >= 0;
    for (int a = 0; a < 2; ++a) {
        item.hugging[a] = state.hugging[a];
        item.compression[a] = state.compression[a];
    }
    item.gen = gen_;
    item.intrinsic = intrinsic;
    // Ownership is compared both ways because inequality in either direction means another engine,
    // or none yet.
    if (self_.owner_before(state.itemEngine) || state.itemEngine.owner_before(self_)) {
        state.itemEngine = self_;
        // Laid out in another tree since this engine last saw it: a frame
        // given to it meanwhile was told to the other engine, not to this one.
        if (kept && !changed && (item.isRoot || item.translates)) pendingGeometry_.push_back(index);
    }
    state.itemIndex = index;
    order_.push_back(index);
    return index;
}

int LayoutEngine::registerGuide(LayoutGuide& guide) {
    auto owner = guide.owningView();
    // An ownerless guide has no place in the tree; on -1 sync() leaves out the constraint that
    // names it.
    if (!owner) return -1;
    int parent = registerView(*owner);
    auto found = itemIndex_.find(&guide);
    int index = found == itemIndex_.end() ? -1 : keptItem(found);
    if (index >= 0 && items_[static_cast<std::size_t>(index)].gen == gen_) return index;
    if (index < 0) {
        index = newItem(&guide);
        items_[static_cast<std::size_t>(index)].guide = guide.weak_from_this();
    }
    Item& item = items_[static_cast<std::size_t>(index)];
    // A guide's equations refer to its owner's variables, so a different owner item makes them
    // invalid. Inset changes are handled through constants.
    if (item.parent != parent) removeImplicitConstraints(item);
    item.parent = parent;
    item.gen = gen_;
    order_.push_back(index);
    // Listed so that later passes compare the insets of these guides; a custom guide has none to
    // compare.
    if (guide.kind() != LayoutGuide::Kind::Custom) systemGuides_.push_back(index);
    return index;
}

// --- implicit constraints

void LayoutEngine::removeImplicitConstraints(Item& item) {
    for (CId& id : item.frame) {
        if (id) solver_.removeConstraint(id);
        id = 0;
    }
    for (int a = 0; a < 2; ++a) {
        if (item.hug[a]) solver_.removeConstraint(item.hug[a]);
        if (item.comp[a]) solver_.removeConstraint(item.comp[a]);
        item.hug[a] = item.comp[a] = 0;
    }
    // Forgets the measured width, so a wrapping view is measured afresh by the next widthPasses().
    item.widthBasis = -1;
}

LayoutEngine::CId LayoutEngine::addRequired(const std::vector<Term>& terms, double constant, Relation relation,
                                            double strength, const Item& item, std::string_view what) {
    ConstraintSolver::Status status;
    // The solver takes terms plus constant related to zero, so a width of 100 is passed as the
    // term w and the constant -100.
    CId id = solver_.addConstraint(terms, constant, relation, strength, &status);
    if (!id && status == ConstraintSolver::Status::Unsatisfiable) {
        platform::reportError(__func__, __LINE__,
                              "Unable to simultaneously satisfy constraints: " + itemName(item) + std::string(what) +
                                  " conflicts with the required constraints in place; laid out at priority 999");
        // A second try as an optional constraint keeps layout going: it is met as nearly as the
        // required ones allow. The id can still be 0 when this fails too.
        id = solver_.addConstraint(terms, constant, relation, kBrokenStrength, &status);
    }
    return id;
}

void LayoutEngine::addImplicitConstraints(int index) {
    Item& item = items_[static_cast<std::size_t>(index)];
    if (auto view = item.view.lock()) {
        // Other views get no frame equations: their position has to come from constraints, and
        // their current frame is not used as input.
        if (item.isRoot || item.translates) setAutoresizingConstants(item, *view, true);
        // Registered in this pass: measured then.
        addIntrinsicConstraints(item, *view, item.gen == gen_ ? &item.intrinsic : nullptr);
    } else if (item.guide.lock()) {
        setGuideConstants(item, true);
    }
}

std::string LayoutEngine::itemName(const Item& item) const {
    if (auto v = item.view.lock()) {
        std::string s = v->typeName();
        if (!v->accessibilityIdentifier().empty()) s += "(" + v->accessibilityIdentifier() + ")";
        return s;
    }
    if (auto g = item.guide.lock()) return g->identifier().empty() ? "LayoutGuide" : g->identifier();
    return "(gone)";
}

// The frame of a view that translates its autoresizing mask (or of the
// root): two equations per axis. With `add` they are made; otherwise only
// their constants change.
void LayoutEngine::setAutoresizingConstants(Item& item, View& view, bool add) {
    Rect f = view.frame();
    struct Eq {
        std::vector<Term> terms;
        double constant;
    };
    std::vector<Eq> eqs;
    // The root sits at zero whatever its real origin, which applyFrames() leaves alone. Its size
    // is fixed just when it translates its mask; otherwise the constraints inside it determine the
    // size.
    if (item.isRoot) {
        eqs.push_back({{{item.x, 1}}, 0});
        eqs.push_back({{{item.y, 1}}, 0});
        if (item.translates) {
            eqs.push_back({{{item.w, 1}}, -f.size.width});
            eqs.push_back({{{item.h, 1}}, -f.size.height});
        }
    } else {
        const Item& p = items_[static_cast<std::size_t>(item.parent)];
        auto parentView = item.view.lock() ? item.view.lock()->superview() : nullptr;
        Size ps = parentView ? parentView->bounds().size : Size{};
        unsigned m = item.mask;
        auto axis = [&](Var pos, Var size, Var ppos, Var psize, double origin, double length, double parentLength,
                        bool flexA, bool flexB, bool flexC) {
            // Parts: a = origin - parent origin, b = size, c = parent size - a - b.
            double a = origin, b = length, c = parentLength - origin - length;
            // Splits the superview's length into fixed and flexible parts. Example: superview 320,
            // origin 20, width 200 and flexible width alone give fixed 120 and total 200. The
            // share is 1, so width = superview - 120, and a superview of 400 gives 280.
            double fixed = (flexA ? 0 : a) + (flexB ? 0 : b) + (flexC ? 0 : c);
            double total = (flexA ? a : 0) + (flexB ? b : 0) + (flexC ? c : 0);
            int n = flexA + flexB + flexC;
            // part = share × (parent size − fixed), or the part itself when fixed.
            auto part = [&](int which, bool flex, double value) {
                std::vector<Term> terms;
                if (which == 0) terms = {{pos, 1}, {ppos, -1}};
                if (which == 1) terms = {{size, 1}};
                if (which == 2) terms = {{ppos, 1}, {psize, 1}, {pos, -1}, {size, -1}};
                if (!flex) return Eq{terms, -value};
                // Flexible parts grow in proportion to their present lengths: margins of 100 and
                // 100 get a half each. When they add up to nothing there is no proportion, so they
                // share equally, which also avoids a division by zero.
                double share = total > 0 ? value / total : 1.0 / n;
                terms.push_back({psize, -share});
                return Eq{terms, share * fixed};
            };
            // Two of the three parts fix the third; take the first two.
            eqs.push_back(part(0, flexA, a));
            eqs.push_back(part(1, flexB, b));
            (void)flexC;
        };
        axis(item.x, item.w, p.x, p.w, f.origin.x, f.size.width, ps.width, m & FlexibleLeftMargin, m & FlexibleWidth,
             m & FlexibleRightMargin);
        axis(item.y, item.h, p.y, p.h, f.origin.y, f.size.height, ps.height, m & FlexibleTopMargin, m & FlexibleHeight,
             m & FlexibleBottomMargin);
    }
    // The equations come out in the same order whether they are added or updated, so position i
    // refers to the same one in item.frame.
    for (std::size_t i = 0; i < eqs.size() && i < 4; ++i) {
        if (add) {
            item.frame[i] = addRequired(eqs[i].terms, eqs[i].constant, Relation::Equal, ConstraintSolver::kRequired,
                                        item, " frame from its autoresizing mask");
        } else if (item.frame[i]) {
            // Stops at the first refusal; needsRebuild_ is set by then and applyPending() checks
            // it.
            if (!setSolverConstant(item.frame[i], eqs[i].constant)) return;
        }
    }
}

void LayoutEngine::setGuideConstants(Item& item, bool add) {
    auto guide = item.guide.lock();
    if (!guide || item.parent < 0) return;
    auto owner = guide->owningView();
    const Item& p = items_[static_cast<std::size_t>(item.parent)];
    EdgeInsets e;
    if (owner && guide->kind() != LayoutGuide::Kind::Custom) {
        e = owner->safeAreaInsets();
        if (guide->kind() == LayoutGuide::Kind::Margins) e = e + owner->layoutMargins();
    }
    // A custom guide has no edges of its own to follow and is placed by user constraints.
    if (guide->kind() == LayoutGuide::Kind::Custom) return;
    // When adding, the equations are needed even if the insets match those remembered.
    if (!add && e == item.insets) return;
    item.insets = e;
    std::vector<Term> eq[4] = {
        {{item.x, 1}, {p.x, -1}}, {{item.y, 1}, {p.y, -1}}, {{item.w, 1}, {p.w, -1}}, {{item.h, 1}, {p.h, -1}}};
    // Signs follow the terms-plus-constant form. Insets of 16 on both sides give width - owner
    // width + 32 = 0, so an owner 375 wide leaves 343.
    double constants[4] = {-e.left, -e.top, e.left + e.right, e.top + e.bottom};
    for (int i = 0; i < 4; ++i) {
        if (add)
            item.frame[i] =
                addRequired(eq[i], constants[i], Relation::Equal, ConstraintSolver::kRequired, item, " edges");
        else if (item.frame[i] && !setSolverConstant(item.frame[i], constants[i]))
            return;
    }
}

void LayoutEngine::addIntrinsicConstraints(Item& item, View& view, const Size* measured) {
    // A known solved width gives the best height for wrapping content; failing that, the size read
    // at registration saves a second measurement.
    Size s = item.widthDependent && item.widthBasis >= 0 ? view.intrinsicContentSizeForWidth(item.widthBasis)
             : measured                                  ? *measured
                                                         : view.intrinsicContentSize();
    Var vars[2] = {item.w, item.h};
    double values[2] = {s.width, s.height};
    for (int a = 0; a < 2; ++a) {
        // No intrinsic size on this axis, so no constraint is made and the ids stay 0.
        if (values[a] < 0) continue;
        std::vector<Term>& terms = implicitTerms_;
        terms.assign(1, Term{vars[a], 1});
        // Hugging is an upper bound and compression resistance a lower bound on the same length.
        // For an intrinsic width of 80 they read w - 80 <= 0 and w - 80 >= 0, each with its own
        // strength, so stretching and squeezing can be resisted differently.
        item.hug[a] = addRequired(terms, -values[a], Relation::LessOrEqual, strengthOf(item.hugging[a]), item,
                                  a == 0 ? " intrinsic width hugging" : " intrinsic height hugging");
        item.comp[a] = addRequired(
            terms, -values[a], Relation::GreaterOrEqual, strengthOf(item.compression[a]), item,
            a == 0 ? " intrinsic width compression resistance" : " intrinsic height compression resistance");
    }
}

// --- user constraints

bool LayoutEngine::install(LayoutConstraint& c, int first, int second, bool flip, Installed& record) {
    std::vector<Term>& terms = terms_;
    terms.clear();
    // Brings one side into the equation with factor k. The first item gets 1 and the second minus
    // the multiplier, so both end up on the same side.
    auto add = [&](int index, LayoutAttribute a, double k) {
        const Item& it = items_[static_cast<std::size_t>(index)];
        // Mirrored x for leading/trailing in a right-to-left layout.
        double s = flip ? -1 : 1;
        switch (a) {
            case LayoutAttribute::Left:
                terms.push_back({it.x, k});
                break;
            case LayoutAttribute::Right:
                terms.push_back({it.x, k});
                terms.push_back({it.w, k});
                break;
            // Right to left, leading is the negated right edge, -(x + w). Equal leading edges with
            // a constant of 16 then read -right1 + right2 - 16 = 0: with the second at 375 the
            // first ends at 359, an inset as in the other direction.
            case LayoutAttribute::Leading:
                terms.push_back({it.x, s * k});
                if (flip) terms.push_back({it.w, s * k});
                break;
            // Mirrored, trailing is the left edge negated, so the width drops out.
            case LayoutAttribute::Trailing:
                terms.push_back({it.x, s * k});
                if (!flip) terms.push_back({it.w, k});
                break;
            // Takes the same sign as leading and trailing, because it may share an equation with
            // them.
            case LayoutAttribute::CenterX:
                terms.push_back({it.x, s * k});
                terms.push_back({it.w, 0.5 * s * k});
                break;
            case LayoutAttribute::Top:
                terms.push_back({it.y, k});
                break;
            case LayoutAttribute::Bottom:
                terms.push_back({it.y, k});
                terms.push_back({it.h, k});
                break;
            case LayoutAttribute::CenterY:
                terms.push_back({it.y, k});
                terms.push_back({it.h, 0.5 * k});
                break;
            case LayoutAttribute::Width:
                terms.push_back({it.w, k});
                break;
            case LayoutAttribute::Height:
                terms.push_back({it.h, k});
                break;
            case LayoutAttribute::NotAnAttribute:
                break;
        }
    };
    add(first, c.firstAttribute_, 1);
    if (second >= 0) add(second, c.secondAttribute_, -c.multiplier_);
    double strength = strengthOf(c.priority_);
    ConstraintSolver::Status status;
    CId id = solver_.addConstraint(terms, -c.constant_, relationOf(c.relation_), strength, &status);
    if (!id && status == ConstraintSolver::Status::Unsatisfiable) {
        platform::reportError(__func__, __LINE__,
                              "Unable to simultaneously satisfy constraints: " + c.description() +
                                  " conflicts with the required constraints in place; laid out at priority 999");
        id = solver_.addConstraint(terms, -c.constant_, relationOf(c.relation_), kBrokenStrength, &status);
        record.broken = true;
    }
    // False makes sync() keep no record, so the constraint is looked at again as a new one in the
    // next sync.
    if (!id) return false;
    record.id = id;
    record.flipped = flip;
    // Remembers what the solver was given, so a queued notice for the same value is skipped.
    record.constant = c.constant_;
    return true;
}

bool LayoutEngine::setSolverConstant(CId id, double constant) {
    auto status = solver_.setConstant(id, constant);
    // The flag outlives the call, so even a caller that just returns early cannot lose the request
    // for a rebuild.
    if (status == ConstraintSolver::Status::NeedsRebuild) {
        needsRebuild_ = true;
        return false;
    }
    return true;
}

// Constant changes, frames of translating views and intrinsic sizes, in
// place. False when the tableau must be rebuilt.
bool LayoutEngine::applyPending() {
    // The queue is moved out before it is worked through; clear() then puts the moved-from vector
    // into a known empty state.
    auto constants = std::move(pendingConstants_);
    pendingConstants_.clear();
    for (auto& weak : constants) {
        auto c = weak.lock();
        if (!c) continue;
        Installed* record = installedRecord(*c);
        // No record means the constraint is not installed here; equal constants mean sync() or an
        // earlier entry has already applied the change.
        if (!record || record->constant == c->constant_) continue;
        record->constant = c->constant_;
        if (!setSolverConstant(record->id, -c->constant_)) return false;
    }
    auto geometry = std::move(pendingGeometry_);
    pendingGeometry_.clear();
    for (int index : geometry) {
        Item& item = items_[static_cast<std::size_t>(index)];
        auto view = item.view.lock();
        if (!item.live || !view || !(item.isRoot || item.translates)) continue;
        // With an empty mask the coefficients are all 1 or -1 and a new frame alters constants
        // alone. The root's equations contain no shares, whatever its mask.
        if (item.isRoot || (item.mask & (FlexibleLeftMargin | FlexibleWidth | FlexibleRightMargin | FlexibleTopMargin |
                                         FlexibleHeight | FlexibleBottomMargin)) == 0) {
            setAutoresizingConstants(item, *view, false);
        } else {
            // Flexible parts are shares of the superview's size: new
            // coefficients, so the equations are made again.
            for (CId& id : item.frame) {
                if (id) solver_.removeConstraint(id);
                id = 0;
            }
            setAutoresizingConstants(item, *view, true);
        }
        if (needsRebuild_) return false;
    }
    for (int index : systemGuides_) {
        setGuideConstants(items_[static_cast<std::size_t>(index)], false);
        if (needsRebuild_) return false;
    }
    auto intrinsic = std::move(pendingIntrinsic_);
    pendingIntrinsic_.clear();
    for (int index : intrinsic) {
        Item& item = items_[static_cast<std::size_t>(index)];
        auto view = item.view.lock();
        if (!item.live || !view) continue;
        // Measures at the last solved width, so a text change in a wrapping view starts from a
        // height close to the final one.
        Size s = item.widthDependent && item.widthBasis >= 0 ? view->intrinsicContentSizeForWidth(item.widthBasis)
                                                             : view->intrinsicContentSize();
        if ((s.width >= 0) != item.hasIntrinsic[0] || (s.height >= 0) != item.hasIntrinsic[1] ||
            item.widthDependent != view->intrinsicHeightDependsOnWidth()) {
            // Gained or lost a dimension: remake this item's constraints.
            removeImplicitConstraints(item);
            item.hasIntrinsic[0] = s.width >= 0;
            item.hasIntrinsic[1] = s.height >= 0;
            item.widthDependent = view->intrinsicHeightDependsOnWidth();
            // The removal above also took the frame equations, which have to be put back for views
            // that had them.
            if (item.isRoot || item.translates) setAutoresizingConstants(item, *view, true);
            addIntrinsicConstraints(item, *view);
            continue;
        }
        double values[2] = {s.width, s.height};
        for (int a = 0; a < 2; ++a) {
            if (item.hug[a] && !setSolverConstant(item.hug[a], -values[a])) return false;
            if (item.comp[a] && !setSolverConstant(item.comp[a], -values[a])) return false;
        }
    }
    return true;
}

// Re-measures views whose height follows their width until their widths
// settle. False when the tableau must be rebuilt.
bool LayoutEngine::widthPasses() {
    for (int pass = 1; pass < kMaxWidthPasses; ++pass) {
        bool changed = false;
        // Measures the affected views against the same solution and solves once afterwards, rather
        // than after each view.
        for (int index : order_) {
            Item& item = items_[static_cast<std::size_t>(index)];
            if (!item.widthDependent) continue;
            auto view = item.view.lock();
            if (!view) continue;
            double width = std::max(0.0, solver_.value(item.w));
            // A width that moved by less than a millionth since the last measurement cannot
            // matter. After a reset the basis is -1, so the view is measured at least once.
            if (item.widthBasis >= 0 && std::fabs(width - item.widthBasis) < 1e-6) continue;
            // Example: text first measured as one line of 500 is solved to a width of 300,
            // measured again at 300 and becomes taller. If the next solution still says 300,
            // nothing has changed and the loop ends.
            item.widthBasis = width;
            Size s = view->intrinsicContentSizeForWidth(width);
            double values[2] = {s.width, s.height};
            for (int a = 0; a < 2; ++a) {
                if (values[a] < 0) continue;
                if (item.hug[a] && !setSolverConstant(item.hug[a], -values[a])) return false;
                if (item.comp[a] && !setSolverConstant(item.comp[a], -values[a])) return false;
            }
            changed = true;
        }
        // Nothing was measured in this round, so the solution in hand already matches the heights.
        if (!changed) return true;
        solver_.updateVariables();
        lastPasses_ = pass + 1;
    }
    // Did the last pass settle?
    for (int index : order_) {
        const Item& item = items_[static_cast<std::size_t>(index)];
        if (item.widthDependent && std::fabs(std::max(0.0, solver_.value(item.w)) - item.widthBasis) >= 1e-6) {
            platform::reportError(__func__, __LINE__,
                                  "Layout of " + itemName(item) + " did not settle after " +
                                      std::to_string(kMaxWidthPasses) + " measuring passes; the last result is kept");
            break;
        }
    }
    return true;
}

void LayoutEngine::applyFrames() {
    // Set for the whole loop so that geometryChanged() ignores the frames written here.
    applying_ = true;
    // Uses the order of the last sync, which remains valid for passes that changed just constants.
    for (int index : order_) {
        Item& item = items_[static_cast<std::size_t>(index)];
        if (!item.live) continue;
        double x = solver_.value(item.x), y = solver_.value(item.y);
        // The solver may give a negative size when constraints push edges past each other; frames
        // get zero instead.
        double w = std::max(0.0, solver_.value(item.w)), h = std::max(0.0, solver_.value(item.h));
        double px = 0, py = 0;
        if (item.parent >= 0) {
            const Item& p = items_[static_cast<std::size_t>(item.parent)];
            px = solver_.value(p.x);
            py = solver_.value(p.y);
        }
        if (auto guide = item.guide.lock()) {
            // Safe-area and margin guides follow from their owner's insets, so no frame is stored
            // for them.
            if (guide->kind() == LayoutGuide::Kind::Custom) guide->setLayoutFrame(Rect(x - px, y - py, w, h));
            continue;
        }
        auto view = item.view.lock();
        if (!view) continue;
        Rect current = view->frame();
        // The root's position belongs to whoever placed it; layout changes its size and leaves the
        // origin as it is.
        Rect target = item.isRoot ? Rect(current.origin, {w, h}) : Rect(x - px, y - py, w, h);
        auto differs = [](double a, double b) { return std::fabs(a - b) > kFrameTolerance; };
        // Unchanged views are not touched, so a small change does not set off work in views whose
        // frame stays the same.
        if (!differs(current.origin.x, target.origin.x) && !differs(current.origin.y, target.origin.y) &&
            !differs(current.size.width, target.size.width) && !differs(current.size.height, target.size.height))
            continue;
        if (isIdentity(view->transform())) {
            view->setFrame(target);
        } else {
            // A transformed view keeps its transform: size through the
            // bounds, place through the centre.
            Rect b = view->bounds();
            // The bounds origin is carried over, so content that is shifted within the view stays
            // where it was.
            view->setBounds(Rect(b.origin, target.size));
            view->setCenter(platform::ui::center(target));
        }
    }
    applying_ = false;
}

}  // namespace platform::ui
