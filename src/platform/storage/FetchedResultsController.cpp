#include "platform/storage/FetchedResultsController.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "platform/dispatch/NotificationCenter.h"

namespace platform {

namespace {

bool mentionsStore(const Value& userInfo, const std::string& storeIdentifier) {
    for (const char* key : {InsertedObjectIDsKey, UpdatedObjectIDsKey, DeletedObjectIDsKey}) {
        for (const auto& v : userInfo[key].arrayRef()) {
            auto id = v.objectAs<ManagedObjectID>();
            if (id && id->storeIdentifier() == storeIdentifier) return true;
        }
    }
    return false;
}

// The positions (in `sequence`) of one longest increasing subsequence.
std::vector<std::size_t> longestIncreasing(const std::vector<std::size_t>& sequence) {
    std::vector<std::size_t> tails;  // positions of the smallest tail of each length
    std::vector<std::size_t> previous(sequence.size(), SIZE_MAX);
    for (std::size_t i = 0; i < sequence.size(); ++i) {
        auto it = std::lower_bound(tails.begin(), tails.end(), sequence[i],
                                   [&](std::size_t pos, std::size_t value) { return sequence[pos] < value; });
        if (it != tails.begin()) previous[i] = *(it - 1);
        if (it == tails.end()) {
            tails.push_back(i);
        } else {
            *it = i;
        }
    }
    std::vector<std::size_t> out;
    for (std::size_t i = tails.empty() ? SIZE_MAX : tails.back(); i != SIZE_MAX; i = previous[i]) out.push_back(i);
    std::reverse(out.begin(), out.end());
    return out;
}

}  // namespace

FetchedResultsController::FetchedResultsController(FetchRequest request, ManagedObjectContextPtr context)
    : request_(std::move(request)), context_(std::move(context)) {}

FetchedResultsController::~FetchedResultsController() = default;

std::shared_ptr<FetchedResultsController> FetchedResultsController::create(FetchRequest request,
                                                                           ManagedObjectContextPtr context) {
    if (!context) return nullptr;
    return std::shared_ptr<FetchedResultsController>(
        new FetchedResultsController(std::move(request), std::move(context)));
}

bool FetchedResultsController::performFetch(ErrorPtr* error) {
    auto result = context_->executeFetchRequest(request_, error);
    if (!result) return false;
    objects_ = std::move(*result);
    fetched_ = true;
    if (!observation_.isActive()) {
        std::weak_ptr<FetchedResultsController> weakSelf = weak_from_this();
        std::weak_ptr<ManagedObjectContext> weakContext = context_;
        std::string storeIdentifier = context_->store()->identifier();
        // Saves arrive on the saving context's queue; the refetch runs on ours.
        observation_ = NotificationCenter::defaultCenter()
                           .addObserver(ManagedObjectContextDidSaveNotification, nullptr, nullptr,
                                        [weakSelf, weakContext, storeIdentifier](const Notification& n) {
                                            if (!mentionsStore(n.userInfo, storeIdentifier)) return;
                                            auto context = weakContext.lock();
                                            if (!context) return;
                                            Value updated = n.userInfo[UpdatedObjectIDsKey];
                                            context->perform([weakSelf, updated] {
                                                if (auto self = weakSelf.lock()) self->storeDidSave(updated);
                                            });
                                        })
                           .scoped();
    }
    return true;
}

std::vector<FetchedResultsController::SectionInfo> FetchedResultsController::sections() const {
    if (!fetched_) return {};
    return {SectionInfo{"", objects_.size(), objects_}};
}

ManagedObjectPtr FetchedResultsController::objectAtIndexPath(const IndexPath& indexPath) const {
    if (!fetched_ || indexPath.section != 0 || indexPath.row >= objects_.size()) return nullptr;
    return objects_[indexPath.row];
}

std::optional<IndexPath> FetchedResultsController::indexPathForObject(const ManagedObjectPtr& object) const {
    auto it = std::find(objects_.begin(), objects_.end(), object);
    if (it == objects_.end()) return std::nullopt;
    return IndexPath{0, static_cast<std::size_t>(it - objects_.begin())};
}

void FetchedResultsController::storeDidSave(const Value& updatedIDs) {
    auto result = context_->executeFetchRequest(request_);
    if (!result) return;  // keep the last good result
    std::vector<ManagedObjectPtr> old = std::move(objects_);
    objects_ = std::move(*result);

    std::unordered_map<const ManagedObject*, std::size_t> oldIndex, newIndex;
    for (std::size_t i = 0; i < old.size(); ++i) oldIndex[old[i].get()] = i;
    for (std::size_t i = 0; i < objects_.size(); ++i) newIndex[objects_[i].get()] = i;

    // Objects in both lists keep their place when they are part of the longest
    // run whose old order survived; the others moved.
    std::vector<std::size_t> commonNew, commonOld;
    for (std::size_t i = 0; i < objects_.size(); ++i) {
        auto it = oldIndex.find(objects_[i].get());
        if (it != oldIndex.end()) {
            commonNew.push_back(i);
            commonOld.push_back(it->second);
        }
    }
    std::vector<bool> stays(commonNew.size(), false);
    for (std::size_t pos : longestIncreasing(commonOld)) stays[pos] = true;

    std::unordered_set<std::string> updated;
    for (const auto& v : updatedIDs.arrayRef()) {
        if (auto id = v.objectAs<ManagedObjectID>()) updated.insert(id->uriRepresentation());
    }

    struct Change {
        ManagedObjectPtr object;
        std::optional<IndexPath> from, to;
        FetchedResultsChangeType type;
    };
    std::vector<Change> changes;
    for (std::size_t i = 0; i < old.size(); ++i) {
        if (!newIndex.count(old[i].get()))
            changes.push_back({old[i], IndexPath{0, i}, std::nullopt, FetchedResultsChangeType::Delete});
    }
    for (std::size_t i = 0; i < objects_.size(); ++i) {
        if (!oldIndex.count(objects_[i].get()))
            changes.push_back({objects_[i], std::nullopt, IndexPath{0, i}, FetchedResultsChangeType::Insert});
    }
    for (std::size_t k = 0; k < commonNew.size(); ++k) {
        const auto& object = objects_[commonNew[k]];
        if (!stays[k]) {
            changes.push_back(
                {object, IndexPath{0, commonOld[k]}, IndexPath{0, commonNew[k]}, FetchedResultsChangeType::Move});
        } else if (updated.count(object->objectID()->uriRepresentation())) {
            changes.push_back(
                {object, IndexPath{0, commonOld[k]}, IndexPath{0, commonNew[k]}, FetchedResultsChangeType::Update});
        }
    }
    if (changes.empty()) return;
    auto delegate = delegate_.lock();
    if (!delegate) return;
    delegate->controllerWillChangeContent(*this);
    for (const auto& c : changes) {
        delegate->controller(*this, c.object, c.from, c.type,
                             c.type == FetchedResultsChangeType::Update ? std::nullopt : c.to);
    }
    delegate->controllerDidChangeContent(*this);
}

}  // namespace platform
