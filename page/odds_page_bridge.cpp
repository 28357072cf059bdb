// The odds engine for the page: the settings as the player typed them (texts,
// under the names of odds.py's options), read as odds.py reads them, and the
// engine's answers as JSON texts for the page's worker.
//
// The rules and the computations are the engine's own (odds/, rules/); this
// file only reads texts into the engine's RunSetup, with the host tools' words
// for a text they would refuse (page_texts.hpp, generated from host/ at build
// time), and writes the answers out. One thread: nothing here or below asks
// for more (threads = 1 throughout).
#include "exact_along.hpp"
#include "exact_live.hpp"
#include "exact_or_sampled.hpp"
#include "live_chain.hpp"
#include "monte_carlo.hpp"
#include "native_numbers.hpp"
#include "page_texts.hpp"
#include "py_amounts.hpp"
#include "py_text.hpp"
#include "rules/kinds.hpp"
#include "rules/live_rules.hpp"
#include "rules/settings.hpp"
#include "setting_limits.hpp"
#include "table_defaults.hpp"
#if __has_include("session.hpp")
#include "session.hpp"
// Set when the session header is there to include. It switches on the session() export, its
// binding and the "session" flag info() reports, so the page can tell what it may call.
#define VELMORA_PAGE_SESSION 1
#endif

#include <emscripten/bind.h>
#include <emscripten/val.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace velmora::page {

using odds::Outcome;
using odds::Reason;
using odds::RunSetup;

namespace {

// The engine's own defaults, as the module takes them.
using odds::defaults::kAlongStateCap;
using odds::defaults::kFallbackRuns;
using odds::defaults::kSeed;
using odds::defaults::kStateCap;
using odds::defaults::kTolerance;

// The form's fields, named as odds.py's options, with the defaults odds.py
// and the module take (the strategy's from rules/, the table's and the
// amounts from odds/table_defaults.hpp), as the texts a player would type.
std::vector<std::pair<std::string, std::string>> form_fields() {
    namespace d = odds::defaults;
    // The chips become one comma-joined text because chip_list() reads them back that way: 5, 10
    // and 25 would give "5,10,25". The comma goes before each item but the first.
    std::string chips;
    for (long long c : d::kChips) {
        chips += (chips.empty() ? "" : ",") + std::to_string(c);
    }
    // A vector of pairs, not a map, because info() hands the fields to the page in this order. The
    // names must match those read_play() and read_settings() ask for, or field_text() throws.
    return {{"batches", std::to_string(rules::kDefaultBatches)},
            {"divisor", py_float_repr(rules::kDefaultDivisor)},
            {"kind", rules::kKinds[rules::kDefaultKind]},
            {"base-unit", std::to_string(d::kBaseUnit)},
            {"balance", std::to_string(d::kBalance)},
            {"goal", std::to_string(d::kGoal)},
            {"max-loss", std::to_string(d::kMaxLoss)},
            {"chips", chips},
            {"max-bet", std::to_string(d::kMaxBet)},
            {"table-spins", std::to_string(d::kTableSpins)}};
}

// What the host page's own fields take, narrower than the engine (which mends
// any value into one it plays): the page offers only these.
constexpr long long kPageMaxBatches = 15;
// These patterns go through fill(), which puts the quoted text the player typed in place of the
// {}.
constexpr const char *kPageBatchesText = "the host page takes odd batches from 1 to 15, not {}";
constexpr const char *kPageDivisorText = "the host page takes a divisor of 1 or more in steps of 0.5, not {}";
constexpr const char *kPageKindText = "the host page takes one of red, black, even, odd, high, low, not {}";
constexpr const char *kAsciiText = "the page reads numbers written in ASCII digits only, not {}";

std::string fill(const char *pattern, std::initializer_list<std::string> values) {
    std::string out;
    auto value = values.begin();
    for (const char *p = pattern; *p != '\0'; ++p) {
        if (p[0] == '{' && p[1] == '}' && value != values.end()) {
            out += *value++;
            ++p;
        } else if ((p[0] == '{' && p[1] == '{') || (p[0] == '}' && p[1] == '}')) {
            // The step here and the loop's own ++p together pass over both braces of the pair.
            out += *p++;
        } else {
            out += *p;
        }
    }
    return out;
}

// -- JSON out ------------------------------------------------------------------

std::string quoted(const std::string &s) {
    std::string out = "\"";
    // The bytes are taken unsigned so that those of a UTF-8 character, 0x80 and up, don't compare
    // as negative and fall into the control-character branch; they are copied unchanged.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string num(double x) {
    // JSON has no way to write infinity or NaN, so the page must be ready to find null where it
    // expects a number.
    if (!std::isfinite(x)) {
        return "null";
    }
    // Seventeen significant digits bring back the same double when the text is parsed, at the
    // price of forms like 0.10000000000000001 for 0.1. The longest such text has 24 characters, a
    // sign and a three-digit exponent included.
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.17g", x);
    return buf;
}

// Whole numbers have their own overload so that they are written digit for digit, without passing
// through a double.
std::string num(long long x) { return std::to_string(x); }

// Builds one JSON object by chained calls; the members come out in the order they were added. A
// key added twice is written twice, so callers must keep the keys apart.
class Object {
public:
    // The value must already be JSON, since it goes in unquoted; a plain text belongs in str(),
    // which escapes it first.
    Object &raw(const std::string &key, const std::string &json) {
        text_ += (text_.empty() ? "" : ",") + quoted(key) + ":" + json;
        return *this;
    }
    Object &str(const std::string &key, const std::string &value) { return raw(key, quoted(value)); }
    Object &number(const std::string &key, double value) { return raw(key, num(value)); }
    Object &whole(const std::string &key, long long value) { return raw(key, num(value)); }
    Object &flag(const std::string &key, bool value) { return raw(key, value ? "true" : "false"); }
    std::string json() const { return "{" + text_ + "}"; }

private:
    // The members joined by commas, without the braces. Being empty is what tells raw() to leave
    // out the comma, and json() adds the braces to a copy, so more members can still follow.
    std::string text_;
};

// The items must be finished JSON texts, as with Object::raw(). No items give [].
std::string list(const std::vector<std::string> &items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        out += (i ? "," : "") + items[i];
    }
    return out + "]";
}

