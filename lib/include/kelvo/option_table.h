// The option table as data: one row per name, made from a program's rows
// (kelvo-ctrl's options.def, found on its include path; another program
// names its own file by KELVO_OPTIONS_DEF before including this header, as
// kelvo-exporter's exporter_options.def). The program parses with it; its
// help, manual and completions print from it.
#pragma once

#ifndef KELVO_OPTIONS_DEF
#define KELVO_OPTIONS_DEF "options.def"
#endif

#include <getopt.h>

#include <algorithm>
#include <array>
#include <cstddef>

// How a number argument is read.
enum class NumberKind {
    none,        // the argument is text
    saturating,  // signed decimal, saturated at the 32-bit limits, no digits giving 0
    digits,      // decimal digits only, within lo..hi, else refused
    level,       // as digits, or a minus sign and digits read as saturating (the command refuses it)
    card,        // decimal digits only, within lo..hi; the device-number check refuses the rest
    period,      // as digits, but what reads as 0 saturating (0, no digits) is left to the option's own refusal
};

struct NumberRule {
    NumberKind kind;
    long long lo;
    long long hi;
};

constexpr NumberRule NUM_NONE{NumberKind::none, 0, 0};
constexpr NumberRule NUM_SATURATING{NumberKind::saturating, 0, 0};
constexpr NumberRule NUM_DIGITS(long long lo, long long hi) { return {NumberKind::digits, lo, hi}; }
constexpr NumberRule NUM_LEVEL{NumberKind::level, 0, 2147483647};
constexpr NumberRule NUM_CARD{NumberKind::card, 0, 2147483647};
constexpr NumberRule NUM_PERIOD{NumberKind::period, 1, 2147483647};

// What completes an option's argument in the shells.
enum class Complete { none, file, directory, card, vm, session, collector, category };

// The sections of the help and the manual, in the order they are shown
// (the KELVO_GROUP rows; one is named help).
enum class Group {
#define KELVO_GROUP(ID, title) ID,
#define KELVO_OPTION(...)
#define KELVO_ALIAS(...)
#include KELVO_OPTIONS_DEF
#undef KELVO_GROUP
#undef KELVO_OPTION
#undef KELVO_ALIAS
};

struct GroupTitle {
    Group group;
    const char* title;
};
inline constexpr GroupTitle kGroupTitles[] = {
#define KELVO_GROUP(ID, title) {Group::ID, title},
#define KELVO_OPTION(...)
#define KELVO_ALIAS(...)
#include KELVO_OPTIONS_DEF
#undef KELVO_GROUP
#undef KELVO_OPTION
#undef KELVO_ALIAS
};

// Option identifiers, one per option (names of one option share it).
enum OptId {
    OPT_FIRST_ = 999,
#define KELVO_OPTION(ID, ...) OPT_##ID,
#define KELVO_ALIAS(ID, name, has_arg)
#include KELVO_OPTIONS_DEF
#undef KELVO_OPTION
#undef KELVO_ALIAS
    OPT_END_,
};

// One name of an option. The first name of an option (primary) carries its
// description; its other names follow wherever the getopt order puts them.
struct OptionRow {
    const char* name;
    OptId id;
    int has_arg;
    bool primary;
    const char* arg_name;
    NumberRule number;
    Complete complete;
    Group group;
    const char* help;
};

inline constexpr OptionRow kOptionRows[] = {
#define KELVO_OPTION(ID, name, has_arg, arg_name, rule, complete, group, help, ...) \
    {name, OPT_##ID, has_arg, true, arg_name, rule, complete, group, help},
#define KELVO_ALIAS(ID, name, has_arg) {name, OPT_##ID, has_arg, false, "", NUM_NONE, Complete::none, Group::help, ""},
#include KELVO_OPTIONS_DEF
#undef KELVO_OPTION
#undef KELVO_ALIAS
};
inline constexpr std::size_t kNrOptionNames = sizeof(kOptionRows) / sizeof(kOptionRows[0]);

// The row that describes option id (its first name).
constexpr const OptionRow& primary_row(OptId id) {
    for (const OptionRow& s : kOptionRows) {
        if (s.primary && s.id == id) return s;
    }
    return kOptionRows[0];  // not reached: every identifier has its row
}

// Every other name of an option takes the same argument as its first.
constexpr bool aliases_agree() {
    return std::ranges::all_of(kOptionRows,
                               [](const OptionRow& s) { return s.primary || primary_row(s.id).has_arg == s.has_arg; });
}
static_assert(aliases_agree(), "an option's names must take the same argument");

// The getopt_long_only table, ended by a zero row.
constexpr std::array<option, kNrOptionNames + 1> make_getopt_table() {
    std::array<option, kNrOptionNames + 1> t{};
    for (std::size_t i = 0; i < kNrOptionNames; ++i) {
        t[i] = option{kOptionRows[i].name, kOptionRows[i].has_arg, nullptr, kOptionRows[i].id};
    }
    t[kNrOptionNames] = option{nullptr, 0, nullptr, 0};
    return t;
}
inline constexpr std::array<option, kNrOptionNames + 1> kGetoptTable = make_getopt_table();

// For a switch on the option's identifier: each row's store statements as
// its case (#define KELVO_OPTION KELVO_OPTION_STORE_CASE before including the
// rows).
#define KELVO_OPTION_STORE_CASE(ID, name, has_arg, arg_name, rule, complete, group, help, ...) \
    case OPT_##ID: {                                                                           \
        __VA_ARGS__                                                                            \
    } break;

// "-v, --vm-name VM": every name of the option (one dash for one letter, two
// for longer names) and its argument; cut to len - 1 characters. Returns the
// label's length.
inline std::size_t option_label(const OptionRow& primary, char* buf, std::size_t len) {
    std::size_t pos = 0;
    auto append = [&](const char* text) {
        for (; *text != '\0' && pos + 1 < len; ++text) buf[pos++] = *text;
        buf[pos] = '\0';
    };
    buf[0] = '\0';
    bool first = true;
    for (const OptionRow& s : kOptionRows) {
        if (s.id != primary.id) continue;
        if (!first) append(", ");
        first = false;
        append(s.name[0] != '\0' && s.name[1] == '\0' ? "-" : "--");
        append(s.name);
    }
    if (primary.has_arg == required_argument) {
        append(" ");
        append(primary.arg_name);
    } else if (primary.has_arg == optional_argument) {
        append("[=");
        append(primary.arg_name);
        append("]");
    }
    return pos;
}
