// libFuzzer target: the object store's predicate-format parser. What parses
// is written back as format text, which parses to the same text again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/storage/Predicate.h"

using namespace platform;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view format(reinterpret_cast<const char*>(data), size);
    static const Array arguments{Value("a"), Value(3), Value(Array{Value(1), Value("b")}), Value(true), Value("key")};
    ErrorPtr error;
    PredicatePtr predicate = Predicate::predicateWithFormat(format, arguments, &error);
    if (!predicate) {
        if (!error) std::abort();  // a refusal says why
        return 0;
    }
    const std::string text = predicate->predicateFormat();
    PredicatePtr again = Predicate::predicateWithFormat(text, {}, &error);
    if (!again || again->predicateFormat() != text) std::abort();
    return 0;
}
