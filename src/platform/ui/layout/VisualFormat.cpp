/*
 * Turns a short text picture of a row or column of views into layout constraints. One parser moves
 * a single position through the text from left to right, holding each connection it reads until
 * the item on the far side is known, because a spacing constraint needs both ends. Names are
 * looked up in the caller's metrics and views while parsing. The first failure is recorded with
 * its position and empties the whole result, so a caller never receives part of a format. The
 * constraints are handed back without being added to a view.
 */
#include "platform/ui/layout/VisualFormat.h"

#include <cctype>
#include <cstdlib>
#include <optional>

#include "platform/core/NumberText.h"
#include "platform/ui/View.h"

namespace platform::ui {

namespace {

// One condition on a distance or size. "(>=20@250)" gives GreaterThanOrEqual, constant 20 and
// priority 250, while a plain "20" keeps the defaults, equal and required. When view is set,
// constant stays 0.
struct Predicate {
    LayoutRelation relation = LayoutRelation::Equal;
    double constant = 0;
    std::string view;  // a view's size predicate against another view
    LayoutPriority priority = kLayoutPriorityRequired;
};

// Good for one run, since position, failure and collected constraints are not reset. It refers to
// the caller's text and maps without copying them, so they must outlive it.
class Parser {
public:
    Parser(std::string_view format, const std::map<std::string, double>& metrics,
           const std::map<std::string, LayoutItem>& views)
        : s_(format), metrics_(metrics), views_(views) {}

    std::vector<std::shared_ptr<LayoutConstraint>> run(std::string* failure) {
        auto result = parse();
        // failure_ decides the outcome, not the result, because an empty list can also come from a
        // valid format.
        if (!failure_.empty()) {
            *failure = failure_;
            return {};
        }
        return result;
    }

private:
    // None is items that touch (gap 0), Standard is a lone "-", and Predicates is a spacing
    // written between two dashes.
    enum class Connection { None, Standard, Predicates };

