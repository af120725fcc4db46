/*
 * Reads and prints numbers through one shared C locale object. leadingDecimalNumber scans the text
 * itself to find where the number ends, then hands only that slice to strtod_l. strtodC does no
 * such scan and accepts whatever strtod does. The printing pair switches the calling thread's
 * locale around vsnprintf and then puts the previous one back.
 */
#include "platform/core/NumberText.h"

#include <locale.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace platform {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

locale_t cLocale() {
    // Made on first use, which the language guards against racing threads, and kept until the
    // process ends.
    static const locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return c;
}

}  // namespace

std::optional<LeadingNumber> leadingDecimalNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    const std::size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t digits = 0;
    while (i < text.size() && isDigit(text[i])) ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    // An exponent counts only with at least one digit.
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
        if (j < text.size() && isDigit(text[j])) {
            while (j < text.size() && isDigit(text[j])) ++j;
            // Moving i only here leaves an unfinished exponent out: "12e+" gives 12 with length 2,
            // "12e+3" gives 12000 with length 5.
            i = j;
        }
    }
    // Only the decimal form checked above reaches strtod, in the C locale.
    const std::string number(text.substr(start, i - start));
    // strtod_l sets errno on a range error but does not clear it on success, so an old ERANGE
    // would show up as outOfRange.
    errno = 0;
    LeadingNumber out;
    out.value = strtod_l(number.c_str(), nullptr, cLocale());
    out.outOfRange = errno == ERANGE;
    out.length = i;
    return out;
}

double strtodC(const char* text, char** end) { return strtod_l(text, end, cLocale()); }

int vsnprintfC(char* buffer, std::size_t size, const char* format, va_list arguments) {
    // The thread's locale is the C one for this call only; other threads keep theirs.
    const locale_t previous = uselocale(cLocale());
    const int n = std::vsnprintf(buffer, size, format, arguments);
    uselocale(previous);
    return n;
}

int snprintfC(char* buffer, std::size_t size, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int n = vsnprintfC(buffer, size, format, arguments);
    va_end(arguments);
    return n;
}

}  // namespace platform
