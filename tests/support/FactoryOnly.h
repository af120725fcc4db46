// Compile-time checks that a type is made only by its factory: its public
// constructor takes first a key whose type is private to the class, and `{}`
// must not make that key without naming it (an empty aggregate would let
// `T onStack({}, ...)` skip the factory's checks).
#pragma once

namespace cstest {

// Converts to any type: stands for the key when checking that the other
// arguments fit the constructor, so that a false FactoryOnly is not merely
// a wrong argument list.
struct AnyArgument {
    template <class T>
    operator T() const;
};

template <class T, class... Args>
concept ConstructibleAfterAKey = requires(Args... args) {
    T(AnyArgument{}, args...);
};

template <class T, class... Args>
concept ConstructibleAfterBraces = requires(Args... args) {
    T({}, args...);
};

// T(key, Args...) is T's constructor, and T({}, Args...) does not compile.
template <class T, class... Args>
concept FactoryOnly = ConstructibleAfterAKey<T, Args...> && !ConstructibleAfterBraces<T, Args...>;

}  // namespace cstest