// -- reading the form ----------------------------------------------------------

struct Read {
    // Any entry here means the settings are not to be played: the callers test this before they
    // touch the rules, which are then filled only as far as read_play() got.
    std::map<std::string, std::string> refused;  // field -> the words beside it
    RunSetup rules;
    // Kept as typed beside the double in the rules, because the refusals quote it and inexact()
    // counts its decimal places.
    PyNumber balance;
    // The kind's name for the report; the rules themselves hold only its index.
    std::string kind;
};

// A field's text; a field left out of the query takes odds.py's default.
std::string field_text(const emscripten::val &query, const char *name) {
    // A key the page left out reads as undefined, and null is treated alike. An empty text is not
    // a missing one: it goes on to the field's reader.
    emscripten::val v = query[name];
    if (v.isUndefined() || v.isNull()) {
        for (const auto &[field, fallback] : form_fields()) {
            if (field == name) {
                return fallback;
            }
        }
        // Reached only by asking for a name that form_fields() doesn't list, which is a slip in
        // this code and not in the player's input; guarded() turns it into a "cannot" answer.
        throw std::logic_error(std::string("no field ") + name);
    }
    return v.as<std::string>();
}

// The page reads ASCII only (the tools' Unicode digits and spaces are left
// out); anything else is refused in the page's own words.
bool ascii_typed(const std::string &text, std::string &why) {
    // Callers run this ahead of the number readers, so a text with other characters gets these
    // words and not "not a number".
    if (is_ascii(text)) {
        return true;
    }
    why = fill(kAsciiText, {py_repr(text)});
    return false;
}

// run_options.money(): a number, finite and above 0.
bool money(const std::string &text, PyNumber &out, std::string &why) {
    // The checks go from the text to the value, and the first to fail sets the words. The output
    // may be written even when the result is false, as with "-5", so the result must be tested
    // before it is used.
    if (!ascii_typed(text, why)) {
        return false;
    }
    if (!py_number(text, out)) {
        why = fill(texts::k_not_a_number, {py_repr(text)});
        return false;
    }
    // An int is judged by its sign and digits, a float by its value. The finite test that follows
    // is needed for both, since infinity is above 0.
    const bool above_zero = out.is_int ? (!out.whole.negative && out.whole.digits != "0") : out.value > 0;
    if (!std::isfinite(out.value) || !above_zero) {
        why = fill(texts::k_not_an_amount, {py_repr(text)});
        return false;
    }
    return true;
}

// run_options.at_least_one().
bool at_least_one(const std::string &text, PyInt &out, std::string &why) {
    if (!ascii_typed(text, why)) {
        return false;
    }
    // There is no upper limit here. The callers set their own afterwards, and must do so before
    // casting the value to an integer type.
    if (!py_int(text, out)) {
        why = fill(texts::k_not_whole, {py_repr(text)});
        return false;
    }
    if (out.negative || out.digits == "0") {
        why = fill(texts::k_below_one, {py_repr(text)});
        return false;
    }
    return true;
}

