// An incremental Cassowary solver for linear equalities and inequalities
// over real variables, each constraint required or weighted by a strength.
//
// The solver owns a simplex tableau: adding a constraint pivots it in,
// removing one pivots it out, and changing the constant of a constraint
// already in the tableau is applied in place (a dual simplex over the rows
// that mention it) without rebuilding anything. Required constraints are
// met exactly or refused; weighted ones are met as far as their weights
// allow, so the sum of weight × error is minimal.
//
// A required equality that names a variable no other constraint has named
// yet is kept aside as that variable's definition instead of entering the
// tableau: a constraint added later writes defined variables out through
// their definitions (each definition once, however often it is reached),
// and values of defined variables follow from the others. A chain of views
// each placed against the one before then costs time in proportion to its
// length, where the tableau would hold rows as long as the chain.
//
// Variables and constraints are small integer handles. Results are the same
// for the same sequence of calls (no pointer or hash order is involved).
// Not thread-safe; the layout engine uses one solver per view tree.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>
#include "CardServicesExport.h"

CARDSERVICES_API_BEGIN

namespace platform::ui {

class ConstraintSolver {
public:
    using Variable = std::uint32_t;
    using ConstraintId = std::uint32_t;
    static constexpr ConstraintId kNoConstraint = 0;

    // Strengths: weights above 0; kRequired and above mean "must hold".
    static constexpr double kRequired = 1000;

    enum class Relation : std::uint8_t { LessOrEqual, Equal, GreaterOrEqual };

    struct Term {
        Variable variable;
        double coefficient;
    };

    // Why an operation did not do what was asked.
    enum class Status : std::uint8_t {
        Ok,
        // A required constraint conflicts with the required ones in place;
        // the tableau is as it was before the call.
        Unsatisfiable,
        // A constant change left the required constraints in conflict; the
        // tableau is no longer usable and must be reset and rebuilt.
        NeedsRebuild,
        // The handle names nothing.
        Unknown,
    };

    ConstraintSolver();
    ~ConstraintSolver();
    ConstraintSolver(const ConstraintSolver&) = delete;
    ConstraintSolver& operator=(const ConstraintSolver&) = delete;

    Variable newVariable();

    // Adds  Σ terms + constant  (relation)  0  with the given strength.
    // Returns the constraint's handle, or kNoConstraint with *status set to
    // Unsatisfiable for a required constraint that cannot hold.
    ConstraintId addConstraint(const std::vector<Term>& terms, double constant, Relation relation, double strength,
                               Status* status = nullptr);
    Status removeConstraint(ConstraintId id);
    // Replaces the constant of a constraint in the tableau (the same
    // meaning as in addConstraint). Required constraints that can no
    // longer hold give NeedsRebuild.
    Status setConstant(ConstraintId id, double constant);
    bool hasConstraint(ConstraintId id) const;
    double constantOf(ConstraintId id) const;
    std::size_t constraintCount() const { return liveConstraints_; }

    // Copies the current solution into the variables' values.
    void updateVariables();
    double value(Variable v) const { return v < values_.size() ? values_[v] : 0.0; }

    // Forgets every constraint and variable.
    void reset();

private:
    // A vector whose elements stay made when it is cleared: the storage
    // they own serves the elements added after them. add() gives the
    // element as it was last left, for the caller to set.
    template <class T>
    class Slots {
    public:
        T& add() {
            if (size_ == items_.size()) items_.emplace_back();
            return items_[size_++];
        }
        T& operator[](std::size_t i) { return items_[i]; }
        const T& operator[](std::size_t i) const { return items_[i]; }
        std::size_t size() const { return size_; }
        void clear() { size_ = 0; }
        T* begin() { return items_.data(); }
        T* end() { return items_.data() + size_; }
        const T* begin() const { return items_.data(); }
        const T* end() const { return items_.data() + size_; }
        void swap(Slots& other) noexcept {
            items_.swap(other.items_);
            std::swap(size_, other.size_);
        }

    private:
        std::vector<T> items_;
        std::size_t size_ = 0;
    };
    struct Row;
    using Symbol = std::uint32_t;  // 0 is the invalid symbol
    // Symbols that join a row and symbols that leave it.
    using SymbolChanges = std::pair<std::vector<Symbol>, std::vector<Symbol>>;
    // Rows a solver lets go of are kept for the next rows made on the same
    // thread (with their cell storage), up to a bound.
    struct RowRecycler {
        void operator()(Row* row) const;
        // Into `kept` (this thread's kept rows, or null) or freed.
        static void recycle(Row* row, std::vector<Row*>* kept);
    };
    using RowPtr = std::unique_ptr<Row, RowRecycler>;
    static RowPtr makeRow(double constant);
    // This thread's kept rows; null once the thread is ending.
    static std::vector<Row*>* keptRows();
    enum class SymbolType : std::uint8_t { Invalid, External, Slack, Error, Dummy };
    struct Tag {
        Symbol marker = 0;
        Symbol other = 0;
        double markerCoefficient = 0;  // in the constraint as written (before any sign flip)
        double otherCoefficient = 0;
    };
    struct ConstraintRecord {
        Tag tag;
        double strength = 0;
        double constant = 0;
        bool live = false;
        Relation relation = Relation::Equal;
        std::uint32_t definition = 0;  // index + 1 in definitions_, or 0
        std::uint32_t expansion = 0;   // index + 1 in expansions_, or 0
    };
    // variable = Σ terms + constant.
    struct Definition {
        ConstraintId id = 0;
        Variable variable = 0;
        double scale = 0;  // −1 / the variable's coefficient in the constraint as written
        double constant = 0;
        bool live = false;
        std::vector<Term> terms;
        // Constraints in the tableau that wrote the variable out, with the
        // coefficient it had there.
        std::vector<std::pair<ConstraintId, double>> users;
    };
    // A tableau constraint that named defined variables, as it was written.
    struct Expansion {
        std::vector<Term> terms;
        std::vector<std::pair<std::uint32_t, double>> used;  // definitions_ index, coefficient
    };

