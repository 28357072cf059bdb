#include "live_run.hpp"

#include "bets.hpp"
#include "report.hpp"
#include "run_state.hpp"
#include "settings.hpp"
#include "texts.hpp"

namespace velmora::live {

namespace {

constexpr double kSpeechGap = 7.0;    // between the two spoken notices while the table is not ready
constexpr double kClosedPause = 0.2;  // after betting has closed, before asking whether it reopened
constexpr double kMinDivisor = 1e-9;

py::object host(const Namespace &ns, const char *operation) { return ns.get("Quintarra").attr(operation); }

void pause(const Namespace &ns, double seconds) { ns.get("time").attr("sleep")(seconds); }

py::object loss_floor(const RunState &run) { return run.initial_balance - run.max_loss; }
py::object goal_line(const RunState &run) { return run.initial_balance + run.goal; }

void reset_batch_counters(RunState &run) {
    run.batch_wins = int_obj(0);
    run.batch_losses = int_obj(0);
    run.batch_spins = int_obj(0);
}

// A new peak: everything falls back to the starting base unit.
void reset_to_peak(RunState &run) {
    run.last_peak = run.balance;
    run.current_batch_base = run.ORIGINAL_BASE;
    run.cumulative_net_loss = float_obj(0.0);
}

void start_up(const Namespace &ns, RunState &run, const StrategyArgs &args) {
    run.casino = args.casino;
    run.table = args.table;
    run.currency = args.currency;
    run.to_addr = args.to_addr;
    run.version = args.version;
    run.base_unit = args.base_unit;
    run.initial_balance = args.initial_balance;
    run.liveStats = args.liveStats;
    run.live_graph = py::none();
    run.placed_bet = py::bool_(false);

    settings::Triple chosen = settings::resolve(ns, args.number);
    run.batches = chosen.batches;
    run.divisor = chosen.divisor;
    run.ec_kind = chosen.ec_kind;

    run.MAX_INDEX = bets::make_max_index();
    run.min_chip = bets::smallest_chip(ns, run);

    run.start_time = ns.get("time").attr("time")();
    run.label = py::str(texts::kStrategyName);

    run.balance = round2(ns, run.initial_balance);
    run.last_peak = run.balance;
    run.max_loss = round2(ns, args.max_loss);
    run.goal = round2(ns, args.goal);

    run.spin = int_obj(1);

    // max() keeps base_unit when the two are equal.
    run.ORIGINAL_BASE = bets::chip_floor(ns, run, max2(run.base_unit, run.min_chip));
    if (le(run.ORIGINAL_BASE, int_obj(0))) {
        run.ORIGINAL_BASE = run.min_chip;
    }
    run.current_batch_base = run.ORIGINAL_BASE;
    reset_batch_counters(run);
    run.cumulative_net_loss = float_obj(0.0);
}

// While the table is not ready: mute once, speak twice once, then only ask.
void wait_for_table(const Namespace &ns, RunState &run) {
    run.mute_called = py::bool_(false);
    run.message_told = py::bool_(false);
    while (truthy(host(ns, "is_light")(run.casino, run.table))) {
        if (!truthy(run.mute_called)) {
            host(ns, "mute")(run.casino, run.table);
            run.mute_called = py::bool_(true);
        }
        if (!truthy(run.message_told)) {
            host(ns, "speak_message")();
            pause(ns, kSpeechGap);
            host(ns, "speak_message")();
            run.message_told = py::bool_(true);
        }
    }
}

void open_live_graph(const Namespace &ns, RunState &run) {
    run.live_graph = ns.get("Live_Graph").attr("LiveGraph")(texts::kLiveStatsTitle, run.label,
                                                            texts::kLiveStatsIcon, run.initial_balance);
    py::list xs, ys;
    xs.append(int_obj(0));
    ys.append(run.initial_balance);
    run.live_graph.attr("update_graph")(run.label, xs, ys, int_obj(0));
    run.live_graph.attr("keep_alive")();
}

// The stake of this iteration, and whether the run may go on to bet it. The
// tests are written as "go on only while", so a NaN amount stops the run
// instead of slipping past a comparison that is always false.
bool next_stake_allowed(const Namespace &ns, RunState &run) {
    run.stake = bets::chip_floor(ns, run, run.current_batch_base);
    // The left side first, as the interpreter orders it (C++ leaves the order
    // of two arguments open, and when both fail it decides the error).
    py::object left_after_stake = run.balance - run.stake;
    if (!ge(left_after_stake, loss_floor(run))) {
        return false;
    }
    if (!lt(run.balance, goal_line(run))) {
        return false;
    }
    // A stake that floors to nothing can never be placed: stop as at the limit.
    if (!gt(run.stake, int_obj(0))) {
        return false;
    }
    return bets::ec_limit_ok(ns, run, run.stake);
}

void place_bet(const Namespace &ns, RunState &run) {
    run.spins.append(run.spin - int_obj(1));
    run.balances.append(run.balance);
    if (truthy(run.liveStats)) {
        run.live_graph.attr("update_graph")(run.label, run.spins, run.balances, run.stake);
        run.live_graph.attr("keep_alive")();
    }
    bets::place_ec_oldway(ns, run, run.stake, run.ec_kind);
    run.balance = round2(ns, run.balance - run.stake);
    run.placed_bet = py::bool_(true);
}

// A typed result: a hidden root for the dialog, destroyed however the dialog ends.
py::object typed_result(const Namespace &ns, RunState &run) {
    run.root = ns.get("tk").attr("Tk")();
    py::object text;
    try {
        run.root.attr("withdraw")();
        text = ns.get("simpledialog").attr("askstring")(texts::kManualEntryTitle, texts::kManualEntryPrompt);
    } catch (...) {
        run.root.attr("destroy")();
        throw;
    }
    run.root.attr("destroy")();
    return to_int(text);
}

void settle_win(const Namespace &ns, RunState &run) {
    run.balance = round2(ns, run.balance + round2(ns, int_obj(2) * run.stake));
    if (ge(run.balance, run.last_peak)) {
        reset_to_peak(run);
        reset_batch_counters(run);
        return;
    }
    run.batch_wins = run.batch_wins + int_obj(1);
    run.batch_spins = run.batch_spins + int_obj(1);
    if (eq(run.batch_wins, run.batch_losses)) {
        reset_batch_counters(run);  // the batch starts over; the base unit stays
    }
}

void end_batch_if_full(const Namespace &ns, RunState &run) {
    if (!ge(run.batch_spins, run.batches)) {
        return;
    }
    if (gt(run.batch_losses, run.batch_wins)) {
        run.batch_stake = run.stake;
        run.batch_net_loss = (run.batch_losses - run.batch_wins) * run.batch_stake;
        run.cumulative_net_loss = run.cumulative_net_loss + run.batch_net_loss;
        run.next_base_raw = run.cumulative_net_loss / max2(run.divisor, float_obj(kMinDivisor));
        run.next_base = bets::chip_floor(ns, run, run.next_base_raw);
        run.current_batch_base = gt(run.next_base, run.ORIGINAL_BASE) ? run.next_base : run.ORIGINAL_BASE;
    } else if (ge(run.balance, run.last_peak)) {
        reset_to_peak(run);
    }
    reset_batch_counters(run);
}

void read_and_settle(const Namespace &ns, RunState &run) {
    run.spin = run.spin + int_obj(1);
    // Looked up at every result, so the host can switch to typed results mid-run.
    if (truthy(ns.get("test"))) {
        run.r = typed_result(ns, run);
    } else {
        run.r = bets::normalize_result(host(ns, "result_check")(run.casino, run.table, 1));
    }
    if (truthy(run.placed_bet)) {
        if (bets::ec_hit(ns, run.r, run.ec_kind)) {
            settle_win(ns, run);
        } else {
            run.batch_losses = run.batch_losses + int_obj(1);
            run.batch_spins = run.batch_spins + int_obj(1);
        }
        run.placed_bet = py::bool_(false);
    }
    end_batch_if_full(ns, run);
}

void play(const Namespace &ns, RunState &run) {
    for (;;) {
        // One bet at a time: while one waits for its result, none is sized or placed.
        if (!truthy(run.placed_bet)) {
            if (!next_stake_allowed(ns, run)) {
                return;
            }
            if (truthy(host(ns, "can_I_bet")(run.casino, run.table))) {
                place_bet(ns, run);
            }
        }
        if (truthy(host(ns, "bet_time_closed")(run.casino, run.table))) {
            pause(ns, kClosedPause);
            if (truthy(host(ns, "can_I_bet")(run.casino, run.table))) {
                read_and_settle(ns, run);
            }
        }
        if (!ge(run.balance, loss_floor(run)) || !lt(run.balance, goal_line(run))) {
            return;
        }
    }
}

}  // namespace

py::object velmora_strategy(const Namespace &ns, const StrategyArgs &args) {
    RunState run;
    start_up(ns, run, args);
    wait_for_table(ns, run);
    if (truthy(run.liveStats)) {
        open_live_graph(ns, run);
    }
    play(ns, run);
    report::end_of_run(ns, run);
    return py::none();
}

}  // namespace velmora::live