// run_options.chip_list(): the items between commas, stripped, the empty ones left out.
bool chip_list(const std::string &text, std::vector<PyNumber> &out, std::string &why) {
    if (!ascii_typed(text, why)) {
        return false;
    }
    std::vector<std::string> items;
    std::size_t start = 0;
    // For "5, 10,," the pieces are "5", " 10", "" and "", which leaves "5" and "10". After a
    // trailing comma start equals the text's length, where substr() still works and gives an empty
    // piece. The loop ends after the piece that has no comma behind it.
    while (true) {
        std::size_t comma = text.find(',', start);
        std::string item = py_strip(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!item.empty()) {
            items.push_back(item);
        }
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
    out.clear();
    // Two passes set which words win: each item must be a number before any is judged as an
    // amount. So "0,x" is refused for the x, although the 0 comes first.
    for (const std::string &item : items) {
        PyNumber n;
        if (!py_number(item, n)) {
            why = fill(texts::k_not_chips, {py_repr(text)});
            return false;
        }
        out.push_back(n);
    }
    // A text of nothing but commas and blanks lands here. Refusing it is what lets read_settings()
    // take chips[0] without a test.
    if (items.empty()) {
        why = fill(texts::k_not_chips, {py_repr(text)});
        return false;
    }
    // money() judges the item, but its own words are dropped for ones that name both the bad chip
    // and the whole list.
    for (const std::string &item : items) {
        PyNumber n;
        std::string ignored;
        if (!money(item, n, ignored)) {
            why = fill(texts::k_bad_chip, {item, py_repr(text)});
            return false;
        }
    }
    return true;
}

// The engine's exact_amount(): within 2^50, where the doubles follow every sum.
bool exact_amount(const PyNumber &n, const char *name, std::string &why) {
    // Tested apart from the limit below because the words differ: a whole number with no finite
    // double is too large, while a float is simply not finite. NaN would also slip through the
    // comparison with the limit.
    if (!std::isfinite(n.value)) {
        why = n.is_int ? odds::too_large_text(name) : odds::not_finite_text(name);
        return false;
    }
    // The limit itself still passes, and the size is what counts, whatever the sign.
    if (std::fabs(n.value) > odds::kAmountLimit) {
        why = odds::too_large_text(name);
        return false;
    }
    return true;
}

// odds.py's refusal, before any work, of amounts the engine cannot follow
// exactly (host/amounts.py live_problem, named after the option weighing most).
bool inexact(const PyNumber &balance, const PyNumber &goal, const PyNumber &max_loss,
             const std::vector<PyNumber> &chips, std::string &field, std::string &why) {
    // Mind the direction: this function returns true when the amounts are refused, where the
    // readers above return true on success. The limit on places arrives as a text, hence the
    // atoi().
    const int most = std::atoi(texts::k_most_places);
    int places = decimal_places(balance, most);
    for (const PyNumber &c : chips) {
        places = (std::max)(places, decimal_places(c, most));
    }
    // The goal and the loss allowance count for two places at most, since they are rounded to two
    // below; the balance and the chips count with their own. Places of 1 for the balance, 2 for a
    // chip and 3 for the goal therefore give 2.
    places = (std::max)({places, (std::min)(2, decimal_places(goal, most)), (std::min)(2, decimal_places(max_loss, most))});
    // An int is taken from its digits, so it does not pass through a double; only a float is
    // rounded.
    auto rounded = [](const PyNumber &n) {
        return n.is_int ? Dec::of_digits(n.whole.digits) : Dec::of_double(round2_native(n.value));
    };
    const Dec goal_part = rounded(goal);
    // The bound tested is the balance plus twice the goal plus the loss allowance: 1000, 200 and
    // 500 give 1900. It is added up in Dec, because a sum in doubles could itself be rounded near
    // the limit being tested.
    const Dec largest = add(add(Dec::of_number(balance), add(goal_part, goal_part)), rounded(max_loss));
    const Dec whole = Dec::of_digits(texts::k_engine_whole_digits);
    std::string problem;
    // With whole amounts the limit itself is allowed. With decimals the sum must stay strictly
    // under the limit for that many places and also within the whole-number one; the message
    // quotes the smaller of the two.
    if (places == 0) {
        if (compare(largest, whole) <= 0) {
            return false;
        }
        problem = fill(texts::k_live_whole, {exact_text(largest)});
    } else {
        const Dec below = decimal_limit(places);
        if (compare(largest, below) < 0 && compare(largest, whole) <= 0) {
            return false;
        }
        const std::string kind = fill(places == 1 ? texts::k_place_one : texts::k_place_many, {std::to_string(places)});
        problem = fill(texts::k_live_places, {exact_text(largest), exact_text(compare(whole, below) < 0 ? whole : below), kind});
    }
    // The option weighing most in the largest amount, the first of equal ones.
    const Dec goal_given = Dec::of_number(goal);
    // The options are weighed as typed, without the rounding, and the goal is doubled because it
    // enters the sum twice. The names are form fields, since the winner becomes a key in
    // Read::refused.
    const std::pair<const char *, Dec> weighed[] = {
        {"balance", Dec::of_number(balance)}, {"goal", add(goal_given, goal_given)}, {"max-loss", Dec::of_number(max_loss)}};
    std::size_t heaviest = 0;
    // Only a strictly larger weight takes over: a balance of 400 and a goal of 200 both weigh 400,
    // and the balance is named.
    for (std::size_t k = 1; k < 3; ++k) {
        if (compare(weighed[k].second, weighed[heaviest].second) > 0) {
            heaviest = k;
        }
    }
    field = weighed[heaviest].first;
    const char *pattern = heaviest == 0 ? texts::k_inexact_balance
                          : heaviest == 1 ? texts::k_inexact_goal
                                          : texts::k_inexact_max_loss;
    why = fill(pattern, {problem});
    return true;
}

// The settings step's direct branch on what the page takes: batches by int(),
// the divisor by float(), the kind stripped and lower-cased, as odds.py hands
// the typed texts to the engine; each then within the host page's fields.
void read_play(const emscripten::val &query, Read &r) {
    // The three fields are read independently, so a bad one doesn't hide the others; each refusal
    // is noted and the reading goes on.
    const std::string batches = field_text(query, "batches");
    PyInt b;
    // The range is tested before the cast, so only a value from 1 to 15 is turned into an integer
    // for the odd test. "7" passes, "8" leaves no remainder and is refused, "17" stops at the
    // range.
    if (py_int(batches, b) && !b.negative && b.value >= 1 && b.value <= kPageMaxBatches &&
        static_cast<long long>(b.value) % 2 == 1) {
        r.rules.batches = static_cast<long long>(b.value);
    } else {
        r.refused["batches"] = fill(kPageBatchesText, {py_repr(batches)});
    }
    const std::string divisor = field_text(query, "divisor");
    double d = 0;
    // Comparing the remainder with exactly 0 works because halves have exact doubles: 2.5 leaves
    // 0, while 2.3 leaves about 0.3.
    if (py_float(divisor, d) && std::isfinite(d) && d >= 1 && std::fmod(d, 0.5) == 0) {
        r.rules.divisor = d;
    } else {
        r.refused["divisor"] = fill(kPageDivisorText, {py_repr(divisor)});
    }
    const std::string kind = field_text(query, "kind");
    // Only for the comparison; a refusal quotes the text as it was typed. " Red " matches "red".
    const std::string normalised = ascii_lower(py_strip(kind));
    int k = -1;
    // The ASCII test sits in the loop condition, so a text with any other character matches
    // nothing, k stays at -1 and the kind is refused.
    for (int i = 0; i < rules::kKindCount && is_ascii(kind); ++i) {
        if (normalised == rules::kKinds[i]) {
            k = i;
        }
    }
    if (k < 0) {
        r.refused["kind"] = fill(kPageKindText, {py_repr(kind)});
    } else {
        r.rules.kind = k;
        r.kind = rules::kKinds[k];
    }
}

// The amounts fixed for the run, as rules::fixed_amounts makes them.
struct Fixed {
    // min_chip is set by the caller before the call; the other three start at 0 and are read back
    // after fixed_amounts().
    double min_chip, goal = 0, max_loss = 0, ORIGINAL_BASE = 0;
};

// Reads in two stages. First each field is parsed on its own and all refusals are gathered, so the
// player sees them together. Then come the checks that compare amounts or apply the engine's
// limits; those stop at the first refusal. The amounts go into the rules only after the last
// check.
Read read_settings(const emscripten::val &query) {
    Read r;
    read_play(query, r);
    std::string why;
    PyNumber base_unit, goal, max_loss;
    PyInt max_bet, table_spins;
    std::vector<PyNumber> chips;
    // The same why serves all the readers in turn, so it is copied into refused at once and only
    // on failure.
    auto take_money = [&](const char *field, PyNumber &into) {
        if (!money(field_text(query, field), into, why)) {
            r.refused[field] = why;
        }
    };
    take_money("base-unit", base_unit);
    take_money("balance", r.balance);
    take_money("goal", goal);
    take_money("max-loss", max_loss);
    if (!chip_list(field_text(query, "chips"), chips, why)) {
        r.refused["chips"] = why;
    }
    if (!at_least_one(field_text(query, "max-bet"), max_bet, why)) {
        r.refused["max-bet"] = why;
    }
    if (!at_least_one(field_text(query, "table-spins"), table_spins, why)) {
        r.refused["table-spins"] = why;
    }
    // The checks below compare the amounts with one another, so they need each of them parsed.
    if (!r.refused.empty()) {
        return r;
    }
    // After parsing, before any work: odds.py's refusal of a loss allowance past the balance.
    if (py_greater(max_loss, r.balance)) {
        r.refused["max-loss"] = fill(texts::k_loss_beyond_balance, {max_loss.str(), r.balance.str()});
        return r;
    }
    std::string field;
    if (inexact(r.balance, goal, max_loss, chips, field, why)) {
        r.refused[field] = why;
        return r;
    }
    // The engine's reading, in its order: the smallest chip (the first of the
    // least value, as sorted() leaves equal ones), the balance, goal, loss
    // allowance, base unit, the table's maximum and spins.
    const PyNumber *smallest = &chips[0];
    // The strict comparison keeps the first of equal chips, and that choice shows: "5,5.0" keeps
    // the int 5 and "5.0,5" the float, which decides chip_is_int further down.
    for (const PyNumber &c : chips) {
        if (c.value < smallest->value) {
            smallest = &c;
        }
    }
    // Each row pairs the form's field, under which the refusal is filed, with the engine's name
    // for the amount, which the words use. The order of rows decides which refusal is given when
    // several amounts are out of range.
    const std::pair<const char *, std::pair<const PyNumber *, const char *>> amounts[] = {
        {"chips", {smallest, "the smallest chip"}}, {"balance", {&r.balance, "balance"}},
        {"goal", {&goal, "goal"}},                  {"max-loss", {&max_loss, "max_loss"}},
        {"base-unit", {&base_unit, "base_unit"}},
    };
    for (const auto &[field, amount] : amounts) {
        if (!exact_amount(*amount.first, amount.second, why)) {
            r.refused[field] = why;
            return r;
        }
    }
    PyNumber max_bet_number;
    max_bet_number.whole = max_bet;
    max_bet_number.value = max_bet.value;
    if (!exact_amount(max_bet_number, "max_bet", why)) {
        r.refused["max-bet"] = why;
        return r;
    }
    // Must stay ahead of the cast to int64_t below, because casting a double that doesn't fit is
    // undefined. Written as a negated <=, it would refuse NaN as well.
    if (!(table_spins.value <= static_cast<double>(odds::kSpinCap))) {
        r.refused["table-spins"] = odds::out_of_range_text("table_spins", -odds::kSpinCap, odds::kSpinCap);
        return r;
    }
    RunSetup &rules = r.rules;
    rules.min_chip = smallest->value;
    rules.chip_is_int = smallest->is_int && rules.min_chip > 0;
    rules.initial_balance = r.balance.value;
    rules.balance_is_int = r.balance.is_int;
    rules.max_bet = max_bet.value;
    rules.table_spins = static_cast<std::int64_t>(table_spins.value);
    Fixed fixed{rules.min_chip};
    // round(x, 2) leaves a whole number as it is, as round() leaves an int.
    try {
        // Turns the typed goal, loss allowance and base unit into the amounts actually played. A
        // failure here belongs to no single field, so it is thrown for guarded() to report as
        // "cannot" and not filed under refused.
        rules::fixed_amounts(odds::NativeNumbers{}, fixed, goal.value, max_loss.value, base_unit.value);
    } catch (const odds::NotFinite &) {
        // odds.py reads these on the interpreter, whose math.floor() raises here: its words.
        throw std::domain_error(texts::k_floor_of_infinity);
    }
    // Taken from fixed and not from the typed numbers, so that the rules and the report show what
    // is played.
    rules.goal = fixed.goal;
    rules.max_loss = fixed.max_loss;
    rules.original_base = fixed.ORIGINAL_BASE;
    return r;
}

// Gives, for example, {"refused":{"goal":"..."}}, so the page can put each text beside its field.
// The fields come in alphabetical order, as the map holds them.
std::string refused_json(const Read &r) {
    Object words;
    for (const auto &[field, why] : r.refused) {
        words.str(field, why);
    }
    return Object().raw("refused", words.json()).json();
}

// For what can't be pinned to one field; the page gets a single line under "cannot" in place of an
// answer.
std::string cannot_json(const std::string &why) { return Object().str("cannot", why).json(); }

// Where each outcome's final balances lie, as the report decides it (rules::outcome_band).
std::string bands_json(const RunSetup &setup) {
    // Looked up by the number of a rules::Line, so these values must stand in the order of that
    // enum. A change there has to be made here too, or the bands would show the wrong amounts
    // without any error.
    const double lines[] = {0, setup.goal_line(), setup.loss_floor(), setup.initial_balance};
    Object bands;
    for (int k = 0; k < static_cast<int>(Outcome::Count); ++k) {
        const rules::OutcomeBand band = rules::outcome_band(static_cast<Outcome>(k));
        const std::pair<const char *, rules::Line> bounds[] = {
            {"at_least", band.at_least}, {"below", band.below}, {"exactly", band.exactly}, {"other_than", band.other_than}};
        Object where;
        // Only the bounds that apply are written, so a band with just a lower line has the one key
        // "at_least" and the page must not expect all four.
        for (const auto &[key, line] : bounds) {
            if (line != rules::Line::None) {
                where.number(key, lines[static_cast<std::size_t>(line)]);
            }
        }
        bands.raw(rules::outcome_name(static_cast<Outcome>(k)), where.json());
    }
    return bands.json();
}

// Reports the values the engine plays, which can differ from the typed ones after fixing. Call it
// only for a Read with nothing refused, since otherwise most of the rules are unset.
std::string played_json(const Read &r) {
    const RunSetup &rules = r.rules;
    return Object()
        .raw("outcome_bands", bands_json(rules))
        .whole("batches", rules.batches)
        .number("divisor", rules.divisor)
        .str("kind", r.kind)
        .number("min_chip", rules.min_chip)
        .number("original_base", rules.original_base)
        .number("goal", rules.goal)
        .number("max_loss", rules.max_loss)
        .number("balance", rules.initial_balance)
        .flag("balance_is_int", rules.balance_is_int)
        .flag("chip_is_int", rules.chip_is_int)
        .number("max_bet", rules.max_bet)
        .whole("table_spins", rules.table_spins)
        .number("loss_floor", rules.loss_floor())
        .number("goal_line", rules.goal_line())
        .json();
}

// The steady clock doesn't jump when the computer's time is set, so the difference can't come out
// negative.
double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Writes one member per index, named by name_of. It takes plain arrays as well as indexable
// containers, and values must hold at least count entries.
template <class Names, class Values>
std::string named(Names name_of, int count, const Values &values) {
    Object o;
    for (int k = 0; k < count; ++k) {
        o.number(name_of(k), values[static_cast<std::size_t>(k)]);
    }
    return o.json();
}

// These two take a plain int so that they can be passed to named() and used in loops over the
// counts below.
std::string outcome_key(int k) { return rules::outcome_name(static_cast<Outcome>(k)); }
std::string reason_key(int k) { return rules::reason_name(static_cast<Reason>(k)); }
constexpr int kOutcomes = static_cast<int>(Outcome::Count);
constexpr int kReasons = static_cast<int>(Reason::Count);

// odds.py's against_start() for an exact answer: the final balances' shares above, at and below the start.
std::string sides_exact(const odds::Distribution &d, double balance) {
    // A balance is compared with == here, so only one that equals the start exactly counts as
    // "at".
    odds::Sum above, at, below;
    for (const auto &[b, p] : d.final_balances) {
        (b > balance ? above : (b == balance ? at : below)).add(p);
    }
    // The same share is written as both ends, so that an exact answer has the [low, high] shape of
    // sides_sampled() and the page can read both alike.
    auto pair = [](double p) { return list({num(p), num(p)}); };
    return Object()
        .raw("above", pair(above.value()))
        .raw("at", pair(at.value()))
        .raw("below", pair(below.value()))
        .json();
}

// odds.py's against_start() for a sampled answer: the outcomes fix every side
// but the Table Limit runs', bounded by the average final balance where no run is lost.
std::string sides_sampled(const double (&share)[kOutcomes], double mean_final, const RunSetup &rules) {
    // These positions rely on the order of the Outcome values; reordering that enum would silently
    // swap the sides.
    const double won = share[0], lost = share[1], tied = share[2], limit = share[3];
    const double balance = rules.initial_balance, goal_line = rules.goal_line(), floor = rules.loss_floor();
    // Won runs can be counted as above the start, and lost ones as below, only if the goal line
    // lies above it and the loss floor not above it. Otherwise the page gets null.
    if (!(goal_line > balance) || !(floor <= balance)) {
        return "null";
    }
    // With nothing more known, anything from none to all of the Table Limit runs may have ended
    // above the start.
    double most_above = limit, least_above = 0.0;
    // With the floor at the start itself, the Table Limit runs are all counted as above, so the
    // range closes to one value. This also keeps the division below from dividing by 0.
    if (floor == balance) {
        least_above = limit;
    } else if (lost == 0) {
        const double slack = mean_final - won * goal_line - tied * balance - limit * floor;
        most_above = (std::min)(limit, (std::max)(0.0, slack / (balance - floor)));
    }
    // A range is kept within [0, 1]; an exact share is left as it is.
    auto pair = [](double low, double high) {
        if (low != high) {
            low = (std::max)(0.0, low);
            high = (std::min)(1.0, high);
        }
        return list({num(low), num(high)});
    };
    return Object()
        .raw("above", pair(won + least_above, won + most_above))
        .raw("at", pair(tied, tied))
        .raw("below", pair(lost + limit - most_above, lost + limit - least_above))
        .json();
}

std::string exact_json(const Read &r, const odds::Distribution &d, double seconds, bool brief) {
    Object o;
    o.str("method", "exact")
        .raw("outcomes", named(outcome_key, kOutcomes, d.outcomes))
        .raw("stop_reasons", named(reason_key, kReasons, d.reasons))
        .number("expected_final_balance", d.expected_final_balance)
        .number("expected_change", d.expected_change)
        .number("expected_spins", d.expected_spins)
        .whole("median_spins", d.median_spins)
        .whole("p95_spins", d.p95_spins)
        .number("error_bound", d.error_bound)
        .whole("states", d.states + d.stop_states)
        .number("seconds", seconds)
        .raw("against_start", sides_exact(d, r.rules.initial_balance))
        .raw("settings", played_json(r));
    // The full list of final balances can be long, so a brief answer leaves it out; everything
    // else is the same.
    if (!brief) {
        std::vector<std::string> pairs;
        pairs.reserve(d.final_balances.size());
        for (const auto &[b, p] : d.final_balances) {
            pairs.push_back(list({num(b), num(p)}));
        }
        o.raw("final_balances", list(pairs));
    }
    return o.json();
}

std::string sampled_json(const Read &r, const odds::Sampled &m, const std::string &reason, double seconds) {
    double outcomes[kOutcomes], reasons[kReasons];
    Object intervals;
    double widest = 0;
    // With no runs the share is 0, since 0 / 0 would give NaN and reach the page as null.
    auto share = [&](std::int64_t k) { return m.runs > 0 ? static_cast<double>(k) / static_cast<double>(m.runs) : 0.0; };
    // Does two jobs: it files the interval under its name and keeps the largest half-width seen,
    // which becomes error_bound. An interval of [0.48, 0.52] counts as 0.02. Outcomes and stop
    // reasons share the one intervals object.
    auto interval = [&](const std::string &name, std::int64_t k) {
        auto [low, high] = odds::wilson(k, m.runs);
        intervals.raw(name, list({num(low), num(high)}));
        widest = (std::max)(widest, (high - low) / 2);
    };
    for (int k = 0; k < kOutcomes; ++k) {
        outcomes[k] = share(m.outcomes[static_cast<std::size_t>(k)]);
        interval(outcome_key(k), m.outcomes[static_cast<std::size_t>(k)]);
    }
    for (int k = 0; k < kReasons; ++k) {
        reasons[k] = share(m.reasons[static_cast<std::size_t>(k)]);
        interval(reason_key(k), m.reasons[static_cast<std::size_t>(k)]);
    }
    return Object()
        .str("method", "monte carlo")
        .raw("outcomes", named(outcome_key, kOutcomes, outcomes))
        .raw("stop_reasons", named(reason_key, kReasons, reasons))
        .number("expected_final_balance", m.mean_final_balance)
        .number("expected_change", m.mean_change)
        .raw("expected_change_interval", list({num(m.change_low), num(m.change_high)}))
        .number("expected_spins", m.mean_spins)
        .whole("median_spins", m.median_spins)
        .whole("p95_spins", m.p95_spins)
        .number("error_bound", widest)
        .whole("runs", m.runs)
        .raw("intervals", intervals.json())
        .str("reason", reason)
        .number("seconds", seconds)
        .raw("against_start", sides_sampled(outcomes, m.mean_final_balance, r.rules))
        .raw("settings", played_json(r))
        .json();
}

// The engine's refusals of a setting it cannot follow, and running out of the
// page's memory, as the one line of why there is no answer.
template <class Work>
std::string guarded(Work &&work) {
    // bad_alloc is itself a std::exception, so it has to be caught first to get its own words. The
    // work returns its JSON as a string, and a failure replaces that whole, so the page doesn't
    // see half an answer.
    try {
        return work();
    } catch (const std::bad_alloc &) {
        return cannot_json("the page ran out of memory for this setting; odds.py on a computer can take it");
    } catch (const std::exception &e) {
        return cannot_json(e.what());
    }
}

// -- the exports -----------------------------------------------------------------

std::string answer(emscripten::val query) {
    return guarded([&] {
        Read r = read_settings(query);
        if (!r.refused.empty()) {
            return refused_json(r);
        }
        // Brief is optional: left out, the answer is the full one.
        const bool brief = !query["brief"].isUndefined() && query["brief"].as<bool>();
        // Started after the settings are read, so the seconds cover the engine's work and not the
        // parsing.
        auto started = std::chrono::steady_clock::now();
        odds::OddsLimits limits;
        limits.state_cap = kStateCap;
        limits.tolerance = kTolerance;
        limits.threads = 1;
        limits.fallback_runs = kFallbackRuns;
        limits.seed = kSeed;
        odds::OddsAnswer a = odds::exact_or_sampled(r.rules, limits);
        // The engine decides which way it answered. A sampled answer carries its reason along, and
        // the page tells the two apart by "method".
        if (a.sampled) {
            return sampled_json(r, a.estimate, a.why_sampled, seconds_since(started));
        }
        const odds::Distribution &d = a.exact;
        return exact_json(r, d, seconds_since(started), brief);
    });
}

// spin_log.parse_spin_log() on a pasted or dropped text (read_spin_log's
// byte-order mark and NUL check first): the results, or the one line why not.
bool parse_log(std::string text, const std::string &name, std::vector<long long> &out, std::string &why) {
    // On a text shorter than three bytes compare() looks at what is there and finds no match, so
    // an empty log passes through to the last check.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        text.erase(0, 3);
    }
    if (text.find('\0') != std::string::npos) {
        why = fill(texts::k_nul_log, {name});
        return false;
    }
    std::size_t start = 0;
    // Counts each line, blank and comment lines too, so the number in a refusal is the one the
    // player's editor shows.
    long long number = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Steps past the line break, taking \r\n as one and a lone \r or \n as one. In "7\r\n12"
        // the first line ends at 1 and the next starts at 3; then no break is found and start
        // moves to the end. A break at the very end adds no further line.
        start = end == std::string::npos ? text.size() : end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
        ++number;
        std::string t = py_strip(line);
        if (t.empty() || t[0] == '#') {
            continue;
        }
        bool digits = !t.empty() && std::all_of(t.begin(), t.end(), is_digit);
        std::size_t first = t.find_first_not_of('0');
        // Leading zeros are dropped before the length is judged: "007" becomes "7" and "00"
        // becomes "0".
        std::string value = first == std::string::npos ? "0" : t.substr(first);
        // The order matters: stoi() is reached only with one or two digits, so it can neither meet
        // a letter nor overflow. "36" is accepted and "37" refused.
        if (!digits || value.size() > 2 || std::stoi(value) > 36) {
            why = fill(texts::k_bad_log_line, {name, std::to_string(number), py_repr(t)});
            return false;
        }
        out.push_back(std::stoi(value));
    }
    // A log of only blank lines and comments is refused too, as it holds no result.
    if (out.empty()) {
        why = fill(texts::k_empty_log, {name});
        return false;
    }
    return true;
}

