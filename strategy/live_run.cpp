/*
 * Runs one live session from its settings to its report, keeping the values in one RunState that
 * the helpers change in turn. Start-up fills the record, a wait holds until the table is ready,
 * and the loop then alternates between placing a stake and settling it. The placed_bet flag links
 * these two halves: it is set once a bet is down and cleared once a result settles it. Whichever
 * rule ends the loop, the report follows, while an exception skips it.
 */
#include "live_run.hpp"

#include "bets.hpp"
#include "interp_numbers.hpp"
#include "rules/live_rules.hpp"
#include "report.hpp"
#include "run_state.hpp"
#include "settings_file.hpp"
#include "strategy_texts.hpp"

namespace velmora::live {

namespace {

constexpr double kSpeechGap = 7.0;    // between the two spoken notices while the table is not ready
constexpr double kClosedPause = 0.2;  // after betting has closed, before asking whether it reopened

py::object host(const Namespace &ns, const char *operation) { return ns.get("Quintarra").attr(operation); }

void pause(const Namespace &ns, double seconds) { ns.get("time").attr("sleep")(seconds); }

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

    // Taken after the settings, whose file may have to be waited for, but before the wait for the
    // table, so the reported duration includes only the second wait.
    run.start_time = ns.get("time").attr("time")();
    run.label = py::str(texts::kStrategyName);
    run.spin = int_obj(1);

    rules::start(InterpNumbers(ns), run, args.goal, args.max_loss, run.base_unit);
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

// The stake of this iteration, and whether the run may go on to bet it.
bool next_stake_allowed(const Namespace &ns, RunState &run) {
    // The rules require a reason argument, but it is dropped here; the report works out the
    // outcome again from the record.
    rules::Reason why{};
    return rules::before_bet(
        InterpNumbers(ns), run, [&](const py::object &stake) { return bets::ec_limit_ok(ns, run, stake); }, why);
}

void place_bet(const Namespace &ns, RunState &run) {
    // The point is stored before the stake comes off: with a balance of 100 and a stake of 5 on
    // the first spin, it is (0, 100), not (0, 95).
    run.spins.append(run.spin - int_obj(1));
    run.balances.append(run.balance);
    if (truthy(run.liveStats)) {
        run.live_graph.attr("update_graph")(run.label, run.spins, run.balances, run.stake);
        run.live_graph.attr("keep_alive")();
    }
    bets::place_ec_oldway(ns, run, run.stake, run.ec_kind);
    // Deducted only after the placing call returns, so an exception from that call leaves the
    // balance and placed_bet as they were.
    rules::deduct_stake(InterpNumbers(ns), run);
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
    // Converted after the window is destroyed, so text that is not a number cannot leave the
    // hidden root behind.
    return to_int(text);
}

void read_and_settle(const Namespace &ns, RunState &run) {
    // Counts each result read, with or without a bet on it. Two results move spin from 1 to 3, so
    // the next graph point lies at 2.
    run.spin = run.spin + int_obj(1);
    // Looked up at every result, so the host can switch to typed results mid-run.
    if (truthy(ns.get("test"))) {
        run.r = typed_result(ns, run);
    } else {
        run.r = bets::normalize_result(host(ns, "result_check")(run.casino, run.table, 1));
    }
    InterpNumbers a(ns);
    if (truthy(run.placed_bet)) {
        if (bets::ec_hit(ns, run.r, run.ec_kind)) {
            rules::settle_win(a, run);
        } else {
            rules::settle_loss(a, run);
        }
        run.placed_bet = py::bool_(false);
    }
    // Runs after settling, so the batch check sees this result's win or loss, and it also runs
    // when no bet was waiting.
    rules::end_batch_if_full(a, run);
}

void play(const Namespace &ns, RunState &run) {
    for (;;) {
        // One bet at a time: while one waits for its result, none is sized or placed.
        if (!truthy(run.placed_bet)) {
            // Asked again on each pass until a bet is placed, so a stake can be worked out several
            // times before the table accepts it.
            if (!next_stake_allowed(ns, run)) {
                return;
            }
            if (truthy(host(ns, "can_I_bet")(run.casino, run.table))) {
                place_bet(ns, run);
            }
        }
        if (truthy(host(ns, "bet_time_closed")(run.casino, run.table))) {
            pause(ns, kClosedPause);
            // A result is read only once betting has closed and then reopened; otherwise the loop
            // goes round and a waiting bet stays pending.
            if (truthy(host(ns, "can_I_bet")(run.casino, run.table))) {
                read_and_settle(ns, run);
            }
        }
        rules::Reason why{};
        // Checked on each pass, even when no result was read and a placed stake is already off the
        // balance.
        if (!rules::goes_on_after_result(InterpNumbers(ns), run, why)) {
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
