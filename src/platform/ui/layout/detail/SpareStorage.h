#pragma once

#include <cstddef>
#include <vector>

namespace platform::ui::detail {

// Emptied tables of a class's objects, kept per thread for the next object
// of the class made on it (at most kSets sets). `swap(Storage&)` trades the
// object's tables with a set. After the thread's spares are gone (the thread
// is ending), nothing is kept or handed out.
template <class Storage, std::size_t kSets = 4>
class SpareStorage {
public:
    // Hands the most recently kept set over, if there is one.
    template <class Swap>
    static void adopt(Swap swap) {
        std::vector<Storage>* spare = sets();
        if (!spare || spare->empty()) return;
        swap(spare->back());
        spare->pop_back();
    }
    // Keeps the object's tables (emptied by `clear` first) while there is room.
    template <class Swap, class Clear>
    static void keep(Swap swap, Clear clear) {
        std::vector<Storage>* spare = sets();
        if (!spare || spare->size() >= kSets) return;
        clear();
        spare->emplace_back();
        swap(spare->back());
    }

private:
    struct Spare {
        std::vector<Storage> sets;
        Spare() { sets.reserve(kSets); }
        ~Spare() { gone = true; }
    };
    static inline thread_local bool gone = false;

    static std::vector<Storage>* sets() {
        if (gone) return nullptr;
        thread_local Spare spare;
        return &spare.sets;
    }
};

}  // namespace platform::ui::detail