std::string along(emscripten::val query, std::string log_text, std::string log_name) {
    return guarded([&] {
        Read r = read_settings(query);
        // The settings are judged before the log, so a log that is also bad is reported only once
        // the settings are accepted.
        if (!r.refused.empty()) {
            return refused_json(r);
        }
        std::vector<long long> log;
        std::string why;
        if (!parse_log(std::move(log_text), log_name, log, why)) {
            // Has its own key because the log is not one of the form's fields, which is what
            // "refused" is keyed by.
            return Object().str("log_refused", why).json();
        }
        odds::Along a = odds::p_won_along(r.rules, log, kAlongStateCap);
        // Unlike answer(), there is no falling back on sampling here: past the cap the page gets
        // only the reason.
        if (a.capped) {
            return cannot_json("more than " + std::to_string(kAlongStateCap) +
                               " reachable states (the state cap): no exact curve");
        }
        std::vector<std::string> points;
        points.reserve(a.points.size());
        for (const odds::AlongPoint &q : a.points) {
            points.push_back(Object().whole("spin", q.spin).number("balance", q.balance).number("p_won", q.p_won).json());
        }
        // If the log ends before the run does, "outcome" is an empty text and "stop_reason" says
        // so. "spins" is the length of the whole log, whether or not the run stopped earlier in
        // it.
        return Object()
            .raw("along", list(points))
            .flag("stopped", a.stopped)
            .str("outcome", a.stopped ? rules::outcome_name(a.outcome) : "")
            .str("stop_reason", a.stopped ? rules::reason_name(a.reason) : "log ran out")
            .number("error_bound", a.error_bound)
            .whole("states", a.states)
            .whole("spins", static_cast<long long>(log.size()))
            .raw("settings", played_json(r))
            .json();
    });
}

