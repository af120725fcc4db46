// Switches the process to a decimal-comma locale (de_DE.UTF-8) for one test
// and back afterwards, as a host or GTK does with setlocale(LC_ALL, "").
#pragma once

#include <clocale>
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

}  // namespace cstest
