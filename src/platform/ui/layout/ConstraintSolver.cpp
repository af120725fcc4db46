#include "platform/ui/layout/ConstraintSolver.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace platform::ui {

namespace {
constexpr double kEpsilon = 1.0e-8;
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
    std::vector<Cell> cells;
    double constant = 0;
    std::uint64_t mask = 0;

    Row() = default;
    explicit Row(double c) : constant(c) {}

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
    void insert(const Row& other, double coefficient, std::vector<Cell>& merged,
                std::vector<Cell>::const_iterator skip) {
        constant += other.constant * coefficient;
        if (other.cells.empty()) {
            if (skip != cells.end()) cells.erase(skip);
            return;
        }
        if (merged.size() < cells.size() + other.cells.size()) merged.resize(cells.size() + other.cells.size());
        Cell* out = merged.data();
        std::uint64_t m = 0;
        auto a = cells.cbegin(), ae = cells.cend();
        auto b = other.cells.begin(), be = other.cells.end();
        while (a != ae || b != be) {
            if (a != ae && a == skip) {
                ++a;
            } else if (b == be || (a != ae && a->first < b->first)) {
                m |= bit(a->first);
                *out++ = *a++;
            } else if (a == ae || b->first < a->first) {
                double c = b->second * coefficient;
                if (!nearZero(c)) {
                    m |= bit(b->first);
                    *out++ = {b->first, c};
                }
                ++b;
            } else {
                double c = a->second + b->second * coefficient;
                if (!nearZero(c)) {
                    m |= bit(a->first);
                    *out++ = {a->first, c};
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
        auto it = find(s);
        double coefficient = -1.0 / it->second;
        cells.erase(it);
        constant *= coefficient;
        for (auto& c : cells) c.second *= coefficient;
    }
    // Solves "lhs = row" for `rhs`.
    void solveFor(Symbol lhs, Symbol rhs) {
        insert(lhs, -1.0);
        solveFor(rhs);
    }
    void substitute(Symbol s, const Row& row, std::vector<Cell>& merged) {
        if (!mayHold(s)) return;
        auto it = find(s);
        if (it == cells.end() || it->first != s) return;
        insert(row, it->second, merged, it);
    }
};

namespace {
constexpr std::size_t kKeptRows = 1024;
constexpr std::size_t kKeptRowCells = 256;  // larger rows are freed
thread_local bool tKeptRowsGone = false;
}  // namespace

std::vector<ConstraintSolver::Row*>* ConstraintSolver::keptRows() {
    struct Kept {
        std::vector<Row*> rows;
        ~Kept() {
            tKeptRowsGone = true;
            for (Row* row : rows) delete row;
        }
    };
    if (tKeptRowsGone) return nullptr;
    thread_local Kept kept;
    return &kept.rows;
}

ConstraintSolver::RowPtr ConstraintSolver::makeRow(double constant) {
    std::vector<Row*>* kept = keptRows();
    if (!kept || kept->empty()) return RowPtr(new Row(constant));
    Row* row = kept->back();
    kept->pop_back();
    row->constant = constant;
    return RowPtr(row);
}

void ConstraintSolver::RowRecycler::operator()(Row* row) const {
    std::vector<Row*>* kept = keptRows();
    if (kept && kept->size() < kKeptRows && row->cells.capacity() <= kKeptRowCells) {
        row->cells.clear();
        row->constant = 0;
        row->mask = 0;
        kept->push_back(row);
    } else {
        delete row;
    }
}

// A new or reset solver holds nothing until its first constraint, so that
// engines made for a view before it joins a tree cost no allocation.
ConstraintSolver::ConstraintSolver() = default;

ConstraintSolver::~ConstraintSolver() = default;

void ConstraintSolver::reset() {
    symbolTypes_.clear();
    rows_.clear();
    masks_.clear();
    basics_.clear();
    variableSymbols_.clear();
    values_.clear();
    constraints_.clear();
    liveConstraints_ = 0;
    objective_.reset();
    artificial_.reset();
    infeasible_.clear();
}

// Symbol 0 and constraint handle 0 stand for none; the objective starts
// empty.
void ConstraintSolver::start() {
    if (!symbolTypes_.empty()) return;
    symbolTypes_.push_back(SymbolType::Invalid);
    rows_.emplace_back();
    masks_.push_back(0);
    constraints_.push_back(ConstraintRecord{});
    objective_ = makeRow(0);
}

ConstraintSolver::Variable ConstraintSolver::newVariable() {
    variableSymbols_.push_back(0);
    values_.push_back(0);
    return static_cast<Variable>(variableSymbols_.size() - 1);
}

ConstraintSolver::Symbol ConstraintSolver::newSymbol(SymbolType type) {
    symbolTypes_.push_back(type);
    rows_.emplace_back();
    masks_.push_back(0);
    return static_cast<Symbol>(symbolTypes_.size() - 1);
}

ConstraintSolver::Symbol ConstraintSolver::symbolForVariable(Variable v) {
    Symbol& s = variableSymbols_[v];
    if (!s) s = newSymbol(SymbolType::External);
    return s;
}

void ConstraintSolver::setRow(Symbol s, RowPtr row) {
    masks_[s] = row->mask;
    rows_[s] = std::move(row);
    basics_.insert(std::lower_bound(basics_.begin(), basics_.end(), s), s);
}

ConstraintSolver::RowPtr ConstraintSolver::takeRow(Symbol s) {
    auto it = std::lower_bound(basics_.begin(), basics_.end(), s);
    if (it != basics_.end() && *it == s) basics_.erase(it);
    return std::move(rows_[s]);
}

bool ConstraintSolver::hasConstraint(ConstraintId id) const {
    return id < constraints_.size() && constraints_[id].live;
}

double ConstraintSolver::constantOf(ConstraintId id) const {
    return hasConstraint(id) ? constraints_[id].constant : 0.0;
}

ConstraintSolver::RowPtr ConstraintSolver::createRow(const std::vector<Term>& terms, double constant, Relation relation,
                                                     double strength, Tag& tag) {
    auto row = makeRow(constant);
    row->cells.reserve(terms.size() + 2);
    for (const Term& t : terms) {
        if (nearZero(t.coefficient) || t.variable >= variableSymbols_.size()) continue;
        Symbol s = symbolForVariable(t.variable);
        if (const Row* basic = rowFor(s))
            row->insert(*basic, t.coefficient, merged_);
        else
            row->insert(s, t.coefficient);
    }
    bool required = strength >= kRequired;
    if (relation == Relation::Equal) {
        if (required) {
            tag.marker = newSymbol(SymbolType::Dummy);
            tag.markerCoefficient = 1.0;
            row->insert(tag.marker, 1.0);
        } else {
            tag.marker = newSymbol(SymbolType::Error);
            tag.other = newSymbol(SymbolType::Error);
            tag.markerCoefficient = -1.0;
            tag.otherCoefficient = 1.0;
            row->insert(tag.marker, -1.0);
            row->insert(tag.other, 1.0);
            objective_->insert(tag.marker, strength);
            objective_->insert(tag.other, strength);
        }
    } else {
        double coefficient = relation == Relation::LessOrEqual ? 1.0 : -1.0;
        tag.marker = newSymbol(SymbolType::Slack);
        tag.markerCoefficient = coefficient;
        row->insert(tag.marker, coefficient);
        if (!required) {
            tag.other = newSymbol(SymbolType::Error);
            tag.otherCoefficient = -coefficient;
            row->insert(tag.other, -coefficient);
            objective_->insert(tag.other, strength);
        }
    }
    if (row->constant < 0.0) row->reverseSign();
    return row;
}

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
    if (!(strength > 0) || !std::isfinite(constant)) {
        if (status) *status = Status::Unknown;
        return kNoConstraint;
    }
    start();
    // Symbols made for a refused constraint stay unused; the objective is
    // only touched for weighted constraints, which are never refused.
    Tag tag;
    auto row = createRow(terms, constant, relation, strength, tag);
    Symbol subject = chooseSubject(*row, tag);
    if (!subject && allDummies(*row)) {
        if (!nearZero(row->constant)) {
            if (status) *status = Status::Unsatisfiable;
            return kNoConstraint;
        }
        subject = tag.marker;
    }
    if (!subject) {
        if (!addWithArtificialVariable(std::move(row))) {
            if (status) *status = Status::Unsatisfiable;
            return kNoConstraint;
        }
    } else {
        row->solveFor(subject);
        substitute(subject, *row);
        setRow(subject, std::move(row));
    }
    ConstraintRecord record;
    record.tag = tag;
    record.strength = strength;
    record.constant = constant;
    record.live = true;
    constraints_.push_back(record);
    ++liveConstraints_;
    optimize(*objective_);
    return static_cast<ConstraintId>(constraints_.size() - 1);
}

bool ConstraintSolver::addWithArtificialVariable(RowPtr row) {
    Symbol art = newSymbol(SymbolType::Slack);
    artificial_ = makeRow(0);
    *artificial_ = *row;
    setRow(art, std::move(row));
    optimize(*artificial_);
    bool success = nearZero(artificial_->constant);
    artificial_.reset();
    if (rowFor(art)) {
        auto artRow = takeRow(art);
        // Refused: the tableau without the artificial row is the system as
        // it was before (only pivoted), so the row is simply dropped.
        if (!success || artRow->cells.empty()) return success;
        Symbol entering = anyPivotableSymbol(*artRow);
        if (!entering) return false;
        artRow->solveFor(art, entering);
        substitute(entering, *artRow);
        setRow(entering, std::move(artRow));
    }
    for (Symbol s : basics_) rows_[s]->remove(art);
    objective_->remove(art);
    return success;
}

ConstraintSolver::Status ConstraintSolver::removeConstraint(ConstraintId id) {
    if (!hasConstraint(id)) return Status::Unknown;
    ConstraintRecord& record = constraints_[id];
    record.live = false;
    --liveConstraints_;
    const Tag tag = record.tag;
    if (typeOf(tag.marker) == SymbolType::Error) removeMarkerEffects(tag.marker, record.strength);
    if (tag.other && typeOf(tag.other) == SymbolType::Error) removeMarkerEffects(tag.other, record.strength);
    if (rowFor(tag.marker)) {
        takeRow(tag.marker);
    } else if (Symbol leaving = markerLeavingRow(tag.marker)) {
        auto row = takeRow(leaving);
        row->solveFor(leaving, tag.marker);
        substitute(tag.marker, *row);
    }
    optimize(*objective_);
    return Status::Ok;
}

void ConstraintSolver::removeMarkerEffects(Symbol marker, double strength) {
    if (const Row* row = rowFor(marker))
        objective_->insert(*row, -strength, merged_);
    else
        objective_->insert(marker, -strength);
}

ConstraintSolver::Status ConstraintSolver::setConstant(ConstraintId id, double constant) {
    if (!hasConstraint(id) || !std::isfinite(constant)) return Status::Unknown;
    ConstraintRecord& record = constraints_[id];
    double change = constant - record.constant;
    if (change == 0.0) return Status::Ok;
    record.constant = constant;
    const Tag& tag = record.tag;
    // Writing the changed constraint with marker' = marker + change / k
    // (k the marker's coefficient) gives back the old equation, so the
    // tableau holds with marker' in place of marker.
    // A required equality that was redundant when added keeps its dummy
    // marker basic (or nowhere at all): the tableau has no room to move it.
    double delta = change / tag.markerCoefficient;
    if (Row* row = rowFor(tag.marker)) {
        if (typeOf(tag.marker) == SymbolType::Dummy) return Status::NeedsRebuild;
        if (row->add(-delta) < 0.0) infeasible_.push_back(tag.marker);
    } else if (Row* other = tag.other ? rowFor(tag.other) : nullptr) {
        if (other->add(-change / tag.otherCoefficient) < 0.0) infeasible_.push_back(tag.other);
    } else {
        bool seen = false;
        const std::uint64_t bit = Row::bit(tag.marker);
        for (Symbol s : basics_) {
            if (!(masks_[s] & bit)) continue;
            Row& r = *rows_[s];
            double c = r.coefficientFor(tag.marker);
            if (c == 0.0) continue;
            seen = true;
            if (r.add(c * delta) < 0.0 && typeOf(s) != SymbolType::External) infeasible_.push_back(s);
        }
        if (!seen) return Status::NeedsRebuild;
    }
    return dualOptimize() ? Status::Ok : Status::NeedsRebuild;
}

void ConstraintSolver::optimize(Row& objective) {
    // A degenerate tableau can make the simplex cycle; the bound is far
    // above what any real system needs and keeps a fault from hanging.
    std::size_t guard = 0, limit = 64 * (symbolTypes_.size() + 16);
    while (guard++ < limit) {
        Symbol entering = enteringSymbol(objective);
        if (!entering) return;
        Symbol leaving = leavingRow(entering);
        if (!leaving) return;  // unbounded: cannot happen for the rows we make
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
        if (!row || nearZero(row->constant) || row->constant >= 0.0) continue;
        Symbol entering = dualEnteringSymbol(*row);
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

void ConstraintSolver::substitute(Symbol symbol, const Row& row) {
    // Rows without the symbol do not change (and were queued already if
    // they were infeasible).
    const std::uint64_t bit = Row::bit(symbol);
    for (Symbol s : basics_) {
        if (!(masks_[s] & bit)) continue;
        Row& r = *rows_[s];
        r.substitute(symbol, row, merged_);
        masks_[s] = r.mask;
        if (typeOf(s) != SymbolType::External && r.constant < 0.0) infeasible_.push_back(s);
    }
    objective_->substitute(symbol, row, merged_);
    if (artificial_) artificial_->substitute(symbol, row, merged_);
}

ConstraintSolver::Symbol ConstraintSolver::enteringSymbol(const Row& objective) const {
    for (const auto& c : objective.cells)
        if (typeOf(c.first) != SymbolType::Dummy && c.second < 0.0) return c.first;
    return 0;
}

ConstraintSolver::Symbol ConstraintSolver::dualEnteringSymbol(const Row& row) const {
    Symbol entering = 0;
    double ratio = std::numeric_limits<double>::max();
    for (const auto& c : row.cells) {
        if (c.second > 0.0 && typeOf(c.first) != SymbolType::Dummy) {
            double r = objective_->coefficientFor(c.first) / c.second;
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

ConstraintSolver::Symbol ConstraintSolver::leavingRow(Symbol entering) const {
    double ratio = std::numeric_limits<double>::max();
    Symbol found = 0;
    const std::uint64_t bit = Row::bit(entering);
    for (Symbol s : basics_) {
        if (!(masks_[s] & bit) || typeOf(s) == SymbolType::External) continue;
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

ConstraintSolver::Symbol ConstraintSolver::markerLeavingRow(Symbol marker) const {
    double r1 = std::numeric_limits<double>::max(), r2 = r1;
    Symbol first = 0, second = 0, third = 0;
    const std::uint64_t bit = Row::bit(marker);
    for (Symbol s : basics_) {
        if (!(masks_[s] & bit)) continue;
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
        const Row* row = variableSymbols_[v] ? rowFor(variableSymbols_[v]) : nullptr;
        values_[v] = row ? row->constant : 0.0;
    }
}

}  // namespace platform::ui
