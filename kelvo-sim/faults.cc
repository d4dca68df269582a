/*
 * Turns the scenario's "faults" array into checked records and decides which of them apply to a
 * request. parse_faults runs first and rejects the whole list at the first bad record.
 * match_faults then merges the faults that fit a request's path into one set of effects, which the
 * caller has to carry out. Each fault counts the requests it has matched, so the same vector must
 * be kept between calls and match_faults called once per request.
 */
#include "faults.h"

#include "sim_numbers.h"

#include <cerrno>
#include <stdexcept>
#include <utility>

namespace ksim {

namespace {

struct ErrnoName {
    const char* name;
    int value;
};

// Names map to the host's errno values. The list is repeated in the key table and in get_errno's
// message, so a new name belongs in all three.
constexpr ErrnoName kErrnoNames[] = {
    {"EIO", EIO},       {"EINVAL", EINVAL}, {"ENOENT", ENOENT},       {"EPERM", EPERM},
    {"EACCES", EACCES}, {"EBUSY", EBUSY},   {"EAGAIN", EAGAIN},       {"ENODEV", ENODEV},
    {"ENXIO", ENXIO},   {"ENOSPC", ENOSPC}, {"ETIMEDOUT", ETIMEDOUT}, {"EFAULT", EFAULT},
};

constexpr ScenarioKey kKeys[] = {
    {"faults[]", "path", kText, "required",
     "the request path as sent, `/kelvo` or under `/kelvo/`; `\"*\"` matches every request"},
    {"faults[]", "nth", kWhole, "every request", "only the n-th request to the path (from 1)"},
    {"faults[]", "withhold", kBool, "`false`",
     "the request is carried out but its response never becomes readable: poll never reports it, and the "
     "tool's wait times out"},
    {"faults[]", "type", kWhole, "the request's", "the response header's `type` (0 to 4294967295)"},
    {"faults[]", "nr_bytes", kWhole, "the body's length",
     "the response header's `nr_bytes`; the body sent stays the real one"},
    {"faults[]", "fail", kText, "none",
     "`\"write\"`: the write() of the request fails and the request has no effect; `\"read\"`: the request "
     "is carried out, poll reports the response, and the read() of it fails"},
    {"faults[]", "errno", kText | kWhole, "`EIO`",
     "the errno of `fail`: a number or one of EIO, EINVAL, ENOENT, EPERM, EACCES, EBUSY, EAGAIN, ENODEV, "
     "ENXIO, ENOSPC, ETIMEDOUT, EFAULT"},
    {"faults[]", "oversize", kBool, "`false`",
     "the read returns as many bytes as it asked for: the response, then zeros"},
    {"faults[]", "extra_dirs", kWhole, "`0`",
     "a listing of the path (an existing directory) gets that many more directory records after its own: "
     "`extra_dir_000`, `extra_dir_001`, ... (at least three digits)"},
    {"faults[]", "extra_entries", kWhole, "`0`", "the same for entry records: `extra_entry_000`, ... (mask 0)"},
    {"faults[]", "delay_ms", kWhole, "`0`",
     "the response becomes readable that many milliseconds after the request's write() (0 to 4294967295): "
     "poll reports it then, and a read() before then returns 0 bytes. Other connections are answered "
     "meanwhile. With `\"path\": \"*\"`, a driver that answers every request slowly; a delay beyond the "
     "tool's wait makes it time out"},
};

// Builds messages such as: "faults"[2] key "nth": counts requests from 1. The index counts from 0,
// and an empty key leaves out the key part. It is marked noreturn because get_errno relies on it
// to end the branch for unknown names.
[[noreturn]] void fail(std::size_t index, std::string_view key, std::string_view what) {
    std::string where = "\"faults\"[" + std::to_string(index) + "]";
    if (!key.empty()) where += " key \"" + std::string(key) + "\"";
    throw std::runtime_error(where + ": " + std::string(what));
}

std::uint32_t get_u32(const nlohmann::json& v, std::size_t index, std::string_view key) {
    return json_u32(v, "\"faults\"[" + std::to_string(index) + "] key \"" + std::string(key) + "\"");
}

bool get_bool(const nlohmann::json& v, std::size_t index, std::string_view key) {
    if (!v.is_boolean()) fail(index, key, "must be true or false");
    return v.get<bool>();
}

int get_errno(const nlohmann::json& v, std::size_t index) {
    if (v.is_string()) {
        for (const auto& e : kErrnoNames)
            if (v.get<std::string>() == e.name) return e.value;
        fail(index, "errno",
             "unknown name (EIO, EINVAL, ENOENT, EPERM, EACCES, EBUSY, EAGAIN, "
             "ENODEV, ENXIO, ENOSPC, ETIMEDOUT, EFAULT or a number)");
    }
    // The kind is tested first, since get() on a value that isn't a number would throw the
    // library's own error without the fault's place. 0 is refused because parse_fault reads it as
    // "not given".
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() < 1 || v.get<std::uint64_t>() > 4095)
        fail(index, "errno", "must be an errno name or a number from 1 to 4095");
    return v.get<int>();
}

// Checks each key as it comes and leaves rules that involve several keys until after the loop,
// because "errno" may be visited before "fail".
Fault parse_fault(const nlohmann::json& j, std::size_t index) {
    if (!j.is_object()) fail(index, "", "every fault is an object");
    Fault f;
    // Records that an effect key is present, not what it says: "withhold": false is enough to pass
    // the check below.
    bool has_effect = false;
    bool has_errno = false;
    for (const auto& [key, v] : j.items()) {
        if (key == "path") {
            if (!v.is_string()) fail(index, key, "must be a request path");
            f.path = v.get<std::string>();
            // rfind with position 0 is a prefix test. It accepts /kelvo/x and rejects /kelvox.
            if (f.path != "*" && f.path != "/kelvo" && f.path.rfind("/kelvo/", 0) != 0)
                fail(index, key, "must be /kelvo or a path under /kelvo/ (or \"*\": every request)");
        } else if (key == "nth") {
            f.nth = get_u32(v, index, key);
            if (f.nth == 0) fail(index, key, "counts requests from 1");
        } else if (key == "withhold") {
            f.withhold = get_bool(v, index, key);
            has_effect = true;
        } else if (key == "type") {
            f.type = get_u32(v, index, key);
            has_effect = true;
        } else if (key == "nr_bytes") {
            f.nr_bytes = get_u32(v, index, key);
            has_effect = true;
        } else if (key == "fail") {
            // A value that isn't a string compares unequal to both words and so ends in the same
            // error.
            if (v == "write")
                f.fail = Fault::Fail::write;
            else if (v == "read")
                f.fail = Fault::Fail::read;
            else
                fail(index, key, "must be \"write\" or \"read\"");
            has_effect = true;
        } else if (key == "errno") {
            f.err = get_errno(v, index);
            has_errno = true;
        } else if (key == "oversize") {
            f.oversize = get_bool(v, index, key);
            has_effect = true;
        } else if (key == "extra_dirs") {
            f.extra_dirs = get_u32(v, index, key);
            has_effect = true;
        } else if (key == "extra_entries") {
            f.extra_entries = get_u32(v, index, key);
            has_effect = true;
        } else if (key == "delay_ms") {
            f.delay_ms = get_u32(v, index, key);
            has_effect = true;
        }
    }
    if (f.path.empty()) fail(index, "path", "is missing");
    if (!has_effect)
        fail(index, "",
             "has no effect (withhold, type, nr_bytes, fail, oversize, "
             "extra_dirs, extra_entries or delay_ms)");
    if (has_errno && f.fail == Fault::Fail::none) fail(index, "errno", "needs \"fail\"");
    // EIO is filled in even without "fail", which has no effect: match_faults uses the number only
    // for a write or read failure.
    if (f.err == 0) f.err = EIO;
    return f;
}

}  // namespace

