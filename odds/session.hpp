// The odds of a session: runs played one after another, each starting at the
// balance the last one left, composed exactly from single-run distributions.
//
// Plain C++ over the engine's own types (no interpreter): the same function
// serves the Python module and any other front end. With threads = 1 it
// starts no thread (for a front end that has none).
//
// A session's rules: every run has the same settings and table (a fresh
// table each run, so its spin budget is per run); only the starting balance
// changes. Before each run the session ends, in this order of naming, when
// the balance is at or above the session goal, at or below the session
// stop-loss, or below the loss allowance (such a run would need a loss floor
// below 0, which the tools refuse); otherwise after `runs` runs.
//
// Reuse. A run's distribution depends on its start only through the amounts.
// Where every fixed amount (the smallest chip, the starting base unit, the
// goal, the loss allowance) and the start are whole numbers, every value the
// rules compute is a whole number below 2^52, each operation on doubles is
// exact, and every test the run makes compares two amounts that both move
// with the start (the balance against the peak, the floor or the goal line,
// all offset by the same start) or none of them (stakes, the table's
// maximum, the spin budget): the run from s is the run from r shifted by
// s - r, bit for bit, probabilities and bound included. Then one solve
// serves every start. Elsewhere (cent amounts, whose unrounded comparisons
// depend on the bits of the start) each distinct start is solved once.
#pragma once

#include "exact_live.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace velmora::odds {

// How a session ended; the numbers fix the order they are listed in.
enum class SessionEnd : int { RunsPlayed = 0, BelowAllowance, StopLoss, SessionGoal, Count };
const char *session_end_name(SessionEnd e);

// The shares the quantiles are given at, and their labels.
constexpr std::array<double, 5> kSessionShares = {0.05, 0.25, 0.5, 0.75, 0.95};
const char *session_share_label(std::size_t k);

struct SessionRules {
    std::int64_t runs = 1;  // -1: until a session stop (needs a session goal)
    bool has_stop_loss = false;
    double stop_loss = 0;  // ends once the balance is at or below it
    bool has_goal = false;
    double goal = 0;  // ends once the balance is at or above it
    // Each run's solve, as exact_live takes them.
    std::int64_t state_cap = 10000000;
    double tolerance = 1e-15;
    unsigned threads = 0;
    // false: solve every distinct start, even where one solve shifted is exact (for checking).
    bool reuse = true;
    // At most this many distinct starts solved; past it the answer is refused.
    std::int64_t start_cap = 2000;
};

// A quantile: the smallest balance whose cumulative probability reaches the
// share, at the share less and more the error bound (equal unless the
// cumulative probability there lies within the bound of the share).
struct SessionQuantile {
    double low = 0, high = 0;
};

struct SessionBalance {
    double balance = 0;
    double probability = 0;
    bool is_int = true;  // an int to the interpreter, else a float
};

struct SessionStep {
    std::int64_t run = 0;  // the balance after this many runs (a session that ended keeps its final balance)
    double p_ahead = 0;    // P(balance > the start)
    double p_playing = 0;  // P(the session is still going after this run)
    std::array<SessionQuantile, kSessionShares.size()> quantiles{};
    bool quantiles_int = true;
};

struct SessionAnswer {
    // Refused (nothing else filled in): one line on why.
    bool refused = false;
    std::string why;

    std::vector<SessionBalance> final_balances;  // by balance ascending, equal ones merged, none of probability 0
    std::array<double, static_cast<int>(SessionEnd::Count)> ended{};
    double p_above = 0, p_at = 0, p_below = 0;  // against the start
    double expected_final_balance = 0;
    double expected_change = 0;  // summed as (balance - start), not as a difference of the two means
    double expected_runs = 0;
    double expected_spins = 0;
    std::array<SessionQuantile, kSessionShares.size()> quantiles{};
    bool quantiles_int = true;
    std::vector<SessionStep> by_run;
    // No probability above, nor any sum of final balances' probabilities, is
    // further than this from its true value: each run's bound times the runs
    // it enters, the composition's rounding, and the mass a session still in
    // play had when the composition stopped (runs=None only).
    double error_bound = 0;
    double left_in_play = 0;        // that last mass (runs=None)
    std::int64_t runs_composed = 0;  // the runs composed
    std::int64_t starts_solved = 0;  // single-run solves made
    bool shifted = false;            // one solve reused, shifted to every start
    std::int64_t run_states = 0;     // the states of the largest single-run solve
    // The first run's own answer, as exact_live gives it (none when the
    // session ends before its first run).
    bool has_first_run = false;
    Distribution first_run;
};

// `setup` is the first run's (its starting balance the session's start).
SessionAnswer session(const RunSetup &setup, const SessionRules &s);

// Whether one solve shifted is exact for these rules from every whole start
// (see the top of this file); false for amounts that are not whole numbers.
bool shift_is_exact(const RunSetup &setup);

}  // namespace velmora::odds
