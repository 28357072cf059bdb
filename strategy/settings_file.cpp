#include "settings_file.hpp"

#include "interp_numbers.hpp"
#include "rules/settings.hpp"

namespace velmora::settings {

namespace {

const char *const kBatchesKeys[] = {"batches", "pellum_batches"};
const char *const kDivisorKeys[] = {"divisor", "pellum_divisor"};
const char *const kEcKeys[] = {"ec", "pellum_ec"};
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

// `text in valid_ec`, the set of the six kinds: hashed, then compared.
bool in_kind_set(py::handle text) {
    py::set valid_ec;
    for (const char *kind : rules::kKinds) {
        valid_ec.add(py::str(kind));
    }
    return contains(valid_ec, text);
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

py::object process_pellum_data(const Namespace &ns, py::handle data) {
    InterpNumbers a(ns);
    rules::Mended mended;  // the file's values are mended silently
    py::object batches_raw = first_supplied(data, kBatchesKeys);
    py::object batches =
        or_default([&] { return to_int(to_float(batches_raw)); }, int_obj(rules::kDefaultBatches));
    batches = rules::odd_batches(a, batches, mended);

    py::object divisor_raw = first_supplied(data, kDivisorKeys);
    py::object divisor = or_default([&] { return to_float(divisor_raw); }, float_obj(rules::kDefaultDivisor));
    divisor = rules::usable_divisor(a, divisor, mended);

    py::object ec_raw = first_supplied(data, kEcKeys);
    py::object ec_kind = py::str(rules::kKinds[rules::kDefaultKind]);
    if (!ec_raw.is_none()) {
        ec_raw = a.normalised_text(ec_raw);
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

    rules::Played<py::object> played = rules::direct_settings(InterpNumbers(ns), number);
    return Triple{played.batches, played.divisor, played.kind};
}

}  // namespace velmora::settings