const KeyTable kFaultKeys = {"faults", kKeys};

// Merges in list order. The on/off effects add up, while for the others a later fault replaces the
// value of an earlier one. Without a match the result is a default FaultEffects.
FaultEffects match_faults(std::vector<Fault>& faults, std::string_view path) {
    FaultEffects fx;
    for (Fault& f : faults) {
        if (f.path != path && f.path != "*") continue;
        // Counted before the nth test, so the first matching request is number 1. With nth 3 the
        // fault skips two requests, applies to the third and to none of the next ones. For "*" the
        // count runs over all requests, whatever their path.
        ++f.seen;
        if (f.nth != 0 && f.seen != f.nth) continue;
        fx.withhold = fx.withhold || f.withhold;
        if (f.type) fx.type = f.type;
        if (f.nr_bytes) fx.nr_bytes = f.nr_bytes;
        // Write and read errors are kept apart, so two faults on one path can set both.
        if (f.fail == Fault::Fail::write) fx.write_err = f.err;
        if (f.fail == Fault::Fail::read) fx.read_err = f.err;
        fx.oversize = fx.oversize || f.oversize;
        if (f.extra_dirs) fx.extra_dirs = f.extra_dirs;
        if (f.extra_entries) fx.extra_entries = f.extra_entries;
        // Tests whether a delay is present, not its size, so a later delay_ms of 0 cancels an
        // earlier delay.
        if (f.delay_ms) fx.delay_ms = *f.delay_ms;
    }
    return fx;
}

// Keeps the scenario's order, on which the precedence in match_faults depends. An empty array is
// valid and gives no faults.
std::vector<Fault> parse_faults(const nlohmann::json& faults) {
    if (!faults.is_array()) throw std::runtime_error("\"faults\" must be an array of objects");
    std::vector<Fault> out;
    for (std::size_t i = 0; i < faults.size(); ++i) out.push_back(parse_fault(faults[i], i));
    return out;
}

}  // namespace ksim
