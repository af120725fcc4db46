// libFuzzer target: property lists of either format. Whatever reads must
// write in both formats (XML refusing only what it cannot hold) and read back;
// binary output written from what was read back reads back as the same value
// (its bytes may differ: the object table's order is the writer library's,
// which promises none).
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/storage/PropertyList.h"

using platform::PropertyList;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    platform::ErrorPtr error;
    platform::Value value = PropertyList::read(data, size, {}, nullptr, &error);
    if (value.isNil()) {
        if (!error || error->code() != PropertyList::ReadCorrupt) std::abort();  // a refusal says why
        return 0;
    }
    auto binary = PropertyList::write(value, PropertyList::Format::Binary, &error);
    if (!binary) std::abort();  // everything read can be written as binary
    platform::Value again = PropertyList::read(*binary, {}, nullptr, &error);
    if (again.isNil()) std::abort();
    auto binaryAgain = PropertyList::write(again, PropertyList::Format::Binary, &error);
    if (!binaryAgain) std::abort();
    if (*binaryAgain != *binary && PropertyList::read(*binaryAgain, {}, nullptr, &error) != again) std::abort();
    if (auto xml = PropertyList::write(value, PropertyList::Format::XML, &error)) {
        if (PropertyList::read(*xml, {}, nullptr, &error).isNil()) std::abort();
    }
    return 0;
}
