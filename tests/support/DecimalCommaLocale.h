// Switches the process to a decimal-comma locale (de_DE.UTF-8) for one test
// and back afterwards, as a host or GTK does with setlocale(LC_ALL, "").
#pragma once

#include <locale.h>

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace cstest {

class DecimalCommaLocale {
public:
    DecimalCommaLocale() {
        const char* current = std::setlocale(LC_ALL, nullptr);
        previous_ = current ? current : "C";
        active_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
    ~DecimalCommaLocale() { std::setlocale(LC_ALL, previous_.c_str()); }
    DecimalCommaLocale(const DecimalCommaLocale&) = delete;
    DecimalCommaLocale& operator=(const DecimalCommaLocale&) = delete;
    // False when the locale is not installed (the test then skips).
    bool active() const { return active_; }

private:
    std::string previous_;
    bool active_ = false;
};

// std::sscanf in the C locale, for numbers that tools print ("21.5" under
// any locale).
inline int sscanfC(const char* text, const char* format, ...) __attribute__((format(scanf, 2, 3)));
inline int sscanfC(const char* text, const char* format, ...) {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    const locale_t previous = uselocale(c);
    va_list arguments;
    va_start(arguments, format);
    const int n = std::vsscanf(text, format, arguments);
    va_end(arguments);
    uselocale(previous);
    return n;
}

}  // namespace cstest
