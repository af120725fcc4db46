// Foundation-style formatting: printf conversions plus "%@", which prints
// the description of its argument. Arguments are type-checked at run time:
// a conversion that does not fit its argument prints the argument's
// description instead of reading garbage, and a missing argument prints
// "(null)".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "CardServicesExport.h"
#include "platform/core/Value.h"

// Turns typed C++ arguments into a uniform array that one non-template formatter can read.
// format() passes each argument through detail::toFormatArg(), which picks a branch by type at
// compile time, and hands the array to formatArgs(). What a conversion may print is decided there
// at run time, from the kind and the fields filled here.
CARDSERVICES_API_BEGIN

namespace platform {

// One formatting argument, already reduced to what the conversions need.
struct FormatArg {
    // The kind steers the conversions, but other fields may be filled as well: a numeric Value is
    // Text with its number beside it.
    enum class Kind : std::uint8_t { Signed, Unsigned, Double, Text, Pointer } kind;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double d = 0;
    const void* ptr = nullptr;
    std::string text;  // the description ("%@") or C text ("%s")
    bool isNullText = false;
};

// args may be null when count is 0, as format() without arguments passes it.
std::string formatArgs(std::string_view format, const FormatArg* args, std::size_t count);
inline std::string formatArgs(std::string_view format, const std::vector<FormatArg>& args) {
    return formatArgs(format, args.data(), args.size());
}

CARDSERVICES_DETAIL_BEGIN
namespace detail {
// Detects a description() callable on a const object; a type without one falls back to this false
// case instead of failing to compile.
template <class T, class = void>
struct HasDescription : std::false_type {};
template <class T>
struct HasDescription<T, std::void_t<decltype(std::declval<const T&>().description())>> : std::true_type {};

// Branch order matters. bool comes first because it is an unsigned integral type and would
// otherwise become Unsigned, and Value comes before the general description() branch so that its
// number is kept.
template <class T>
FormatArg toFormatArg(const T& v) {
    using D = std::decay_t<T>;
    FormatArg a{};
    if constexpr (std::is_same_v<D, bool>) {
        a.kind = FormatArg::Kind::Signed;
        a.i = v ? 1 : 0;
        a.text = v ? "1" : "0";
    } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
        a.kind = FormatArg::Kind::Signed;
        a.i = v;
        a.text = std::to_string(v);
    } else if constexpr (std::is_integral_v<D> || std::is_enum_v<D>) {
        if constexpr (std::is_enum_v<D>) {
            a.kind = FormatArg::Kind::Signed;
            a.i = static_cast<std::int64_t>(v);
            a.text = std::to_string(a.i);
        } else {
            a.kind = FormatArg::Kind::Unsigned;
            a.u = v;
            // The conversions 'd' and 'c' read i even for unsigned arguments, so it has to mirror
            // u.
            a.i = static_cast<std::int64_t>(v);
            a.text = std::to_string(v);
        }
    } else if constexpr (std::is_floating_point_v<D>) {
        a.kind = FormatArg::Kind::Double;
        a.d = v;
        a.text = Value(static_cast<double>(v)).description();
    } else if constexpr (std::is_same_v<D, const char*> || std::is_same_v<D, char*>) {
        // A string literal deduces T as char[N], which decays to char* and not const char*, so the
        // branch accepts both.
        const char* p = v;  // arrays decay here, so the null check below is meaningful
        a.kind = FormatArg::Kind::Text;
        a.isNullText = p == nullptr;
        a.text = p ? p : "(null)";
    } else if constexpr (std::is_same_v<D, std::string> || std::is_same_v<D, std::string_view>) {
        a.kind = FormatArg::Kind::Text;
        a.text = std::string(v);
    } else if constexpr (std::is_same_v<D, std::nullptr_t>) {
        a.kind = FormatArg::Kind::Text;
        a.isNullText = true;
        a.text = "(null)";
    } else if constexpr (std::is_same_v<D, Value>) {
        a.kind = FormatArg::Kind::Text;
        a.isNullText = v.isNil();
        a.text = v.isNil() ? "(null)" : v.description();
        // Integers fill i and u, doubles only d, which lets "%d" and "%f" print a number that came
        // inside a Value.
        if (auto n = v.asNumber(); n && !v.isDouble()) {
            a.i = v.int64Value();
            a.u = v.uint64Value();
        } else if (n) {
            a.d = *n;
        }
    } else if constexpr (HasDescription<D>::value) {
        a.kind = FormatArg::Kind::Text;
        a.text = v.description();
    } else if constexpr (requires {
                             v.get();
                             v->description();
                         }) {  // smart pointers to describable things
        a.kind = FormatArg::Kind::Text;
        a.isNullText = !v;
        a.text = v ? v->description() : "(null)";
    } else if constexpr (std::is_pointer_v<D>) {
        a.kind = FormatArg::Kind::Pointer;
        a.ptr = static_cast<const void*>(v);
        a.isNullText = v == nullptr;
        if constexpr (HasDescription<std::remove_pointer_t<D>>::value) {
            // Only the kind changes to Text; ptr stays set, so "%p" still prints the address.
            a.kind = FormatArg::Kind::Text;
            a.text = v ? v->description() : "(null)";
        }
    } else {
        // The condition depends on D, so it fails only when an unsupported type really reaches
        // this branch.
        static_assert(sizeof(D) == 0, "type cannot be formatted");
    }
    return a;
}
}  // namespace detail
CARDSERVICES_DETAIL_END

template <class... Args>
std::string format(std::string_view fmt, const Args&... args) {
    // An array of zero elements is not valid C++, hence the separate call. The text is still
    // scanned, so "%%" becomes "%" and "%@" prints "(null)".
    if constexpr (sizeof...(Args) == 0) {
        return formatArgs(fmt, nullptr, 0);
    } else {
        const FormatArg a[] = {detail::toFormatArg(args)...};
        return formatArgs(fmt, a, sizeof...(Args));
    }
}

}  // namespace platform

CARDSERVICES_API_END
