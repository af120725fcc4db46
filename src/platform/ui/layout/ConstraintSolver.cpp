/*
 * Solves weighted linear constraints with an incremental simplex tableau whose rows express basic
 * symbols through the others. Required equalities that name a fresh variable are kept out of the
 * tableau as definitions and are written out in later constraints that name it. Adding or removing
 * a constraint pivots until the objective is optimal again, while changing a constant repairs
 * infeasible rows with dual pivots. `columns_` mirrors which rows hold each symbol and must change
 * together with `rows_`. Variable values are only brought up to date by updateVariables, which
 * therefore has to follow the changes.
 */
#include "platform/ui/layout/ConstraintSolver.h"

#include "platform/ui/layout/detail/SpareStorage.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>

namespace platform::ui {

namespace {
// Coefficients smaller than this count as zero and lose their cell, so that rounding leftovers do
// not stay in a row and get picked as pivots.
constexpr double kEpsilon = 1.0e-8;
// Constraints with more terms than this have their row gathered by symbol.
constexpr std::size_t kShortRowTerms = 8;
bool nearZero(double v) { return v < 0 ? -v < kEpsilon : v < kEpsilon; }
}  // namespace

// One row of the tableau: constant + Σ coefficient × symbol, cells sorted
// by symbol. For a basic row it gives the value of its basic symbol.
//
// `mask` has bit (symbol mod 64) set for every symbol in the row (and maybe
// for some that left it): most rows do not hold the symbol a pivot
// substitutes, and the mask says so without a search.
struct ConstraintSolver::Row {
    using Cell = std::pair<Symbol, double>;
    // Sorted by symbol, one cell for each symbol. The binary search in find and the merge in
    // insert both depend on it.
    std::vector<Cell> cells;
    double constant = 0;
    std::uint64_t mask = 0;

    Row() = default;
    explicit Row(double c) : constant(c) {}

