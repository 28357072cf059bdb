/*
 * Closes a finished run: it adds the last graph point, derives the outcome and duration, then
 * hands the series, a summary record and an e-mail to the host. The steps build on each other
 * through RunState, since the outcome and times stored first are reused in both the record and the
 * e-mail.
 */
#include "report.hpp"

#include "interp_numbers.hpp"
#include "rules/live_rules.hpp"
#include "strategy_texts.hpp"

namespace velmora::report {

py::object from_addr(const Namespace &ns) {
    py::object configured = ns.get("os").attr("environ").attr("get")(texts::kFromAddrVariable);
    if (!configured.is_none() && truthy(configured)) {
        return configured;
    }
    return py::str(texts::kDefaultFromAddr);
}

void end_of_run(const Namespace &ns, live::RunState &run) {
    // The spin field names the coming spin, so one less is the number of results read: after three
    // results it is 4 and the point lies at 3.
    run.spins.append(run.spin - int_obj(1));
    run.balances.append(run.balance);
    if (truthy(run.liveStats)) {
        run.live_graph.attr("update_graph")(run.label, run.spins, run.balances, int_obj(0));
        run.live_graph.attr("keep_alive")();
    }

    run.outcome = py::str(rules::outcome_name(rules::outcome(InterpNumbers(ns), run)));

    run.end_time = ns.get("time").attr("time")();
    // The whole seconds of the run, the fraction dropped.
    run.total_time = ns.get("Quintarra").attr("format_time")(to_int(run.end_time - run.start_time));
    run.formatted_date = ns.get("datetime").attr("now")().attr("strftime")(texts::kReportDateFormat);

    ns.get("Quintarra").attr("save_balance")(run.spins);
    ns.get("Quintarra").attr("save_balance")(run.balances);

    py::list record;
    for (const py::object &value : {run.formatted_date, run.casino, py::object(py::str(texts::kStrategyName)),
                                    run.base_unit, run.initial_balance, run.goal, run.balance, run.outcome,
                                    run.total_time}) {
        record.append(value);
    }
    ns.get("Quintarra").attr("save_data")(record);

    ns.get("Quintarra").attr("send_email")(run.casino, run.table, run.to_addr, run.outcome, run.currency,
                                           run.base_unit, run.initial_balance, run.balance, run.goal,
                                           run.total_time, texts::kStrategyName,
                                           py::arg("from_addr") = from_addr(ns));

    // Comes last, so the records and the e-mail are already handed over however long this call
    // takes.
    if (truthy(run.liveStats)) {
        run.live_graph.attr("run")();
    }
}

}  // namespace velmora::report
