// How the host tools read a typed text, for the page, which has no
// interpreter: int() and float() of a text, str() and repr() of the result.
//
// Only texts of ASCII characters are read here; for them the interpreter's
// grammar is small and written out below (the C spaces stripped, a sign, digits
// with single underscores between them, for float() a point, an exponent,
// "inf", "infinity" and "nan" in any case), and the values are the correctly
// rounded ones both the interpreter and the C library's strtod give. A text
// with any other character is left to the caller to refuse (the interpreter
// would also read digits and spaces of other scripts).
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace velmora::page {

inline bool is_ascii(const std::string &s) {
    for (unsigned char c : s) {
        if (c >= 0x80) {
            return false;
        }
    }
    return true;
}

// str.strip() on an ASCII text: the six C spaces and the four separators 0x1c to 0x1f.
inline bool py_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f); }

// int() and float() strip only the six C spaces.
inline bool c_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0d); }

template <class Space>
std::string strip_by(const std::string &s, Space &&space) {
    std::size_t b = 0, e = s.size();
    while (b < e && space(static_cast<unsigned char>(s[b]))) {
        ++b;
    }
    while (e > b && space(static_cast<unsigned char>(s[e - 1]))) {
        --e;
    }
    return s.substr(b, e - b);
}

// The code point of the UTF-8 sequence at s[i] and its length; 0 length where it is not one.
inline char32_t utf8_at(const std::string &s, std::size_t i, std::size_t &length) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = byte(i);
    length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    if (length == 0 || i + length > s.size()) {
        length = 0;
        return 0;
    }
    char32_t code = length == 1 ? c : (c & (0x7f >> length));
    for (std::size_t k = 1; k < length; ++k) {
        code = (code << 6) | (byte(i + k) & 0x3f);
    }
    return code;
}

// str.isspace() of one code point: the ASCII ones above and the Unicode spaces.
inline bool unicode_space(char32_t c) {
    return (c < 0x80 && py_space(static_cast<unsigned char>(c))) || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

// str.strip() on a UTF-8 text.
inline std::string py_strip(const std::string &s) {
    std::size_t b = 0, length = 0;
    while (b < s.size() && unicode_space(utf8_at(s, b, length)) && length > 0) {
        b += length;
    }
    std::size_t e = b;  // past the last character that is not a space
    for (std::size_t i = b; i < s.size(); i += (length > 0 ? length : 1)) {
        if (!unicode_space(utf8_at(s, i, length)) || length == 0) {
            e = i + (length > 0 ? length : 1);
        }
    }
    return s.substr(b, e - b);
}
inline std::string number_strip(const std::string &s) { return strip_by(s, c_space); }

inline std::string ascii_lower(std::string s) {
    for (char &c : s) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return s;
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// digit (["_"] digit)* from s[i], its digits appended to `out`; false if none
// or an underscore is not between two digits.
inline bool digit_part(const std::string &s, std::size_t &i, std::string &out) {
    if (i >= s.size() || !is_digit(s[i])) {
        return false;
    }
    out += s[i++];
    while (i < s.size()) {
        if (is_digit(s[i])) {
            out += s[i++];
        } else if (s[i] == '_' && i + 1 < s.size() && is_digit(s[i + 1])) {
            out += s[i + 1];
            i += 2;
        } else {
            break;
        }
    }
    return true;
}

// A whole number as int() reads it: its sign and its digits without leading zeros.
struct PyInt {
    bool negative = false;
    std::string digits;  // "0" for zero
    double value = 0;    // correctly rounded; infinite past the doubles, where float(int) overflows
};

inline bool py_int(const std::string &text, PyInt &out) {
    if (!is_ascii(text)) {
        return false;
    }
    std::string s = number_strip(text);
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    std::string digits;
    if (!digit_part(s, i, digits) || i != s.size()) {
        return false;
    }
    std::size_t first = digits.find_first_not_of('0');
    digits = first == std::string::npos ? "0" : digits.substr(first);
    out.negative = negative && digits != "0";
    out.digits = digits;
    out.value = std::strtod(digits.c_str(), nullptr);
    if (out.negative) {
        out.value = -out.value;
    }
    return true;
}

inline bool py_float(const std::string &text, double &out) {
    if (!is_ascii(text)) {
        return false;
    }
    std::string s = number_strip(text);
    std::size_t i = 0;
    std::string clean;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        clean += s[i++];
    }
    const std::string word = ascii_lower(s.substr(i));
    if (word == "inf" || word == "infinity" || word == "nan") {
        double v = word == "nan" ? std::nan("") : HUGE_VAL;
        out = (!clean.empty() && clean[0] == '-') ? -v : v;
        return true;
    }
    bool whole = digit_part(s, i, clean);
    bool fraction = false;
    if (i < s.size() && s[i] == '.') {
        clean += s[i++];
        fraction = digit_part(s, i, clean);
    }
    if (!whole && !fraction) {
        return false;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        clean += s[i++];
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            clean += s[i++];
        }
        if (!digit_part(s, i, clean)) {
            return false;
        }
    }
    if (i != s.size()) {
        return false;
    }
    out = std::strtod(clean.c_str(), nullptr);
    return true;
}