#ifdef VELMORA_PAGE_SESSION
// The engine's session: `runs` runs in a row, each from the balance the last
// one left, read as odds.py reads --runs (a whole number of at least 1).
std::string session(emscripten::val query, std::string runs_text) {
    return guarded([&] {
        Read r = read_settings(query);
        if (!r.refused.empty()) {
            return refused_json(r);
        }
        std::string why;
        PyInt runs;
        // Tested before the number is read, so that this word gets its own explanation and not the
        // one for a text that isn't a whole number.
        if (is_ascii(runs_text) && ascii_lower(py_strip(runs_text)) == texts::k_until_word) {
            return Object().raw("refused", Object().str("runs", texts::k_until_needs_goal).json()).json();
        }
        if (!at_least_one(runs_text, runs, why)) {
            return Object().raw("refused", Object().str("runs", why).json()).json();
        }
        // Refuses a count past the cap while it is still a double, before the cast to int64_t
        // below.
        if (!(runs.value <= static_cast<double>(odds::kSessionRunsCap))) {
            return Object()
                .raw("refused", Object().str("runs", odds::out_of_range_text("runs", 1, odds::kSessionRunsCap)).json())
                .json();
        }
        odds::SessionRules s;
        s.runs = static_cast<std::int64_t>(runs.value);
        s.threads = 1;
        auto started = std::chrono::steady_clock::now();
        odds::SessionAnswer a = odds::session(r.rules, s);
        // The engine's own refusal names no field, so it goes out as "cannot", unlike the refusals
        // of the runs text above.
        if (a.refused) {
            return cannot_json(a.why);
        }
        std::vector<std::string> steps;
        for (const odds::SessionStep &k : a.by_run) {
            // Each quantile is a [low, high] pair, kept in the engine's order and without a name,
            // so the page has to know what each position means.
            std::vector<std::string> q;
            for (const odds::SessionQuantile &x : k.quantiles) {
                q.push_back(list({num(x.low), num(x.high)}));
            }
            steps.push_back(Object()
                                .whole("run", k.run)
                                .number("p_ahead", k.p_ahead)
                                .number("p_playing", k.p_playing)
                                .raw("quantiles", list(q))
                                .json());
        }
        Object ended;
        for (int e = 0; e < static_cast<int>(odds::SessionEnd::Count); ++e) {
            ended.number(odds::session_end_name(static_cast<odds::SessionEnd>(e)), a.ended[static_cast<std::size_t>(e)]);
        }
        // Here "against_start" holds plain numbers, where answer() gives [low, high] pairs; the
        // page can't read the two with the same code.
        return Object()
            .str("method", "exact")
            .whole("runs", s.runs)
            .raw("by_run", list(steps))
            .raw("ended", ended.json())
            .raw("against_start", Object().number("above", a.p_above).number("at", a.p_at).number("below", a.p_below).json())
            .number("expected_final_balance", a.expected_final_balance)
            .number("expected_change", a.expected_change)
            .number("expected_runs", a.expected_runs)
            .number("error_bound", a.error_bound)
            .number("seconds", seconds_since(started))
            .raw("settings", played_json(r))
            .json();
    });
}
#endif