    // Makes the tables' entries 0 and the objective (once).
    void start();
    bool fresh(Variable v) const {
        return v < variableSymbols_.size() && !variableSymbols_[v] && !defining_[v] && !uses_[v];
    }
    ConstraintId define(const std::vector<Term>& terms, double constant);
    // Writes `terms` out through the definitions into expanded_ and used_;
    // returns the constant the definitions add.
    double expand(const std::vector<Term>& terms);
    // Puts the constraint in the tableau (its record's tag is set); false
    // when a required one is refused.
    bool install(ConstraintRecord& record, const std::vector<Term>& terms, double constant);
    void uninstall(ConstraintRecord& record);
    void forgetUses(ConstraintId id, ConstraintRecord& record);
    void reinstall(ConstraintId id);
    Status shiftConstant(const ConstraintRecord& record, double change);
    Symbol newSymbol(SymbolType type);
    SymbolType typeOf(Symbol s) const { return symbolTypes_[s]; }
    Symbol symbolForVariable(Variable v);
    RowPtr createRow(const std::vector<Term>& terms, double constant, Relation relation, double strength, Tag& tag);
    Symbol chooseSubject(const Row& row, const Tag& tag) const;
    bool allDummies(const Row& row) const;
    bool addWithArtificialVariable(RowPtr row);
    void optimize(Row* artificial);
    Symbol objectiveEnteringSymbol();
    void addToObjective(Symbol s, double coefficient);
    void addRowToObjective(const Row& row, double coefficient);
    void noteNegative(Symbol s);
    void dropFromColumn(Symbol column, Symbol row);
    // The basic rows holding the symbol, in symbol order.
    const std::vector<Symbol>& rowsHolding(Symbol s) const;
    bool dualOptimize();
    void substitute(Symbol symbol, const Row& row);
    Symbol enteringSymbol(const Row& objective) const;
    Symbol dualEnteringSymbol(const Row& row) const;
    Symbol anyPivotableSymbol(const Row& row) const;
    Symbol leavingRow(Symbol entering) const;
    Symbol markerLeavingRow(Symbol marker) const;
    void removeMarkerEffects(Symbol marker, double strength);
    // Basic rows.
    Row* rowFor(Symbol s) const { return s < rows_.size() ? rows_[s].get() : nullptr; }
    void setRow(Symbol s, RowPtr row);
    RowPtr takeRow(Symbol s);

    // The tables and buffers below, emptied, go to the next solver made on
    // the same thread when a solver goes (kept with their capacity, up to a
    // bound): a layout that builds a new tree each time makes a new
    // engine, and its tableau then grows without allocating.
    struct Storage;
    void swapStorage(Storage& other) noexcept;
    // Takes a spare set on first use; gives this one back.
    void adoptStorage();
    void releaseStorage();
    bool adopted_ = false;

    std::vector<SymbolType> symbolTypes_;
    std::vector<RowPtr> rows_;             // by symbol; null when not basic
    Slots<std::vector<Symbol>> columns_;   // by symbol: the basic rows holding it, in any order
    std::vector<Symbol> variableSymbols_;  // by variable; 0 until first used
    std::vector<double> values_;
    std::vector<ConstraintRecord> constraints_;  // by handle; [0] unused
    std::size_t liveConstraints_ = 0;
    std::vector<double> objective_;  // by symbol: its coefficient in the objective
    std::vector<Symbol> negatives_;  // a min-heap: symbols whose coefficient went below 0 (checked when met)
    RowPtr artificial_;
    std::vector<Symbol> infeasible_;
    std::vector<std::pair<Symbol, double>> merged_;  // the buffer of row merges
    SymbolChanges changes_;                          // the buffer of a merge's changes
    std::vector<Symbol> substituted_;                // the rows a substitution visits
    mutable std::vector<Symbol> columnRows_;
    std::vector<double> gathered_;         // createRow's sums by symbol for long rows
    std::vector<Symbol> touchedSymbols_;   // rowsHolding()'s answer
    std::vector<std::uint32_t> defining_;  // by variable: definitions_ index + 1, or 0
    std::vector<std::uint32_t> uses_;      // by variable: live definitions naming it
    Slots<Definition> definitions_;
    Slots<Expansion> expansions_;
    // expand()'s buffers: coefficients and seen marks by variable, the
    // variables seen in order, the definitions still to write out (a heap).
    std::vector<double> coefficients_;
    std::vector<std::uint8_t> seen_;
    std::vector<Variable> touched_;
    std::vector<std::uint32_t> pending_;
    std::vector<Term> expanded_;
    std::vector<std::pair<std::uint32_t, double>> used_;
};

}  // namespace platform::ui

CARDSERVICES_API_END