    // Keeps the first message, as later ones may only follow from it, and returns false so that a
    // reader can fail and return in one statement. Positions count from 0 and include any "V:"
    // prefix: "[a" with a known view a fails at position 2.
    bool fail(const std::string& why) {
        if (failure_.empty()) failure_ = why + " at position " + std::to_string(pos_);
        return false;
    }
    bool atEnd() const { return pos_ >= s_.size(); }
    // The '\0' at the end lets callers test the next character without a bounds check.
    char peek() const { return atEnd() ? '\0' : s_[pos_]; }
    bool take(char c) {
        if (peek() != c) return false;
        ++pos_;
        return true;
    }
    // Called only at the start and end of a predicate, so "( >=20 , <=40 )" is accepted but "[a] -
    // [b]" and "(>= 20)" are not.
    void skipSpaces() {
        while (!atEnd() && s_[pos_] == ' ') ++pos_;
    }
    std::optional<std::string> name() {
        std::size_t start = pos_;
        // The cast matters because the character tests are undefined for negative char values,
        // which bytes above 127 can be.
        if (atEnd() || !(std::isalpha(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_')) return std::nullopt;
        while (!atEnd() && (std::isalnum(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '_')) ++pos_;
        return std::string(s_.substr(start, pos_ - start));
    }
    // Collects digits and dots loosely and lets the conversion judge them: "1.2.3" is refused
    // because text is left over. On failure the position goes back to the start, so the caller can
    // try another reading.
    std::optional<double> number(bool allowSign) {
        std::size_t start = pos_;
        if (allowSign && (peek() == '-' || peek() == '+')) ++pos_;
        bool digits = false;
        while (!atEnd() && (std::isdigit(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '.')) {
            ++pos_;
            digits = true;
        }
        if (!digits) {
            pos_ = start;
            return std::nullopt;
        }
        // The conversion needs a terminated string, which a slice of a string_view is not.
        std::string text(s_.substr(start, pos_ - start));
        char* end = nullptr;
        double v = platform::strtodC(text.c_str(), &end);
        if (!end || *end != '\0') {
            pos_ = start;
            return std::nullopt;
        }
        return v;
    }
    // A number or a metric's value.
    std::optional<double> constant(bool allowSign) {
        // A metric wins over a view of the same name. A name that is no metric is given back, so
        // that predicate can read it again as a view.
        if (auto n = number(allowSign)) return n;
        std::size_t start = pos_;
        if (auto m = name()) {
            auto it = metrics_.find(*m);
            if (it != metrics_.end()) return it->second;
            pos_ = start;
        }
        return std::nullopt;
    }
    // Reads an optional relation, a value and an optional priority, in that order. A sign is
    // accepted here, so "(-8)" is a valid spacing while a bare -8 is not.
    bool predicate(bool viewAllowed, Predicate& p) {
        skipSpaces();
        if (take('=')) {
            if (!take('=')) return fail("expected '=='");
            p.relation = LayoutRelation::Equal;
        } else if (take('<')) {
            if (!take('=')) return fail("expected '<='");
            p.relation = LayoutRelation::LessThanOrEqual;
        } else if (take('>')) {
            if (!take('=')) return fail("expected '>='");
            p.relation = LayoutRelation::GreaterThanOrEqual;
        }
        if (auto c = constant(true)) {
            p.constant = *c;
        } else if (auto n = name()) {
            // Views are allowed in a size, as in "[a(b)]", but not in a spacing. Checking the name
            // here is what lets parse use views_.at later without it throwing.
            if (!viewAllowed || !views_.count(*n)) return fail("unknown metric or view '" + *n + "'");
            p.view = *n;
        } else {
            return fail("expected a number, metric or view name");
        }
        if (take('@')) {
            auto prio = constant(false);
            if (!prio) return fail("expected a priority");
            p.priority = static_cast<LayoutPriority>(*prio);
        }
        skipSpaces();
        return true;
    }
    // Each predicate in parentheses becomes a constraint of its own, so "(>=20,<=40)" bounds one
    // distance from both sides.
    bool predicateList(bool viewAllowed, std::vector<Predicate>& out) {
        if (take('(')) {
            do {
                Predicate p;
                if (!predicate(viewAllowed, p)) return false;
                out.push_back(p);
            } while (take(','));
            if (!take(')')) return fail("expected ')'");
            return true;
        }
        // A bare number or metric.
        auto c = constant(false);
        // The bare form takes no relation or priority: "-20@250-" stops at the "@", where the
        // closing dash is expected, and must be written "-(20@250)-".
        if (!c) return fail("expected a spacing");
        Predicate p;
        p.constant = *c;
        out.push_back(p);
        return true;
    }

    // The superview that "|" next to `item` stands for.
    std::shared_ptr<View> superviewOf(const LayoutItem& item) {
        // An item is a view or a guide; for a guide the bar means the view that owns it. Null
        // means there is nothing to attach to.
        if (auto v = item.view()) return v->superview();
        if (auto g = item.guide()) return g->owningView();
        return nullptr;
    }

    // Adds first.a1 = second.a2 + constant, or the inequality, with multiplier 1. A refusal by
    // make is recorded through fail, so callers must look at failure_ afterwards.
    void relate(const LayoutItem& first, LayoutAttribute a1, const LayoutItem& second, LayoutAttribute a2,
                const Predicate& p) {
        platform::ErrorPtr error;
        auto c = LayoutConstraint::make(first, a1, p.relation, second, a2, 1, p.constant, &error);
        if (!c) {
            fail(error ? error->localizedDescription() : "invalid constraint");
            return;
        }
        c->setPriority(p.priority);
        out_.push_back(c);
    }

    // At most one side is a bar, and the item on the other side must then be present, as it is
    // dereferenced to find the superview.
    void connect(const std::optional<LayoutItem>& before, bool beforeIsBar, const std::optional<LayoutItem>& after,
                 bool afterIsBar, Connection kind, const std::vector<Predicate>& predicates) {
        std::vector<Predicate> ps = predicates;
        if (kind != Connection::Predicates) {
            Predicate p;
            // Without written predicates a single equality is made: 0 for touching items,
            // otherwise a standard gap that depends on whether a bar is involved.
            p.constant = kind == Connection::None      ? 0
                         : (beforeIsBar || afterIsBar) ? kStandardSuperviewSpacing
                                                       : kStandardSpacing;
            ps = {p};
        }
        for (auto& p : ps) {
            if (beforeIsBar) {
                auto super = superviewOf(*after);
                if (!super) {
                    fail("'|' next to a view without a superview");
                    return;
                }
                relate(*after, leading_, LayoutItem(super), leading_, p);
            } else if (afterIsBar) {
                auto super = superviewOf(*before);
                if (!super) {
                    fail("'|' next to a view without a superview");
                    return;
                }
                // The superview comes first here so that a positive spacing insets the view: with
                // "[a]-20-|" and a superview trailing edge at 320, a ends at 300.
                relate(LayoutItem(super), trailing_, *before, trailing_, p);
            } else {
                relate(*after, leading_, *before, trailing_, p);
            }
        }
    }

    std::vector<std::shared_ptr<LayoutConstraint>> parse() {
        // The prefix picks the attributes for the whole format. Without one the horizontal
        // defaults of the members apply, the same as with "H:".
        if (s_.substr(0, 2) == "V:") {
            leading_ = LayoutAttribute::Top;
            trailing_ = LayoutAttribute::Bottom;
            size_ = LayoutAttribute::Height;
            pos_ = 2;
        } else if (s_.substr(0, 2) == "H:") {
            pos_ = 2;
        }
        bool leadingBar = take('|');
        std::optional<LayoutItem> previous;
        bool previousIsBar = leadingBar;
        Connection pending = Connection::None;
        std::vector<Predicate> pendingPredicates;
        if (leadingBar && !readConnection(pending, pendingPredicates)) return {};
        bool sawView = false;
        while (true) {
            if (take('[')) {
                auto n = name();
                if (!n) {
                    fail("expected a view name");
                    return {};
                }
                auto it = views_.find(*n);
                if (it == views_.end()) {
                    fail("unknown view '" + *n + "'");
                    return {};
                }
                LayoutItem item = it->second;
                std::vector<Predicate> sizes;
                // The check for '(' is needed because predicateList also accepts a bare number and
                // would report a missing spacing for a plain "[a]".
                if (peek() == '(' && !predicateList(true, sizes)) return {};
                if (!take(']')) {
                    fail("expected ']'");
                    return {};
                }
                // The first view without a leading bar has nothing before it, so its leading edge
                // stays free.
                if (previous || previousIsBar) {
                    connect(previous, previousIsBar && !previous, item, false, pending, pendingPredicates);
                    if (!failure_.empty()) return {};
                }
                for (auto& p : sizes) {
                    // A size against a constant has no second item; one against a view ties the
                    // same dimension of both, so "[a(b)]" makes a as wide as b, or as tall under
                    // "V:".
                    if (p.view.empty()) {
                        relate(item, size_, LayoutItem(), LayoutAttribute::NotAnAttribute, p);
                    } else {
                        relate(item, size_, views_.at(p.view), size_, p);
                    }
                    if (!failure_.empty()) return {};
                }
                previous = item;
                previousIsBar = false;
                sawView = true;
                pending = Connection::None;
                pendingPredicates.clear();
                // Ending after a view is valid and leaves its trailing edge untied.
                if (atEnd()) break;
                if (peek() == '[') continue;
                if (peek() == '|') {
                    take('|');
                    // A bar directly after the view means no gap, so the trailing edges meet.
                    connect(previous, false, std::nullopt, true, Connection::None, {});
                    break;
                }
                if (!readConnection(pending, pendingPredicates)) return {};
                if (take('|')) {
                    connect(previous, false, std::nullopt, true, pending, pendingPredicates);
                    break;
                }
                if (peek() != '[') {
                    fail("expected '[' or '|'");
                    return {};
                }
            } else {
                fail("expected '['");
                return {};
            }
        }
        // Catches a failure in the connect calls to a closing bar, which leave the loop without a
        // check.
        if (!failure_.empty()) return {};
        if (!sawView) {
            fail("no view in the format");
            return {};
        }
        // A closing bar ends the format, so "[a]|[b]" is refused here.
        if (!atEnd()) {
            fail("unexpected text after the end");
            return {};
        }
        return out_;
    }

    // After a view or leading bar: "-", "-spacing-" or nothing.
    bool readConnection(Connection& kind, std::vector<Predicate>& predicates) {
        predicates.clear();
        if (!take('-')) {
            kind = Connection::None;
            return true;
        }
        // A dash right before a view or bar is complete in itself; otherwise a spacing and a
        // second dash must follow.
        if (peek() == '[' || peek() == '|') {
            kind = Connection::Standard;
            return true;
        }
        if (!predicateList(false, predicates)) return false;
        if (!take('-')) return fail("expected '-'");
        kind = Connection::Predicates;
        return true;
    }

    std::string_view s_;
    const std::map<std::string, double>& metrics_;
    const std::map<std::string, LayoutItem>& views_;
    std::size_t pos_ = 0;
    std::string failure_;
    LayoutAttribute leading_ = LayoutAttribute::Leading;
    LayoutAttribute trailing_ = LayoutAttribute::Trailing;
    LayoutAttribute size_ = LayoutAttribute::Width;
    std::vector<std::shared_ptr<LayoutConstraint>> out_;
};

}  // namespace

// Writes error only on failure and when it is not null. An empty result alone does not prove
// failure: "[a]" parses well and yields no constraints, so a caller who must tell the two apart
// should pass error.
std::vector<std::shared_ptr<LayoutConstraint>> constraintsWithVisualFormat(
    std::string_view format, const std::map<std::string, double>& metrics,
    const std::map<std::string, LayoutItem>& views, platform::ErrorPtr* error) {
    std::string failure;
    auto result = Parser(format, metrics, views).run(&failure);
    if (!failure.empty() && error)
        *error = platform::Error::withDescription(
            "platform.ui.layout", 2,
            "Unable to parse constraint format: " + failure + " in \"" + std::string(format) + "\"");
    return result;
}

}  // namespace platform::ui
