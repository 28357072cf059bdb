// The three settings of a live run: their defaults and how raw values are
// made usable. Unusable values take their defaults silently; `Mended` says
// which rule changed a value, for tools that tell the player.
//
// The conversions are the interpreter's (int(), float(), str()), reached
// through the adapter (common/interp_numbers.hpp), which gives beyond the
// arithmetic of live_rules.hpp:
//   attempt(convert, fallback, failed)   convert(), or fallback (and failed
//                                        set) on what `except Exception:` catches
//   to_int(x), to_float(x)               int(x), float(x)
//   normalised_text(x)                   str(x).strip().lower()
//   item(seq, i), longer_than(seq, n)    seq[i], len(seq) > n
//   as_double(f)                         the value of a float
//   text(s)                              the text s
#pragma once

#include "kinds.hpp"

#include <cmath>

namespace velmora::rules {

inline constexpr long long kDefaultBatches = 5;
inline constexpr double kDefaultDivisor = 3.0;
inline constexpr int kDefaultKind = kRed;

// Which rules changed the given values.
struct Mended {
    bool batches_unusable = false;  // not convertible: the default
    bool batches_below_one = false;  // raised to 1
    bool batches_even = false;       // raised to the next odd count
    bool divisor_unusable = false;   // not convertible, <= 0 or not finite: the default
    bool kind_unusable = false;      // none of the six kinds: the default
};

// Below 1 becomes 1; an even count is raised to the next odd one.
template <class A, class V>
V odd_batches(const A &a, V batches, Mended &mended) {
    V one = a.whole(1);
    if (a.lt(batches, one)) {
        batches = one;
        mended.batches_below_one = true;
    }
    if (a.eq(a.mod(batches, a.whole(2)), a.whole(0))) {
        batches = batches + one;
        mended.batches_even = true;
    }
    return batches;
}

// `divisor` is a float here. Zero, negative and non-finite divisors are
// unusable: a NaN one would fail the run at its first losing batch.
template <class A, class V>
V usable_divisor(const A &a, V divisor, Mended &mended) {
    double d = a.as_double(divisor);
    if (d <= 0.0 || !std::isfinite(d)) {
        mended.divisor_unusable = true;
        return a.decimal(kDefaultDivisor);
    }
    return divisor;
}

template <class V>
struct Played {
    V batches;        // odd int >= 1
    V divisor;        // finite float > 0
    V kind;           // equal to kKinds[kind_number]
    int kind_number = kDefaultKind;
    Mended mended;
};

// The settings step on `number` = [batches, divisor, kind] as the host hands
// it over: batches by int() directly (the text "7.0" is no whole number),
// divisor by float(), the kind (when there is a third item) stripped and
// lower-cased, each then made usable.
template <class A, class V>
Played<V> direct_settings(const A &a, const V &number) {
    Played<V> p;
    p.batches = a.attempt([&] { return a.to_int(a.item(number, 0)); }, a.whole(kDefaultBatches),
                          p.mended.batches_unusable);
    p.batches = odd_batches(a, p.batches, p.mended);

    bool divisor_failed = false;
    p.divisor = a.attempt([&] { return a.to_float(a.item(number, 1)); }, a.decimal(kDefaultDivisor),
                          divisor_failed);
    p.divisor = usable_divisor(a, p.divisor, p.mended);
    p.mended.divisor_unusable = p.mended.divisor_unusable || divisor_failed;

    p.kind = a.text(kKinds[kDefaultKind]);
    if (a.longer_than(number, 2)) {
        p.kind = a.normalised_text(a.item(number, 2));
    }
    p.kind_number = kind_number(a, p.kind);
    if (p.kind_number < 0) {
        p.kind = a.text(kKinds[kDefaultKind]);
        p.kind_number = kDefaultKind;
        p.mended.kind_unusable = true;
    }
    return p;
}

}  // namespace velmora::rules
