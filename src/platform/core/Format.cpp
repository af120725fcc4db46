/*
 * Expands a format text in one pass from left to right, copying literal runs and replacing each
 * conversion with the next argument. formatArgs() drives the scan: readConversionForm() splits off
 * flags, width and precision, and appendConversion() picks the output by conversion character and
 * argument kind. Numbers then go through cformat() and texts through padText(). Plain "%@", "%s"
 * and "%d" take a shorter path that skips rebuilding a printf conversion.
 */
#include "platform/core/Format.h"

#include <charconv>
#include <cstdio>

#include "platform/core/NumberText.h"

namespace platform {

namespace {

bool isFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0' || c == '\''; }

// One conversion, in the C locale: numbers in formatted texts (headers,
// signable strings, logs) never take LC_NUMERIC's decimal comma.
template <class... A>
std::string cformat(const std::string& conversion, A... a) {
    // Most results fit the stack buffer. The returned length excludes the terminator, so 127
    // characters still fit, while 128 need the second call, whose string has one extra byte for
    // the terminator that resize() then drops.
    char buf[128];
    int n = snprintfC(buf, sizeof buf, conversion.c_str(), a...);
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < sizeof buf) return std::string(buf, static_cast<std::size_t>(n));
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    snprintfC(out.data(), out.size(), conversion.c_str(), a...);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// Applies width/precision/'-' of a "%...@" or "%...s" conversion to a text.
std::string padText(const std::string& flags, const std::string& width, const std::string& precision,
                    std::string text) {
    // Precision cuts before width pads, as in printf: "%5.2s" with "abc" gives three spaces and
    // "ab". The stored precision begins with its dot, hence the + 1, and a lone "." reads as 0 and
    // empties the text. Both count bytes.
    if (!precision.empty()) {
        std::size_t p = static_cast<std::size_t>(std::atoi(precision.c_str() + 1));
        if (text.size() > p) text.resize(p);
    }
    if (!width.empty()) {
        std::size_t w = static_cast<std::size_t>(std::atoi(width.c_str()));
        if (text.size() < w) {
            if (flags.find('-') != std::string::npos)
                text.append(w - text.size(), ' ');
            else
                text.insert(0, w - text.size(), ' ');
        }
    }
    return text;
}

}  // namespace

namespace {

// The flags, width and precision of one conversion, as written.
struct ConversionForm {
    std::string flags, width, precision;
};

// Reads the flags, width, precision and length modifiers after a '%' from i
// on; i ends on the conversion character (or at the end of fmt).
ConversionForm readConversionForm(std::string_view fmt, std::size_t& i) {
    // Flags are read first, so in "%08d" the 0 becomes a flag and the 8 the width. Length
    // modifiers are skipped rather than stored, because integer arguments are held in 64 bits and
    // appendConversion() adds its own "ll"; "%hd" and "%ld" therefore print alike.
    ConversionForm form;
    while (i < fmt.size() && isFlag(fmt[i])) form.flags += fmt[i++];
    while (i < fmt.size() && (std::isdigit(static_cast<unsigned char>(fmt[i])) || fmt[i] == '*'))
        form.width += fmt[i++];
    if (i < fmt.size() && fmt[i] == '.') {
        form.precision += fmt[i++];
        while (i < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[i]))) form.precision += fmt[i++];
    }
    while (i < fmt.size() && std::string_view("hlqLzjt").find(fmt[i]) != std::string_view::npos) ++i;
    return form;
}

