/*
 * Renders a fetch request as one line of text; includesPendingChanges is left out, so requests
 * differing only in that read alike.
 */
#include "platform/storage/FetchRequest.h"

namespace platform {

std::string FetchRequest::description() const {
    std::string out = "<NSFetchRequest: entity: " + entityName_ + "; predicate: (";
    out += predicate_ ? predicate_->predicateFormat() : "<null>";
    out += "); sortDescriptors: (";
    for (std::size_t i = 0; i < sortDescriptors_.size(); ++i) {
        // Separates descriptors without a leading comma: "name ASC, age DESC".
        if (i) out += ", ";
        out += sortDescriptors_[i].key + (sortDescriptors_[i].ascending ? " ASC" : " DESC");
    }
    out += "); limit: " + std::to_string(fetchLimit_) + "; offset: " + std::to_string(fetchOffset_) + ">";
    return out;
}

}  // namespace platform