    // Symbols 64 apart share a bit: 3 and 67 both set bit 3. A clear bit proves absence, a set bit
    // still needs the search.
    static std::uint64_t bit(Symbol s) { return std::uint64_t{1} << (s & 63u); }
    bool mayHold(Symbol s) const { return (mask & bit(s)) != 0; }
    double coefficientFor(Symbol s) const {
        if (!mayHold(s)) return 0.0;
        auto it = find(s);
        return it != cells.end() && it->first == s ? it->second : 0.0;
    }
    std::vector<Cell>::const_iterator find(Symbol s) const {
        return std::lower_bound(cells.begin(), cells.end(), s, [](const Cell& c, Symbol key) { return c.first < key; });
    }
    std::vector<Cell>::iterator find(Symbol s) {
        return std::lower_bound(cells.begin(), cells.end(), s, [](const Cell& c, Symbol key) { return c.first < key; });
    }
    double add(double v) { return constant += v; }
    void insert(Symbol s, double coefficient) {
        auto it = find(s);
        // When the sum cancels, the cell goes but its mask bit stays, since another symbol may
        // share it. This costs at most a needless search.
        if (it != cells.end() && it->first == s) {
            it->second += coefficient;
            if (nearZero(it->second)) cells.erase(it);
        } else if (!nearZero(coefficient)) {
            cells.insert(it, {s, coefficient});
            mask |= bit(s);
        }
    }
    // this += other × coefficient, merging the sorted cells into `merged`
    // (the solver's buffer), then copied back: the row keeps its storage,
    // which only grows to its largest size. The cell at `skip` (if any) is
    // left out. The mask is made again from the cells merged.
    // With `changes`, the symbols that join the row and those that leave
    // it are added to changes->first and changes->second.
    void insert(const Row& other, double coefficient, std::vector<Cell>& merged, std::vector<Cell>::const_iterator skip,
                SymbolChanges* changes = nullptr) {
        constant += other.constant * coefficient;
        // Only the constant changes here, but the skipped cell must still leave the row, as it
        // does in the merge below.
        if (other.cells.empty()) {
            if (skip != cells.end()) {
                if (changes) changes->second.push_back(skip->first);
                cells.erase(skip);
            }
            return;
        }
        // The buffer only grows, so its size says nothing about the merged row; `out` marks where
        // that ends.
        if (merged.size() < cells.size() + other.cells.size()) merged.resize(cells.size() + other.cells.size());
        Cell* out = merged.data();
        std::uint64_t m = 0;
        auto a = cells.cbegin(), ae = cells.cend();
        auto b = other.cells.begin(), be = other.cells.end();
        while (a != ae || b != be) {
            // This is how substitution drops the replaced symbol in the same pass. With row 10 +
            // 2x, other 3 + 4y, coefficient 2 and x skipped, the result is 16 + 8y.
            if (a != ae && a == skip) {
                if (changes) changes->second.push_back(a->first);
                ++a;
            } else if (b == be || (a != ae && a->first < b->first)) {
                m |= bit(a->first);
                *out++ = *a++;
            } else if (a == ae || b->first < a->first) {
                double c = b->second * coefficient;
                if (!nearZero(c)) {
                    m |= bit(b->first);
                    *out++ = {b->first, c};
                    if (changes) changes->first.push_back(b->first);
                }
                ++b;
            } else {
                double c = a->second + b->second * coefficient;
                if (!nearZero(c)) {
                    m |= bit(a->first);
                    *out++ = {a->first, c};
                } else if (changes) {
                    // The two cells cancelled, so the symbol has left the row and the caller must
                    // take the row out of that symbol's column.
                    changes->second.push_back(a->first);
                }
                ++a;
                ++b;
            }
        }
        cells.assign(merged.data(), out);
        mask = m;
    }
    void insert(const Row& other, double coefficient, std::vector<Cell>& merged) {
        insert(other, coefficient, merged, cells.cend());
    }
    void remove(Symbol s) {
        if (!mayHold(s)) return;
        auto it = find(s);
        if (it != cells.end() && it->first == s) cells.erase(it);
    }
    void reverseSign() {
        constant = -constant;
        for (auto& c : cells) c.second = -c.second;
    }
    // Solves "0 = row" for `s`, which must be in the row.
    void solveFor(Symbol s) {
        // For 0 = 10 + 2x - 4y solved for x, the factor is -0.5, which gives x = -5 + 2y. The
        // search is not checked, so a symbol that is not in the row would make this read or erase
        // a wrong cell.
        auto it = find(s);
        double coefficient = -1.0 / it->second;
        cells.erase(it);
        constant *= coefficient;
        for (auto& c : cells) c.second *= coefficient;
    }
    // Solves "lhs = row" for `rhs`.
    void solveFor(Symbol lhs, Symbol rhs) {
        // Moves `lhs` to the right side, giving 0 = row - lhs, which the one-symbol form can
        // solve. This is the algebra of a pivot: `lhs` leaves the basis and `rhs` enters it.
        insert(lhs, -1.0);
        solveFor(rhs);
    }
    void substitute(Symbol s, const Row& row, std::vector<Cell>& merged, SymbolChanges* changes = nullptr) {
        // Most rows end here, on the mask alone.
        if (!mayHold(s)) return;
        auto it = find(s);
        if (it == cells.end() || it->first != s) return;
        // The coefficient is passed by value, so it survives the rewriting of the cell that `it`
        // points to.
        insert(row, it->second, merged, it, changes);
    }
};

namespace {
// Bounds the free list that each thread keeps, in rows and in the cells a row may have room for.
constexpr std::size_t kKeptRows = 1024;
constexpr std::size_t kKeptRowCells = 256;  // larger rows are freed
// Has no destructor, so it can still be read while the thread's other thread-local objects are
// being destroyed.
thread_local bool tKeptRowsGone = false;
}  // namespace

// The calling thread's list of spare rows, or null once that list has been destroyed at thread
// exit. A solver that is destroyed later than the list then frees its rows directly.
std::vector<ConstraintSolver::Row*>* ConstraintSolver::keptRows() {
    struct Kept {
        std::vector<Row*> rows;
        ~Kept() {
            tKeptRowsGone = true;
            for (Row* row : rows) delete row;
        }
    };
    // Must come before `kept` is named, because its lifetime may already be over.
    if (tKeptRowsGone) return nullptr;
    thread_local Kept kept;
    return &kept.rows;
}

// A spare row was emptied by recycle, so only its constant has to be set; its cells keep the
// storage they had.
ConstraintSolver::RowPtr ConstraintSolver::makeRow(double constant) {
    std::vector<Row*>* kept = keptRows();
    if (!kept || kept->empty()) return RowPtr(new Row(constant));
    Row* row = kept->back();
    kept->pop_back();
    row->constant = constant;
    return RowPtr(row);
}

void ConstraintSolver::RowRecycler::operator()(Row* row) const { recycle(row, keptRows()); }

// Takes ownership of the row: it ends up either in the list or deleted. The list is a parameter so
// that reset looks it up once for all its rows.
void ConstraintSolver::RowRecycler::recycle(Row* row, std::vector<Row*>* kept) {
    // The test is on capacity because clear() keeps the storage; a row that was once long would go
    // on holding it while empty.
    if (kept && kept->size() < kKeptRows && row->cells.capacity() <= kKeptRowCells) {
        row->cells.clear();
        row->constant = 0;
        row->mask = 0;
        kept->push_back(row);
    } else {
        delete row;
    }
}

// clang-format off
#define CS_SOLVER_STORAGE(X)                                                                           \
    X(symbolTypes_) X(rows_) X(columns_) X(variableSymbols_) X(values_) X(constraints_) X(objective_)  \
    X(negatives_) X(infeasible_) X(merged_) X(changes_) X(substituted_) X(columnRows_) X(gathered_)    \
    X(touchedSymbols_) X(defining_) X(uses_) X(definitions_) X(expansions_) X(coefficients_) X(seen_)  \
    X(touched_) X(pending_) X(expanded_) X(used_)
// clang-format on

struct ConstraintSolver::Storage {
// Each name in the list becomes a member of the same type as the solver's own. A container left
// out of the list is neither handed over by swapStorage nor reused by a later solver.
#define CS_SOLVER_MEMBER(name) decltype(ConstraintSolver::name) name;
    CS_SOLVER_STORAGE(CS_SOLVER_MEMBER)
#undef CS_SOLVER_MEMBER
};

void ConstraintSolver::swapStorage(Storage& other) noexcept {
    using std::swap;
#define CS_SOLVER_SWAP(name) swap(name, other.name);
    CS_SOLVER_STORAGE(CS_SOLVER_SWAP)
#undef CS_SOLVER_SWAP
}

namespace {
// The largest tableau (in symbols) whose storage is kept for the next solver.
constexpr std::size_t kSpareSymbols = 4096;
}  // namespace

// Runs at most once for a solver, from start or newVariable, whichever comes first. The flag also
// tells releaseStorage that there is storage to hand over.
void ConstraintSolver::adoptStorage() {
    adopted_ = true;
    detail::SpareStorage<Storage>::adopt([this](Storage& set) { swapStorage(set); });
}

void ConstraintSolver::releaseStorage() {
    // Compares capacity, not size: a solver that was once large and then reset would still pass on
    // large buffers.
    if (!adopted_ || symbolTypes_.capacity() > kSpareSymbols) return;
    detail::SpareStorage<Storage>::keep([this](Storage& set) { swapStorage(set); }, [this] { reset(); });
}

// A new or reset solver holds nothing until its first variable or
// constraint, so that engines made for a view before it joins a tree cost
// no allocation.
ConstraintSolver::ConstraintSolver() = default;

ConstraintSolver::~ConstraintSolver() { releaseStorage(); }

// Empties the system but keeps the storage and `adopted_`, so the next start does not adopt again.
// The scratch buffers that are not cleared here are refilled before each use, apart from
// `gathered_`, which createRow leaves all zero.
void ConstraintSolver::reset() {
    symbolTypes_.clear();
    std::vector<Row*>* kept = keptRows();
    for (RowPtr& row : rows_)
        if (row) RowRecycler::recycle(row.release(), kept);
    rows_.clear();
    columns_.clear();
    variableSymbols_.clear();
    values_.clear();
    constraints_.clear();
    liveConstraints_ = 0;
    objective_.clear();
    negatives_.clear();
    artificial_.reset();
    infeasible_.clear();
    defining_.clear();
    uses_.clear();
    definitions_.clear();
    expansions_.clear();
    coefficients_.clear();
    seen_.clear();
}

// Symbol 0 and constraint handle 0 stand for none; the objective starts
// empty.
void ConstraintSolver::start() {
    // Symbol 0 exists exactly when the solver has started, which makes repeated calls harmless.
    // The arrays indexed by symbol each get an entry for it, so that real symbols start at 1 and
    // their indices agree.
    if (!symbolTypes_.empty()) return;
    if (!adopted_) adoptStorage();
    symbolTypes_.push_back(SymbolType::Invalid);
    rows_.emplace_back();
    columns_.add().clear();
    objective_.push_back(0);
    constraints_.push_back(ConstraintRecord{});
}

// The variable gets no symbol yet. One that is only ever given by a definition never needs one.
// Unlike symbols, variables count from 0.
ConstraintSolver::Variable ConstraintSolver::newVariable() {
    if (!adopted_) adoptStorage();
    variableSymbols_.push_back(0);
    values_.push_back(0);
    defining_.push_back(0);
    uses_.push_back(0);
    return static_cast<Variable>(variableSymbols_.size() - 1);
}

// Types, rows, columns and objective are indexed by symbol and must grow together. References into
// these arrays may be invalid after the call, though the rows themselves stay where they are.
ConstraintSolver::Symbol ConstraintSolver::newSymbol(SymbolType type) {
    symbolTypes_.push_back(type);
    rows_.emplace_back();
    columns_.add().clear();
    objective_.push_back(0);
    return static_cast<Symbol>(symbolTypes_.size() - 1);
}

ConstraintSolver::Symbol ConstraintSolver::symbolForVariable(Variable v) {
    Symbol& s = variableSymbols_[v];
    if (!s) s = newSymbol(SymbolType::External);
    return s;
}

// Enters the row in the column of each symbol it holds. Callers substitute the symbol in the other
// rows first, so that this row is not visited by its own substitution.
void ConstraintSolver::setRow(Symbol s, RowPtr row) {
    for (const auto& c : row->cells) columns_[c.first].push_back(s);
    rows_[s] = std::move(row);
}

// The inverse of setRow: the row leaves all its columns before the caller changes its cells, since
// afterwards the cells would no longer tell which columns list it.
ConstraintSolver::RowPtr ConstraintSolver::takeRow(Symbol s) {
    RowPtr row = std::move(rows_[s]);
    if (row)
        for (const auto& c : row->cells) dropFromColumn(c.first, s);
    return row;
}

void ConstraintSolver::dropFromColumn(Symbol column, Symbol row) {
    auto& rows = columns_[column];
    auto it = std::find(rows.begin(), rows.end(), row);
    // Fills the gap with the last entry, which avoids shifting but loses the order; whoever needs
    // an order has to sort.
    if (it == rows.end()) return;
    *it = rows.back();
    rows.pop_back();
}

// Gives a sorted copy, so that ties between rows are settled by symbol and not by the history of
// the column. The buffer is shared, so the result holds only until the next call.
const std::vector<ConstraintSolver::Symbol>& ConstraintSolver::rowsHolding(Symbol s) const {
    columnRows_.assign(columns_[s].begin(), columns_[s].end());
    std::sort(columnRows_.begin(), columnRows_.end());
    return columnRows_;
}

// The objective is kept dense: each change of a coefficient is the same
// arithmetic as a sparse row's (a cell that comes near zero is dropped),
// and the symbols whose coefficient turned negative wait in a heap.
void ConstraintSolver::addToObjective(Symbol s, double coefficient) {
    double& v = objective_[s];
    if (v != 0.0) {
        v += coefficient;
        if (nearZero(v)) v = 0.0;
    } else if (!nearZero(coefficient)) {
        v = coefficient;
    }
    // Noted whenever the coefficient ends up negative, even if the symbol is queued already;
    // objectiveEnteringSymbol sorts out repeats and stale entries.
    if (v < 0.0) noteNegative(s);
}

// The row's constant is left out, because only the coefficients of the objective steer the pivots
// and its value is not kept.
void ConstraintSolver::addRowToObjective(const Row& row, double coefficient) {
    for (const auto& c : row.cells) {
        double& v = objective_[c.first];
        v += c.second * coefficient;
        if (nearZero(v)) v = 0.0;
        if (v < 0.0) noteNegative(c.first);
    }
}

void ConstraintSolver::noteNegative(Symbol s) {
    negatives_.push_back(s);
    // With std::greater the smallest symbol is at the front.
    std::push_heap(negatives_.begin(), negatives_.end(), std::greater<>());
}

bool ConstraintSolver::hasConstraint(ConstraintId id) const {
    return id < constraints_.size() && constraints_[id].live;
}

double ConstraintSolver::constantOf(ConstraintId id) const {
    return hasConstraint(id) ? constraints_[id].constant : 0.0;
}

// Builds 0 = constant + terms + markers and fills in `tag`. An inequality compares the sum with 0,
// so x <= 100 arrives as x with constant -100. New symbols for weighted constraints go into the
// objective at once.
ConstraintSolver::RowPtr ConstraintSolver::createRow(const std::vector<Term>& terms, double constant, Relation relation,
                                                     double strength, Tag& tag) {
    auto row = makeRow(constant);
    if (terms.size() <= kShortRowTerms) {
        // Leaves room for the one or two marker cells added below.
        row->cells.reserve(terms.size() + 2);
        for (const Term& t : terms) {
            if (nearZero(t.coefficient) || t.variable >= variableSymbols_.size()) continue;
            Symbol s = symbolForVariable(t.variable);
            // A row may only hold symbols that are not basic, so a basic variable is replaced by
            // its row.
            if (const Row* basic = rowFor(s))
                row->insert(*basic, t.coefficient, merged_);
            else
                row->insert(s, t.coefficient);
        }
    } else {
        // Many terms: the same sums, symbol by symbol and in the same order,
        // gathered by symbol and sorted once (merging each term's row into
        // the growing row would cost its length every time).
        gathered_.resize(symbolTypes_.size() + terms.size(), 0.0);
        touchedSymbols_.clear();
        auto gather = [&](Symbol s, double c) {
            if (gathered_.size() <= s) gathered_.resize(s + 1, 0.0);
            double& v = gathered_[s];
            // A symbol that cancelled to zero and then came back is listed twice, hence the
            // std::unique below.
            if (v == 0.0) touchedSymbols_.push_back(s);
            v += c;
            if (nearZero(v)) v = 0.0;
        };
        for (const Term& t : terms) {
            if (nearZero(t.coefficient) || t.variable >= variableSymbols_.size()) continue;
            Symbol s = symbolForVariable(t.variable);
            if (const Row* basic = rowFor(s)) {
                row->constant += basic->constant * t.coefficient;
                for (const auto& c : basic->cells) gather(c.first, c.second * t.coefficient);
            } else {
                gather(s, t.coefficient);
            }
        }
        std::sort(touchedSymbols_.begin(), touchedSymbols_.end());
        touchedSymbols_.erase(std::unique(touchedSymbols_.begin(), touchedSymbols_.end()), touchedSymbols_.end());
        row->cells.reserve(touchedSymbols_.size() + 2);
        for (Symbol s : touchedSymbols_) {
            if (gathered_[s] != 0.0) {
                row->cells.emplace_back(s, gathered_[s]);
                row->mask |= Row::bit(s);
            }
            // Leaves the buffer all zero again, which the next call relies on.
            gathered_[s] = 0.0;
        }
    }
    bool required = strength >= kRequired;
    if (relation == Relation::Equal) {
        if (required) {
            // The pivot choosers pass over dummies, so this symbol is not raised above zero and
            // the equality holds exactly. It remains in the rows as the trace by which the
            // constraint can later be found and removed.
            tag.marker = newSymbol(SymbolType::Dummy);
            tag.markerCoefficient = 1.0;
            row->insert(tag.marker, 1.0);
        } else {
            // The marker takes up what the sum has above zero and `other` what it lacks, each at
            // the price of the strength. For x = 100 with x at 120, the marker is 20 and `other`
            // 0.
            tag.marker = newSymbol(SymbolType::Error);
            tag.other = newSymbol(SymbolType::Error);
            tag.markerCoefficient = -1.0;
            tag.otherCoefficient = 1.0;
            row->insert(tag.marker, -1.0);
            row->insert(tag.other, 1.0);
            addToObjective(tag.marker, strength);
            addToObjective(tag.other, strength);
        }
    } else {
        // The slack is never negative, so the sum plus slack being 0 keeps the sum at or below 0,
        // and the sum minus slack keeps it at or above 0.
        double coefficient = relation == Relation::LessOrEqual ? 1.0 : -1.0;
        tag.marker = newSymbol(SymbolType::Slack);
        tag.markerCoefficient = coefficient;
        row->insert(tag.marker, coefficient);
        if (!required) {
            tag.other = newSymbol(SymbolType::Error);
            // The error symbol works against the slack and pays for a violation: for a weak x <=
            // 100 with x at 130 it is 30 and the slack 0.
            tag.otherCoefficient = -coefficient;
            row->insert(tag.other, -coefficient);
            addToObjective(tag.other, strength);
        }
    }
    // A non-negative constant lets a symbol with a negative coefficient become basic at a feasible
    // value. The tag keeps the coefficients from before the reversal, the form that shiftConstant
    // computes with.
    if (row->constant < 0.0) row->reverseSign();
    return row;
}

// Looks for a symbol that can become basic without a phase of its own. A variable may take any
// value, so any external symbol will do; a slack or error symbol must come out non-negative, which
// needs a negative coefficient here. 0 means that there is none.
ConstraintSolver::Symbol ConstraintSolver::chooseSubject(const Row& row, const Tag& tag) const {
    for (const auto& c : row.cells)
        if (typeOf(c.first) == SymbolType::External) return c.first;
    auto pivotable = [&](Symbol s) {
        return s && (typeOf(s) == SymbolType::Slack || typeOf(s) == SymbolType::Error) && row.coefficientFor(s) < 0.0;
    };
    if (pivotable(tag.marker)) return tag.marker;
    if (pivotable(tag.other)) return tag.other;
    return 0;
}

bool ConstraintSolver::allDummies(const Row& row) const {
    return std::all_of(row.cells.begin(), row.cells.end(),
                       [&](const Row::Cell& c) { return typeOf(c.first) == SymbolType::Dummy; });
}

ConstraintSolver::ConstraintId ConstraintSolver::addConstraint(const std::vector<Term>& terms, double constant,
                                                               Relation relation, double strength, Status* status) {
    if (status) *status = Status::Ok;
    // Written as a negation so that a NaN strength is refused too.
    if (!(strength > 0) || !std::isfinite(constant)) {
        if (status) *status = Status::Unknown;
        return kNoConstraint;
    }
    start();
    if (relation == Relation::Equal && strength >= kRequired)
        if (ConstraintId id = define(terms, constant)) return id;
    ConstraintRecord record;
    record.strength = strength;
    record.constant = constant;
    record.relation = relation;
    // Defined variables have no row in the tableau, so a constraint that names one must first have
    // it written out.
    bool namesDefined = std::any_of(terms.begin(), terms.end(), [&](const Term& t) {
        return t.variable < defining_.size() && defining_[t.variable] != 0;
    });
    bool installed;
    if (namesDefined) {
        double added = expand(terms);
        installed = install(record, expanded_, constant + added);
    } else {
        installed = install(record, terms, constant);
    }
    if (!installed) {
        if (status) *status = Status::Unsatisfiable;
        return kNoConstraint;
    }
    record.live = true;
    // The handle is the record's position, so the record must be pushed before another constraint
    // is added.
    auto id = static_cast<ConstraintId>(constraints_.size());
    if (namesDefined) {
        Expansion& expansion = expansions_.add();
        expansion.terms.assign(terms.begin(), terms.end());
        expansion.used.assign(used_.begin(), used_.end());
        // The link is kept both ways: the definition lists its users with their coefficients, to
        // pass a changed constant on, and the expansion lists what it used, to undo that. The
        // stored index is one-based, with 0 for none.
        for (const auto& [index, coefficient] : used_) definitions_[index].users.emplace_back(id, coefficient);
        record.expansion = static_cast<std::uint32_t>(expansions_.size());
    }
    constraints_.push_back(record);
    ++liveConstraints_;
    return id;
}

// A required equality naming a fresh variable becomes its definition (the
// first such variable in the order written); 0 when there is none.
ConstraintSolver::ConstraintId ConstraintSolver::define(const std::vector<Term>& terms, double constant) {
    Variable chosen = 0;
    double coefficient = 0;
    bool found = false;
    for (const Term& t : terms) {
        if (nearZero(t.coefficient) || !fresh(t.variable)) continue;
        // The same variable may be written several times. 2x - x counts as 1, while x - x cancels
        // and defines nothing.
        double total = 0;
        for (const Term& u : terms)
            if (u.variable == t.variable) total += u.coefficient;
        if (nearZero(total)) continue;
        chosen = t.variable;
        coefficient = total;
        found = true;
        break;
    }
    if (!found) return kNoConstraint;
    Definition& d = definitions_.add();
    d.variable = chosen;
    // Solves the equality for the chosen variable. For 2w - a - 10 = 0 the scale is -0.5, which
    // gives w = 5 + 0.5a.
    d.scale = -1.0 / coefficient;
    d.constant = constant * d.scale;
    d.live = true;
    d.terms.clear();
    d.users.clear();
    for (const Term& t : terms) {
        if (t.variable == chosen || nearZero(t.coefficient) || t.variable >= variableSymbols_.size()) continue;
        d.terms.push_back({t.variable, t.coefficient * d.scale});
        // Counts the live definitions that name the variable; removeConstraint takes the count
        // back.
        ++uses_[t.variable];
    }
    auto id = static_cast<ConstraintId>(constraints_.size());
    d.id = id;
    defining_[chosen] = static_cast<std::uint32_t>(definitions_.size());
    ConstraintRecord record;
    record.strength = kRequired;
    record.constant = constant;
    record.live = true;
    // Marks the record as a definition. It gets no tag, so removal and setConstant must look at
    // this field before they touch the tableau.
    record.definition = static_cast<std::uint32_t>(definitions_.size());
    constraints_.push_back(record);
    ++liveConstraints_;
    return id;
}

// A definition names only plain variables and variables defined before it,
// so writing out the latest definition first reaches each one once, with
// its whole coefficient.
double ConstraintSolver::expand(const std::vector<Term>& terms) {
    // Both arrays are all zero between calls; the last loop restores only the variables that were
    // touched.
    if (coefficients_.size() < variableSymbols_.size()) {
        coefficients_.resize(variableSymbols_.size(), 0.0);
        seen_.resize(variableSymbols_.size(), 0);
    }
    touched_.clear();
    pending_.clear();
    expanded_.clear();
    used_.clear();
    auto addTerm = [&](Variable v, double c) {
        if (!seen_[v]) {
            seen_[v] = 1;
            touched_.push_back(v);
            if (defining_[v]) {
                // A max-heap of definition indices, so the latest definition comes out first. Each
                // is pushed once, when its variable is first seen.
                pending_.push_back(defining_[v] - 1);
                std::push_heap(pending_.begin(), pending_.end());
            }
        }
        coefficients_[v] += c;
    };
    for (const Term& t : terms)
        if (!nearZero(t.coefficient) && t.variable < variableSymbols_.size()) addTerm(t.variable, t.coefficient);
    double constant = 0;
    // With w = 5 + 0.5a and then z = 2 + w, writing out 2z first takes z, adding 4 and 2w, and
    // then w, adding 10 and 1a. The result is a with constant 14.
    while (!pending_.empty()) {
        std::pop_heap(pending_.begin(), pending_.end());
        std::uint32_t index = pending_.back();
        pending_.pop_back();
        const Definition& d = definitions_[index];
        double c = coefficients_[d.variable];
        // The variable cancelled out, so the constraint does not depend on this definition and is
        // not listed as its user.
        if (nearZero(c)) continue;
        used_.emplace_back(index, c);
        constant += c * d.constant;
        for (const Term& t : d.terms) addTerm(t.variable, c * t.coefficient);
    }
    for (Variable v : touched_) {
        if (!defining_[v] && !nearZero(coefficients_[v])) expanded_.push_back({v, coefficients_[v]});
        coefficients_[v] = 0;
        seen_[v] = 0;
    }
    return constant;
}

// Puts one constraint, with defined variables already written out, into the tableau and optimises.
// False means that it contradicts the required constraints; the record's tag is then left as it
// was.
bool ConstraintSolver::install(ConstraintRecord& record, const std::vector<Term>& terms, double constant) {
    // Symbols made for a refused constraint stay unused; the objective is
    // only touched for weighted constraints, which are never refused.
    Tag tag;
    auto row = createRow(terms, constant, record.relation, record.strength, tag);
    Symbol subject = chooseSubject(*row, tag);
    if (!subject && allDummies(*row)) {
        // Only dummies are left, so the variables are already fixed by required equalities. A
        // remaining constant is a contradiction; otherwise the constraint is redundant and its
        // marker becomes basic at zero.
        if (!nearZero(row->constant)) return false;
        subject = tag.marker;
    }
    if (!subject) {
        if (!addWithArtificialVariable(std::move(row))) return false;
    } else {
        // Solve, replace the symbol in the other rows and the objective, then store: the order of
        // every pivot here.
        row->solveFor(subject);
        substitute(subject, *row);
        setRow(subject, std::move(row));
    }
    record.tag = tag;
    optimize(nullptr);
    return true;
}

bool ConstraintSolver::addWithArtificialVariable(RowPtr row) {
    // Typed as a slack so that leavingRow treats it as a symbol that must stay non-negative.
    Symbol art = newSymbol(SymbolType::Slack);
    // A copy of the row serves as a temporary objective: minimising it drives the artificial
    // symbol towards zero. While `artificial_` is set, substitute keeps it in step with the
    // pivots.
    artificial_ = makeRow(0);
    *artificial_ = *row;
    setRow(art, std::move(row));
    optimize(artificial_.get());
    // The smallest value the artificial symbol can reach. Anything but zero means that no solution
    // meets the required constraints.
    bool success = nearZero(artificial_->constant);
    artificial_.reset();
    if (rowFor(art)) {
        auto artRow = takeRow(art);
        // Refused: the tableau without the artificial row is the system as
        // it was before (only pivoted), so the row is simply dropped.
        if (!success || artRow->cells.empty()) return success;
        // The artificial symbol is zero but still basic, so it is pivoted out before its remaining
        // cells are deleted.
        Symbol entering = anyPivotableSymbol(*artRow);
        if (!entering) return false;
        artRow->solveFor(art, entering);
        substitute(entering, *artRow);
        setRow(entering, std::move(artRow));
    }
    // The symbol stands at zero outside the basis, so deleting its cells changes no row's value
    // and keeps it from ever entering again.
    for (Symbol s : columns_[art]) rows_[s]->remove(art);
    columns_[art].clear();
    objective_[art] = 0.0;
    return success;
}

ConstraintSolver::Status ConstraintSolver::removeConstraint(ConstraintId id) {
    if (!hasConstraint(id)) return Status::Unknown;
    ConstraintRecord& record = constraints_[id];
    record.live = false;
    --liveConstraints_;
    if (record.definition) {
        std::uint32_t index = record.definition - 1;
        Definition& d = definitions_[index];
        d.live = false;
        defining_[d.variable] = 0;
        for (const Term& t : d.terms) --uses_[t.variable];
        // The variable is free from now on: constraints that wrote it out
        // are put in again naming it.
        auto users = std::move(d.users);
        d.terms.clear();
        for (const auto& user : users)
            if (hasConstraint(user.first)) reinstall(user.first);
        return Status::Ok;
    }
    uninstall(record);
    forgetUses(id, record);
    optimize(nullptr);
    return Status::Ok;
}

void ConstraintSolver::uninstall(ConstraintRecord& record) {
    const Tag tag = record.tag;
    // The weights have to leave the objective while the tableau still tells what the error symbols
    // stand for.
    if (typeOf(tag.marker) == SymbolType::Error) removeMarkerEffects(tag.marker, record.strength);
    if (tag.other && typeOf(tag.other) == SymbolType::Error) removeMarkerEffects(tag.other, record.strength);
    if (rowFor(tag.marker)) {
        takeRow(tag.marker);
    } else if (Symbol leaving = markerLeavingRow(tag.marker)) {
        // The marker is brought into the basis and its row is then dropped instead of stored,
        // which takes the constraint out of the system.
        auto row = takeRow(leaving);
        row->solveFor(leaving, tag.marker);
        substitute(tag.marker, *row);
    }
}

// The definitions a constraint wrote out no longer count it as a user.
void ConstraintSolver::forgetUses(ConstraintId id, ConstraintRecord& record) {
    if (!record.expansion) return;
    for (const auto& used : expansions_[record.expansion - 1].used) {
        auto& users = definitions_[used.first].users;
        auto it = std::find_if(users.begin(), users.end(), [&](const auto& u) { return u.first == id; });
        if (it != users.end()) users.erase(it);
    }
}

void ConstraintSolver::reinstall(ConstraintId id) {
    ConstraintRecord& record = constraints_[id];
    uninstall(record);
    forgetUses(id, record);
    optimize(nullptr);
    Expansion& expansion = expansions_[record.expansion - 1];
    // Expanded anew from the terms as first written, so the freed variable now appears under its
    // own name and other definitions with their present constants.
    double added = expand(expansion.terms);
    if (!install(record, expanded_, record.constant + added)) {
        // Freeing a variable only loosens the system; should the tableau
        // still refuse the constraint, it is left out.
        record.live = false;
        --liveConstraints_;
        expansion.used.clear();
        return;
    }
    // Records the new set of definitions; it can differ from the old one, because the freed
    // definition may itself have named others.
    expansion.used = used_;
    for (const auto& [index, coefficient] : used_) definitions_[index].users.emplace_back(id, coefficient);
}

void ConstraintSolver::removeMarkerEffects(Symbol marker, double strength) {
    // A basic error symbol is no longer in the objective under its own name but through its row,
    // so the weight has to be taken off along that row.
    if (const Row* row = rowFor(marker))
        addRowToObjective(*row, -strength);
    else
        addToObjective(marker, -strength);
}

ConstraintSolver::Status ConstraintSolver::setConstant(ConstraintId id, double constant) {
    if (!hasConstraint(id) || !std::isfinite(constant)) return Status::Unknown;
    ConstraintRecord& record = constraints_[id];
    double change = constant - record.constant;
    if (change == 0.0) return Status::Ok;
    record.constant = constant;
    if (record.definition) {
        // The definition moves, and with it every constraint that wrote it
        // out, by its coefficient there.
        Definition& d = definitions_[record.definition - 1];
        // If 2w - a - 10 = 0 changes its constant to -30, the definition's constant goes from 5 to
        // 15. A user holding w with coefficient 2 then shifts by 20.
        double previous = d.constant;
        d.constant = constant * d.scale;
        double shift = d.constant - previous;
        for (const auto& [user, coefficient] : d.users) {
            if (shiftConstant(constraints_[user], coefficient * shift) == Status::NeedsRebuild) {
                infeasible_.clear();
                // Rows already shifted are not put back, so after NeedsRebuild the system has to
                // be built again before it is used.
                return Status::NeedsRebuild;
            }
        }
    } else if (shiftConstant(record, change) == Status::NeedsRebuild) {
        infeasible_.clear();
        return Status::NeedsRebuild;
    }
    // New constants leave the objective's coefficients alone, so the tableau is still optimal and
    // only rows that went negative need repair.
    return dualOptimize() ? Status::Ok : Status::NeedsRebuild;
}

ConstraintSolver::Status ConstraintSolver::shiftConstant(const ConstraintRecord& record, double change) {
    if (change == 0.0) return Status::Ok;
    const Tag& tag = record.tag;
    // Writing the changed constraint with marker' = marker + change / k
    // (k the marker's coefficient) gives back the old equation, so the
    // tableau holds with marker' in place of marker.
    // A required equality that was redundant when added keeps its dummy
    // marker basic (or nowhere at all): the tableau has no room to move it.
    double delta = change / tag.markerCoefficient;
    if (Row* row = rowFor(tag.marker)) {
        if (typeOf(tag.marker) == SymbolType::Dummy) return Status::NeedsRebuild;
        // For x <= 100 tightened to 80, the change is 20 and the marker's coefficient 1. A basic
        // slack of 30 falls to 10.
        if (row->add(-delta) < 0.0) infeasible_.push_back(tag.marker);
    } else if (Row* other = tag.other ? rowFor(tag.other) : nullptr) {
        // Either symbol can absorb the change, and a basic one means that a single row moves.
        if (other->add(-change / tag.otherCoefficient) < 0.0) infeasible_.push_back(tag.other);
    } else {
        bool seen = false;
        for (Symbol s : rowsHolding(tag.marker)) {
            Row& r = *rows_[s];
            double c = r.coefficientFor(tag.marker);
            if (c == 0.0) continue;
            seen = true;
            // With x = 100 - slack and the same change of 20, the cell is -1 and x drops to 80.
            // Variables may be negative, so only rows of other symbols are queued.
            if (r.add(c * delta) < 0.0 && typeOf(s) != SymbolType::External) infeasible_.push_back(s);
        }
        if (!seen) return Status::NeedsRebuild;
    }
    return Status::Ok;
}

// Optimises the objective, or the artificial row while one is added.
void ConstraintSolver::optimize(Row* artificial) {
    // A degenerate tableau can make the simplex cycle; the bound is far
    // above what any real system needs and keeps a fault from hanging.
    std::size_t guard = 0, limit = 64 * (symbolTypes_.size() + 16);
    while (guard++ < limit) {
        Symbol entering = artificial ? enteringSymbol(*artificial) : objectiveEnteringSymbol();
        if (!entering) return;
        Symbol leaving = leavingRow(entering);
        if (!leaving) return;  // unbounded: cannot happen for the rows we make
        // One pivot. The row leaves its columns before it is solved for the entering symbol and is
        // stored under that symbol at the end.
        auto row = takeRow(leaving);
        row->solveFor(leaving, entering);
        substitute(entering, *row);
        setRow(entering, std::move(row));
    }
}

bool ConstraintSolver::dualOptimize() {
    std::size_t guard = 0, limit = 64 * (symbolTypes_.size() + 16);
    while (!infeasible_.empty()) {
        if (guard++ > limit) {
            infeasible_.clear();
            return false;
        }
        Symbol leaving = infeasible_.back();
        infeasible_.pop_back();
        Row* row = rowFor(leaving);
        // An entry may be queued twice or have been repaired by an earlier pivot, so each is
        // judged by its row as it stands now.
        if (!row || nearZero(row->constant) || row->constant >= 0.0) continue;
        Symbol entering = dualEnteringSymbol(*row);
        // Nothing in the row can raise its constant to zero, so pivoting cannot repair it.
        if (!entering) {
            infeasible_.clear();
            return false;
        }
        auto owned = takeRow(leaving);
        owned->solveFor(leaving, entering);
        substitute(entering, *owned);
        setRow(entering, std::move(owned));
    }
    return true;
}

// Replaces a symbol that is becoming basic by its row wherever it occurs: in the rows, the
// objective and the artificial objective. `row` must already be solved for the symbol and not be
// stored yet.
void ConstraintSolver::substitute(Symbol symbol, const Row& row) {
    // Only the rows holding the symbol change, taken in symbol order (rows
    // already infeasible were queued when they became so).
    if (!columns_[symbol].empty()) {
        // The list is moved out because the loop below edits `columns_`. The column ends up empty,
        // as no row holds a basic symbol.
        substituted_.swap(columns_[symbol]);
        columns_[symbol].clear();
        std::sort(substituted_.begin(), substituted_.end());
        for (Symbol s : substituted_) {
            Row& r = *rows_[s];
            changes_.first.clear();
            changes_.second.clear();
            r.substitute(symbol, row, merged_, &changes_);
            for (Symbol joined : changes_.first) columns_[joined].push_back(s);
            // The replaced symbol is passed over, since its column was emptied above.
            for (Symbol left : changes_.second)
                if (left != symbol) dropFromColumn(left, s);
            if (typeOf(s) != SymbolType::External && r.constant < 0.0) infeasible_.push_back(s);
        }
    }
    if (double c = objective_[symbol]; c != 0.0) {
        // Cleared first; the row then brings in the same amount expressed through the other
        // symbols.
        objective_[symbol] = 0.0;
        addRowToObjective(row, c);
    }
    if (artificial_) artificial_->substitute(symbol, row, merged_);
}

// The objective's first symbol (in symbol order) with a negative
// coefficient, dummies left out.
ConstraintSolver::Symbol ConstraintSolver::objectiveEnteringSymbol() {
    while (!negatives_.empty()) {
        Symbol s = negatives_.front();
        if (objective_[s] < 0.0 && typeOf(s) != SymbolType::Dummy) return s;
        // Entries whose coefficient has risen again are dropped here. Should it turn negative
        // later, noteNegative queues the symbol once more.
        std::pop_heap(negatives_.begin(), negatives_.end(), std::greater<>());
        negatives_.pop_back();
    }
    return 0;
}

ConstraintSolver::Symbol ConstraintSolver::enteringSymbol(const Row& objective) const {
    // Cells are sorted, so this also finds the lowest symbol, as objectiveEnteringSymbol does.
    for (const auto& c : objective.cells)
        if (typeOf(c.first) != SymbolType::Dummy && c.second < 0.0) return c.first;
    return 0;
}

// Picks the smallest ratio of objective to row coefficient, which keeps the objective's
// coefficients from turning negative. For -10 + 2a + 4b with objective 6a + 4b the ratios are 3
// and 1, so b enters and a keeps 4; letting a enter would leave b at -8.
ConstraintSolver::Symbol ConstraintSolver::dualEnteringSymbol(const Row& row) const {
    Symbol entering = 0;
    double ratio = std::numeric_limits<double>::max();
    for (const auto& c : row.cells) {
        if (c.second > 0.0 && typeOf(c.first) != SymbolType::Dummy) {
            double r = objective_[c.first] / c.second;
            if (r < ratio) {
                ratio = r;
                entering = c.first;
            }
        }
    }
    return entering;
}

ConstraintSolver::Symbol ConstraintSolver::anyPivotableSymbol(const Row& row) const {
    for (const auto& c : row.cells)
        if (typeOf(c.first) == SymbolType::Slack || typeOf(c.first) == SymbolType::Error) return c.first;
    return 0;
}

// Finds the row that first reaches zero as the entering symbol grows. With s = 30 - 2x and t = 10
// - x the limits are 15 and 10, so t leaves; choosing s would make t negative. Equal limits go to
// the lower symbol.
ConstraintSolver::Symbol ConstraintSolver::leavingRow(Symbol entering) const {
    double ratio = std::numeric_limits<double>::max();
    Symbol found = 0;
    for (Symbol s : rowsHolding(entering)) {
        if (typeOf(s) == SymbolType::External) continue;
        double c = rows_[s]->coefficientFor(entering);
        if (c < 0.0) {
            double r = -rows_[s]->constant / c;
            if (r < ratio) {
                ratio = r;
                found = s;
            }
        }
    }
    return found;
}

// Chooses the row to be given up with a removed constraint. Rows of restricted symbols come first,
// by smallest ratio, those with a negative coefficient before the rest. A variable's row is the
// last resort, because without its row the variable reads 0.
ConstraintSolver::Symbol ConstraintSolver::markerLeavingRow(Symbol marker) const {
    double r1 = std::numeric_limits<double>::max(), r2 = r1;
    Symbol first = 0, second = 0, third = 0;
    for (Symbol s : rowsHolding(marker)) {
        const Row& row = *rows_[s];
        double c = row.coefficientFor(marker);
        if (c == 0.0) continue;
        if (typeOf(s) == SymbolType::External) {
            third = s;
        } else if (c < 0.0) {
            double r = -row.constant / c;
            if (r < r1) {
                r1 = r;
                first = s;
            }
        } else {
            double r = row.constant / c;
            if (r < r2) {
                r2 = r;
                second = s;
            }
        }
    }
    return first ? first : second ? second : third;
}

void ConstraintSolver::updateVariables() {
    for (std::size_t v = 0; v < variableSymbols_.size(); ++v) {
        // A variable without a symbol, or whose symbol is not basic, is 0. Defined variables get 0
        // here as well, until the loop below overwrites it.
        const Row* row = variableSymbols_[v] ? rowFor(variableSymbols_[v]) : nullptr;
        values_[v] = row ? row->constant : 0.0;
    }
    // A definition names only variables defined before it.
    for (const Definition& d : definitions_) {
        if (!d.live) continue;
        double value = d.constant;
        // With w = 5 + 0.5a and a at 10, w becomes 10. The plain variables have to be set by then,
        // hence the two loops.
        for (const Term& t : d.terms) value += t.coefficient * values_[t.variable];
        values_[d.variable] = value;
    }
}

}  // namespace platform::ui
