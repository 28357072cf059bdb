#include "settings.hpp"

#include <cmath>

namespace velmora::settings {

namespace {

const char *const kBatchesKeys[] = {"batches", "pellum_batches"};
const char *const kDivisorKeys[] = {"divisor", "pellum_divisor"};
const char *const kEcKeys[] = {"ec", "pellum_ec"};
const char *const kKinds[] = {"red", "black", "even", "odd", "high", "low"};

constexpr long long kDefaultBatches = 5;
constexpr double kDefaultDivisor = 3.0;
constexpr const char *kDefaultKind = "red";
// Pause between two looks at an empty settings file. time.sleep releases the
// interpreter lock, so a host thread can write the file meanwhile.
constexpr double kWaitPause = 0.05;

// The first key whose value is present and not one of null, "" or " "
// (tested as `value not in (None, "", " ")`), or None. Uses the document's own
// `in` and indexing, whatever type it is.
py::object first_supplied(py::handle data, const char *const (&keys)[2]) {
    py::tuple blanks = py::make_tuple(py::none(), py::str(""), py::str(" "));
    for (const char *key : keys) {
        py::str k(key);
        if (contains(data, k)) {
            py::object value = data[k];  // the document's own indexing
            if (!contains(blanks, value)) {
                return value;
            }
        }
    }
    return py::none();
}


// Below 1 becomes 1; an even count is raised to the next odd one.
py::object odd_at_least_one(py::object batches) {
    py::object one = int_obj(1);
    if (lt(batches, one)) {
        batches = one;
    }
    if (eq(mod(batches, int_obj(2)), int_obj(0))) {
        batches = batches + one;
    }
    return batches;
}

// `divisor` is an exact float here. Zero, negative and non-finite divisors are
// unusable: a NaN one would fail the run at its first losing batch.
py::object usable_divisor(py::object divisor) {
    double d = PyFloat_AS_DOUBLE(divisor.ptr());
    if (d <= 0.0 || !std::isfinite(d)) {
        return float_obj(kDefaultDivisor);
    }
    return divisor;
}

py::object normalised_text(py::handle raw) { return to_str(raw).attr("strip")().attr("lower")(); }

// `text in valid_ec`, the set of the six kinds: hashed, then compared.
bool in_kind_set(py::handle text) {
    py::set valid_ec;
    for (const char *kind : kKinds) {
        valid_ec.add(py::str(kind));
    }
    return contains(valid_ec, text);
}

// Equal to one of the six kinds, compared in their order.
bool is_kind(py::handle text) {
    for (const char *kind : kKinds) {
        if (eq(text, py::str(kind))) {
            return true;
        }
    }
    return false;
}

}  // namespace

py::object read_data_from_file(const Namespace &ns, py::handle file_path) {
    py::object size = ns.get("os").attr("stat")(file_path).attr("st_size");
    if (eq(size, int_obj(0))) {
        return py::none();
    }
    return closing(ns.get("open")(file_path, "r"),
                   [&](const py::object &file) { return py::object(ns.get("json").attr("load")(file)); });
}

py::object process_pellum_data(const Namespace &, py::handle data) {
    py::object batches_raw = first_supplied(data, kBatchesKeys);
    py::object batches = or_default([&] { return to_int(to_float(batches_raw)); }, int_obj(kDefaultBatches));
    batches = odd_at_least_one(batches);

    py::object divisor_raw = first_supplied(data, kDivisorKeys);
    py::object divisor = or_default([&] { return to_float(divisor_raw); }, float_obj(kDefaultDivisor));
    divisor = usable_divisor(divisor);

    py::object ec_raw = first_supplied(data, kEcKeys);
    py::object ec_kind = py::str(kDefaultKind);
    if (!ec_raw.is_none()) {
        ec_raw = normalised_text(ec_raw);
        if (in_kind_set(ec_raw)) {
            ec_kind = ec_raw;
        }
    }
    return py::make_tuple(batches, divisor, ec_kind);
}

namespace {

// Reads the settings file, waiting while it is empty or holds null, then
// empties it once: after the read, so a host write that lands during the wait
// is not lost, and the document is consumed by this run only.
py::object consume_settings_file(const Namespace &ns) {
    py::object os = ns.get("os");
    py::object user_data_path = os.attr("path").attr("join")(os.attr("getenv")("APPDATA"), "Tarnwick_Roulette");
    os.attr("makedirs")(user_data_path, py::arg("exist_ok") = true);
    py::object file_path = ns.get("os").attr("path").attr("join")(user_data_path, "form_data.txt");

    py::object data = ns.get("read_data_from_file")(file_path);
    while (data.is_none()) {
        ns.get("time").attr("sleep")(kWaitPause);
        data = ns.get("read_data_from_file")(file_path);
    }
    ns.get("open")(file_path, "w").attr("close")();
    return data;
}

}  // namespace

Triple resolve(const Namespace &ns, py::object number) {
    if (eq(number, int_obj(0))) {
        py::object data = consume_settings_file(ns);
        std::vector<py::object> parts = unpack(ns.get("process_pellum_data")(data), 3);
        py::list values;
        for (auto &part : parts) {
            values.append(part);
        }
        number = values;
    }

    Triple t;
    t.batches = or_default([&] { return to_int(item(number, 0)); }, int_obj(kDefaultBatches));
    t.batches = odd_at_least_one(t.batches);

    t.divisor = or_default([&] { return to_float(item(number, 1)); }, float_obj(kDefaultDivisor));
    t.divisor = usable_divisor(t.divisor);

    t.ec_kind = py::str(kDefaultKind);
    if (gt(length(number), int_obj(2))) {
        t.ec_kind = normalised_text(item(number, 2));
    }
    if (!is_kind(t.ec_kind)) {
        t.ec_kind = py::str(kDefaultKind);
    }
    return t;
}

}  // namespace velmora::settings