// The settings as read, with no computation: what the page's answer would
// be refused for, or what it would play (for checking the reading against odds.py's).
std::string read(emscripten::val query) {
    // This can still give "cannot": fixing the amounts is part of the reading and may throw.
    return guarded([&] {
        Read r = read_settings(query);
        return r.refused.empty() ? Object().raw("settings", played_json(r)).json() : refused_json(r);
    });
}

// The form's fields and defaults, the kinds and the rules' names, for the page to build its form from.
std::string info() {
    std::vector<std::string> fields, kinds, outcomes, reasons;
    // Written as [name, default] pairs in a list, so the form's order doesn't hang on how the page
    // treats object keys.
    for (const auto &[field, fallback] : form_fields()) {
        fields.push_back(list({quoted(field), quoted(fallback)}));
    }
    for (const char *k : rules::kKinds) {
        kinds.push_back(quoted(k));
    }
    for (int k = 0; k < kOutcomes; ++k) {
        outcomes.push_back(quoted(outcome_key(k)));
    }
    // Keyed by the same names as "stop_reasons" in the answers, so the page can look up a meaning
    // directly.
    Object meanings;
    for (int k = 0; k < kReasons; ++k) {
        reasons.push_back(quoted(reason_key(k)));
        meanings.str(reason_key(k), rules::reason_meaning(static_cast<Reason>(k)));
    }
    return Object()
        .raw("fields", list(fields))
        .raw("kinds", list(kinds))
        .raw("outcomes", list(outcomes))
        .raw("stop_reasons", list(reasons))
        .raw("stop_meanings", meanings.json())
        .whole("max_batches", kPageMaxBatches)
#ifdef VELMORA_PAGE_SESSION
        .flag("session", true)
#else
        .flag("session", false)
#endif
        .json();
}

}  // namespace
}  // namespace velmora::page

// Makes the functions callable from JavaScript under these names. Each returns its JSON as a
// string, which the caller has to parse.
EMSCRIPTEN_BINDINGS(velmora_odds_page) {
    emscripten::function("answer", &velmora::page::answer);
    emscripten::function("along", &velmora::page::along);
    emscripten::function("info", &velmora::page::info);
    emscripten::function("read", &velmora::page::read);
#ifdef VELMORA_PAGE_SESSION
    emscripten::function("session", &velmora::page::session);
#endif
}