// Appends argument a converted by conv; written is the conversion as it
// stands in the format, kept for a conversion this formatter does not know.
void appendConversion(std::string& out, char conv, const ConversionForm& form, const FormatArg& a,
                      std::string_view written) {
    const std::string conversion = "%" + form.flags + form.width + form.precision;
    switch (conv) {
        case '@':
        case 's':
        case 'S':
            out += padText(form.flags, form.width, form.precision, a.text);
            break;
        case 'd':
        case 'i':
            if (a.kind == FormatArg::Kind::Signed || a.kind == FormatArg::Kind::Unsigned ||
                (a.kind == FormatArg::Kind::Text && !a.isNullText &&
                 a.text.find_first_not_of("-0123456789") == std::string::npos))
                out += cformat(conversion + "lld", static_cast<long long>(a.i));
            else if (a.kind == FormatArg::Kind::Double)
                out += cformat(conversion + "lld", static_cast<long long>(a.d));
            else
                out += a.text;
            break;
        // A signed argument is reinterpreted as 64 bits whatever its first width, so an int of -1
        // under 'x' prints sixteen f's.
        case 'u':
        case 'x':
        case 'X':
        case 'o':
            if (a.kind == FormatArg::Kind::Signed || a.kind == FormatArg::Kind::Unsigned)
                out += cformat(conversion + "ll" + conv, a.kind == FormatArg::Kind::Unsigned
                                                             ? static_cast<unsigned long long>(a.u)
                                                             : static_cast<unsigned long long>(a.i));
            else
                out += a.text;
            break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A': {
            double d = a.kind == FormatArg::Kind::Double     ? a.d
                       : a.kind == FormatArg::Kind::Unsigned ? static_cast<double>(a.u)
                       : a.kind == FormatArg::Kind::Signed   ? static_cast<double>(a.i)
                                                             : a.d;
            // An integer held in a Value arrives as Text with i filled and d left at 0. Without
            // this step "%.1f" would print 0.0 for a Value of 3 instead of 3.0.
            if (a.kind == FormatArg::Kind::Text && a.d == 0 && a.i != 0) d = static_cast<double>(a.i);
            out += cformat(conversion + conv, d);
            break;
        }
        case 'c':
            if (a.kind == FormatArg::Kind::Signed || a.kind == FormatArg::Kind::Unsigned)
                out += static_cast<char>(a.i);
            else
                out += a.text.substr(0, 1);
            break;
        // Flags, width and precision are not applied to pointers.
        case 'p':
            out += cformat("%p", a.ptr);
            break;
        default:
            // Unknown conversion: keep it as written and do not consume meaning from the argument.
            out.append(written);
            break;
    }
}

}  // namespace

std::string formatArgs(std::string_view fmt, const FormatArg* args, std::size_t count) {
    std::string out;
    // Sixteen bytes an argument is only a guess to save reallocations; the string still grows when
    // the texts are longer.
    out.reserve(fmt.size() + 16 * count);
    std::size_t next = 0;
    std::size_t i = 0;
    while (i < fmt.size()) {
        char c = fmt[i];
        if (c != '%') {
            std::size_t j = fmt.find('%', i);
            if (j == std::string_view::npos) j = fmt.size();
            out.append(fmt.substr(i, j - i));
            i = j;
            continue;
        }
        // The position of the '%' is kept so that an unknown or cut-off conversion can be copied
        // out exactly as written.
        std::size_t start = i++;
        if (i < fmt.size() && fmt[i] == '%') {
            out += '%';
            ++i;
            continue;
        }
        ConversionForm form = readConversionForm(fmt, i);
        // The format ended before a conversion character, as in "50%" or "%-5", so the rest is
        // kept as text and no argument is used.
        if (i >= fmt.size()) {
            out.append(fmt.substr(start));
            break;
        }
        char conv = fmt[i++];
        // Left in place, the '*' would reach snprintfC, which would then look for a width argument
        // that cformat() does not pass.
        if (form.width.find('*') != std::string::npos) form.width.clear();  // '*' widths are not supported: ignore
        const FormatArg* a = next < count ? &args[next] : nullptr;
        // The position moves on for unknown conversions too, so later conversions keep matching
        // their own arguments.
        ++next;
        if (!a) {
            out += "(null)";
            continue;
        }
        // With no flags, width or precision there is nothing to pad or cut, so the results equal
        // those of appendConversion() without its temporary strings.
        if (form.flags.empty() && form.width.empty() && form.precision.empty()) {
            if (conv == '@' || conv == 's' || conv == 'S') {
                out += a->text;
                continue;
            }
            if ((conv == 'd' || conv == 'i') &&
                (a->kind == FormatArg::Kind::Signed || a->kind == FormatArg::Kind::Unsigned)) {
                // The longest value, -9223372036854775808, takes 20 characters, and to_chars
                // writes no terminator.
                char digits[24];
                auto r = std::to_chars(digits, digits + sizeof digits, static_cast<long long>(a->i));
                out.append(digits, r.ptr);
                continue;
            }
        }
        appendConversion(out, conv, form, *a, fmt.substr(start, i - start));
    }
    return out;
}

}  // namespace platform