// repr() of a float: the shortest digits that read back to it, in fixed
// notation from 1e-4 up to below 1e16 (with ".0" when whole), else with an exponent.
inline std::string py_float_repr(double x) {
    if (std::isnan(x)) {
        return "nan";
    }
    if (std::isinf(x)) {
        return x < 0 ? "-inf" : "inf";
    }
    char buf[40];
    int precision = 1;
    for (; precision < 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*e", precision - 1, x);
        if (std::strtod(buf, nullptr) == x) {
            break;
        }
    }
    std::snprintf(buf, sizeof buf, "%.*e", precision - 1, x);
    std::string e(buf);
    const bool negative = e[0] == '-';
    if (negative) {
        e.erase(0, 1);
    }
    std::size_t at = e.find('e');
    int exponent = std::atoi(e.c_str() + at + 1);
    std::string digits;
    for (std::size_t k = 0; k < at; ++k) {
        if (e[k] != '.') {
            digits += e[k];
        }
    }
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
    }
    const int point = exponent + 1;  // digits before the decimal point
    std::string out;
    if (point > -4 && point <= 16) {
        if (point <= 0) {
            out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
        } else if (static_cast<std::size_t>(point) >= digits.size()) {
            out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
        }
    } else {
        out = digits.substr(0, 1);
        if (digits.size() > 1) {
            out += "." + digits.substr(1);
        }
        char exp[8];
        std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', exponent < 0 ? -exponent : exponent);
        out += exp;
    }
    return negative ? "-" + out : out;
}

// repr() of a text: single quotes unless it holds one and no double quote;
// backslashes, the quote and control characters escaped. Characters beyond
// ASCII are kept as they are (the interpreter escapes the unprintable ones).
inline std::string py_repr(const std::string &s) {
    const bool double_quotes = s.find('\'') != std::string::npos && s.find('"') == std::string::npos;
    const char quote = double_quotes ? '"' : '\'';
    std::string out(1, quote);
    for (unsigned char c : s) {
        if (c == '\\' || c == static_cast<unsigned char>(quote)) {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7f) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + quote;
}

// A number as run_options.number() reads it: a float when the text holds any
// of . e E n N, else an int.
struct PyNumber {
    bool is_int = true;
    PyInt whole;
    double value = 0;

    std::string str() const {
        return is_int ? (whole.negative ? "-" : "") + whole.digits : py_float_repr(value);
    }
};

inline bool py_number(const std::string &text, PyNumber &out) {
    out.is_int = text.find_first_of(".eEnN") == std::string::npos;
    if (out.is_int) {
        if (!py_int(text, out.whole)) {
            return false;
        }
        out.value = out.whole.value;
        return true;
    }
    return py_float(text, out.value);
}

// a > b as the interpreter compares two numbers: exactly, also an int beyond
// the doubles' exact range against a float.
inline int compare_digits(const std::string &a, const std::string &b) {
    if (a.size() != b.size()) {
        return a.size() < b.size() ? -1 : 1;
    }
    return a < b ? -1 : (a > b ? 1 : 0);
}

inline int compare_magnitude_int_float(const PyInt &i, double f) {
    // f >= 0 here. Up to 2^53 both are exact doubles; past it a float is whole.
    if (i.value <= 9007199254740992.0 && -i.value <= 9007199254740992.0) {
        double v = std::fabs(i.value);
        return v < f ? -1 : (v > f ? 1 : 0);
    }
    if (f < 9007199254740992.0) {
        return 1;
    }
    if (std::isinf(f)) {
        return -1;
    }
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.0f", f);
    return compare_digits(i.digits, buf);
}

inline bool py_greater(const PyNumber &a, const PyNumber &b) {
    auto sign = [](const PyNumber &n) {
        if (n.is_int) {
            return n.whole.negative ? -1 : (n.whole.digits == "0" ? 0 : 1);
        }
        return n.value < 0 ? -1 : (n.value > 0 ? 1 : 0);
    };
    if (!a.is_int && !b.is_int) {
        return a.value > b.value;
    }
    const int sa = sign(a), sb = sign(b);
    if (sa != sb) {
        return sa > sb;
    }
    int magnitude;
    if (a.is_int && b.is_int) {
        magnitude = compare_digits(a.whole.digits, b.whole.digits);
    } else if (a.is_int) {
        magnitude = compare_magnitude_int_float(a.whole, std::fabs(b.value));
    } else {
        magnitude = -compare_magnitude_int_float(b.whole, std::fabs(a.value));
    }
    return sa >= 0 ? magnitude > 0 : magnitude < 0;
}

}  // namespace velmora::page
