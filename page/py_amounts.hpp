// host/amounts.py's live_problem() for the page: whether a run's amounts are
// beyond what the engine follows exactly, computed exactly as the tools do
// it with Fractions (here: non-negative decimals of any length, which hold
// every double and every typed int exactly), and text() of an amount.
#pragma once

#include "py_text.hpp"
#include "rules/round_native.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace velmora::page {

// A non-negative decimal, exactly: its whole digits (no leading zeros, "0"
// for none) and its fraction's digits (no trailing zeros).
struct Dec {
    std::string whole = "0";
    std::string fraction;

    static Dec of_digits(const std::string &digits) {
        Dec d;
        std::size_t first = digits.find_first_not_of('0');
        d.whole = first == std::string::npos ? "0" : digits.substr(first);
        return d;
    }

    // The exact value of |x| (the C library prints a double's every digit).
    static Dec of_double(double x) {
        static char buf[1500];
        std::snprintf(buf, sizeof buf, "%.1100f", x < 0 ? -x : x);
        std::string text(buf);
        std::size_t point = text.find('.');
        Dec d = of_digits(text.substr(0, point));
        std::string f = point == std::string::npos ? "" : text.substr(point + 1);
        while (!f.empty() && f.back() == '0') {
            f.pop_back();
        }
        d.fraction = f;
        return d;
    }

    static Dec of_number(const PyNumber &n) { return n.is_int ? of_digits(n.whole.digits) : of_double(n.value); }

    bool is_whole() const { return fraction.empty(); }

    std::string text() const { return fraction.empty() ? whole : whole + "." + fraction; }
};

inline int compare(const Dec &a, const Dec &b) {
    if (a.whole.size() != b.whole.size()) {
        return a.whole.size() < b.whole.size() ? -1 : 1;
    }
    if (a.whole != b.whole) {
        return a.whole < b.whole ? -1 : 1;
    }
    std::size_t n = (std::max)(a.fraction.size(), b.fraction.size());
    std::string fa = a.fraction + std::string(n - a.fraction.size(), '0');
    std::string fb = b.fraction + std::string(n - b.fraction.size(), '0');
    return fa < fb ? -1 : (fa > fb ? 1 : 0);
}

inline Dec add(const Dec &a, const Dec &b) {
    std::size_t nf = (std::max)(a.fraction.size(), b.fraction.size());
    std::size_t nw = (std::max)(a.whole.size(), b.whole.size());
    std::string x = std::string(nw - a.whole.size(), '0') + a.whole + a.fraction + std::string(nf - a.fraction.size(), '0');
    std::string y = std::string(nw - b.whole.size(), '0') + b.whole + b.fraction + std::string(nf - b.fraction.size(), '0');
    std::string sum(x.size(), '0');
    int carry = 0;
    for (std::size_t i = x.size(); i-- > 0;) {
        int digit = (x[i] - '0') + (y[i] - '0') + carry;
        sum[i] = static_cast<char>('0' + digit % 10);
        carry = digit / 10;
    }
    if (carry) {
        sum.insert(sum.begin(), '1');
        ++nw;
    }
    Dec d = Dec::of_digits(sum.substr(0, sum.size() - nf));
    d.fraction = sum.substr(sum.size() - nf);
    while (!d.fraction.empty() && d.fraction.back() == '0') {
        d.fraction.pop_back();
    }
    return d;
}

inline Dec half(const Dec &a) {
    std::string digits = a.whole + a.fraction + "0";
    std::string out;
    int rest = 0;
    for (char c : digits) {
        int v = rest * 10 + (c - '0');
        out += static_cast<char>('0' + v / 2);
        rest = v % 2;
    }
    Dec d = Dec::of_digits(out.substr(0, a.whole.size()));
    d.fraction = out.substr(a.whole.size());
    while (!d.fraction.empty() && d.fraction.back() == '0') {
        d.fraction.pop_back();
    }
    return d;
}

inline Dec power_of_two(int k) {
    Dec d = Dec::of_digits("1");
    for (; k > 0; --k) {
        d = add(d, d);
    }
    for (; k < 0; ++k) {
        d = half(d);
    }
    return d;
}

// amounts.decimal_places(): 0 for a whole amount, else the places of its repr (at most `most`).
inline int decimal_places(const PyNumber &n, int most) {
    if (n.is_int || std::floor(n.value) == n.value) {
        return 0;
    }
    std::string r = py_float_repr(n.value);
    if (r[0] == '-') {
        r.erase(0, 1);
    }
    int exponent = 0;
    std::size_t e = r.find('e');
    if (e != std::string::npos) {
        exponent = std::atoi(r.c_str() + e + 1);
        r = r.substr(0, e);
    }
    std::size_t point = r.find('.');
    int after = point == std::string::npos ? 0 : static_cast<int>(r.size() - point - 1);
    int places = after - exponent;
    return places < 0 ? 0 : (places > most ? most : places);
}

// amounts.decimal_limit(): 2^53 times the largest power of two below a third of the last place.
inline Dec decimal_limit(int places) {
    // the smallest k with 3 * 2^-k < 10^-places, that is 3 * 10^places < 2^k
    Dec three = Dec::of_digits("3" + std::string(static_cast<std::size_t>(places), '0'));
    int k = 0;
    Dec two = Dec::of_digits("1");
    while (compare(three, two) >= 0) {
        two = add(two, two);
        ++k;
    }
    return power_of_two(53 - k);
}

// amounts.text() of a float.
inline std::string amount_text(double v) {
    if (round2_native(v) == v) {
        char buf[400];
        std::snprintf(buf, sizeof buf, "%.2f", v);
        std::string shown(buf);
        while (!shown.empty() && shown.back() == '0') {
            shown.pop_back();
        }
        if (!shown.empty() && shown.back() == '.') {
            shown.pop_back();
        }
        return shown == "-0" ? "0" : shown;
    }
    // format(Decimal(repr(v)), "f"): the repr's digits without an exponent.
    std::string r = py_float_repr(v);
    bool negative = r[0] == '-';
    if (negative) {
        r.erase(0, 1);
    }
    std::size_t e = r.find('e');
    if (e == std::string::npos) {
        return (negative ? "-" : "") + r;
    }
    int exponent = std::atoi(r.c_str() + e + 1);
    std::string mantissa = r.substr(0, e);
    std::size_t point = mantissa.find('.');
    std::string digits = mantissa;
    int before = static_cast<int>(mantissa.size());
    if (point != std::string::npos) {
        digits.erase(point, 1);
        before = static_cast<int>(point);
    }
    before += exponent;
    std::string out;
    if (before <= 0) {
        out = "0." + std::string(static_cast<std::size_t>(-before), '0') + digits;
    } else if (before >= static_cast<int>(digits.size())) {
        out = digits + std::string(static_cast<std::size_t>(before) - digits.size(), '0');
    } else {
        out = digits.substr(0, static_cast<std::size_t>(before)) + "." + digits.substr(static_cast<std::size_t>(before));
    }
    return (negative ? "-" : "") + out;
}

// amounts._exact_text(): a whole sum's digits, else text() of the nearest float.
inline std::string exact_text(const Dec &d) {
    if (d.is_whole()) {
        return d.whole;
    }
    return amount_text(std::strtod(d.text().c_str(), nullptr));
}

}  // namespace velmora::page
