// The simulated driver tree: directories and entries under "/kelvo", each
// entry a value of bytes with optional hooks that give a card's behaviour.
// One Sim serves every connection of a run; requests are handled one at a
// time, so hooks need no locking.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sim_model.h"

namespace ksim {

struct Sim;
struct Entry;

// Result of a hook: ok, or refused with an errno the device file reports.
struct HookResult {
    int err = 0;  // 0: accepted; otherwise an errno (EINVAL for a refused value)
    static HookResult ok() { return {}; }
    static HookResult refuse(int e) { return {e}; }
};

// Computes the value a READ returns (default: the stored value).
using ReadHook = std::function<HookResult(Sim&, Entry&, std::string& out)>;
// Takes the data of a WRITE (default: store it as the value).
using WriteHook = std::function<HookResult(Sim&, Entry&, std::string_view data)>;

struct Entry {
    std::string name;
    std::uint32_t pmask = 0;
    std::string value;
    ReadHook on_read;
    WriteHook on_write;
};

// Names looked up by string_view without making a string.
struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

struct Dir {
    std::string name;
    std::vector<std::unique_ptr<Dir>> dirs;       // listing order
    std::vector<std::unique_ptr<Entry>> entries;  // listing order
    // The same, by name: a directory of many thousand members (cards, VMs)
    // is built in time linear in their number. Only the functions below add
    // or remove members.
    std::unordered_map<std::string, Dir*, NameHash, std::equal_to<>> dir_index;
    std::unordered_map<std::string, Entry*, NameHash, std::equal_to<>> entry_index;

    Dir* find_dir(std::string_view n);
    Entry* find_entry(std::string_view n);
    Dir& dir(std::string_view n);      // get or append
    Entry& entry(std::string_view n);  // get or append
    bool remove_dir(std::string_view n);
    bool remove_entry(std::string_view n);
};

struct Sim {
    Dir root;     // "/kelvo"
    Model model;  // the cards and VMs the tree is generated from
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();

    // Paths are relative to the root, levels separated by "/".
    Dir& mkdirs(std::string_view dir_path);
    Dir* find_dir(std::string_view dir_path);
    // "dir/sub/entry": creates the directories, sets the value, returns the entry.
    Entry& put(std::string_view entry_path, std::string value);
    Entry* find_entry(std::string_view entry_path);

    // Seconds since the simulator started (the card's clock).
    double elapsed() const;

    // Appends a line "NOTE <text>" to the request trace (when one is kept).
    void note(std::string_view text);
    // Appends a line "VIOLATION <text>" to the trace and counts it.
    void violation(std::string_view text);
    unsigned violations = 0;

    // Set by the trace writer; left empty when no trace is kept.
    std::function<void(std::string_view line)> trace_sink;
};

}  // namespace ksim
