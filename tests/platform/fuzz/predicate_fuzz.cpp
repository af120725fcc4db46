// libFuzzer target: the object store's predicate-format parser. What parses
// is written back as format text, which parses to the same predicate and
// writes back to the same text again; a refusal says why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/storage/Predicate.h"

using namespace platform;

namespace {

bool samePredicate(const Predicate& a, const Predicate& b) {
    if (a.kind() != b.kind() || a.key() != b.key() || a.op() != b.op() || a.options() != b.options() ||
        !(a.value() == b.value()) || a.subpredicates().size() != b.subpredicates().size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.subpredicates().size(); ++i) {
        if (!samePredicate(*a.subpredicates()[i], *b.subpredicates()[i])) return false;
    }
    return true;
}

}  // namespace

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
    error = nullptr;
    PredicatePtr again = Predicate::predicateWithFormat(text, {}, &error);
    if (!again || error) std::abort();
    if (!samePredicate(*predicate, *again) || again->predicateFormat() != text) std::abort();
    return 0;
}
