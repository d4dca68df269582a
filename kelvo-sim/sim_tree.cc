/*
 * Keeps the tree of directories and entries and reaches its members by path. Paths are cut into
 * levels and walked from the root; mkdirs() and put() create what is missing, while the find
 * functions return nullptr. A directory owns its members in vectors and indexes them by name, and
 * the add and remove helpers change both together.
 */
#include "sim_tree.h"

#include <algorithm>

namespace ksim {

namespace {

// Calls f for every non-empty level of a "/"-separated path; stops and
// returns false as soon as f does.
template <typename F>
bool for_each_level(std::string_view path, F&& f) {
    while (!path.empty()) {
        std::size_t cut = path.find('/');
        std::string_view level = path.substr(0, cut);
        path = cut == std::string_view::npos ? std::string_view{} : path.substr(cut + 1);
        // Empty levels are skipped, so "/a//b/" visits a and b.
        if (!level.empty() && !f(level)) return false;
    }
    return true;
}

// Splits "a/b/c" into the directory part "a/b" and the last level "c".
void split_last(std::string_view path, std::string_view& dir, std::string_view& last) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    // Trailing slashes are gone by now: "a/b/" gives "a" and "b", and "/" leaves both parts empty.
    std::size_t cut = path.rfind('/');
    if (cut == std::string_view::npos) {
        dir = {};
        last = path;
    } else {
        dir = path.substr(0, cut);
        last = path.substr(cut + 1);
    }
}

template <typename T>
T* find_named(const std::unordered_map<std::string, T*, NameHash, std::equal_to<>>& index, std::string_view n) {
    auto it = index.find(n);
    return it == index.end() ? nullptr : it->second;
}

// Callers look the name up first, because emplace() would keep an existing index entry while the
// vector gained a second member of that name. The index may hold raw pointers since each member
// sits in its own allocation and stays put when the vector grows.
template <typename T>
T& add_named(std::vector<std::unique_ptr<T>>& v, std::unordered_map<std::string, T*, NameHash, std::equal_to<>>& index,
             std::string_view n) {
    v.push_back(std::make_unique<T>());
    v.back()->name = std::string(n);
    index.emplace(v.back()->name, v.back().get());
    return *v.back();
}

template <typename T>
bool remove_named(std::vector<std::unique_ptr<T>>& v,
                  std::unordered_map<std::string, T*, NameHash, std::equal_to<>>& index, std::string_view n) {
    auto at = index.find(n);
    if (at == index.end()) return false;
    // Copied out because erasing the index entry invalidates the iterator.
    const T* gone = at->second;
    index.erase(at);
    // This destroys the member, a directory with its whole subtree, so references to it end here.
    // The remaining members keep their listing order.
    v.erase(std::find_if(v.begin(), v.end(), [&](const auto& p) { return p.get() == gone; }));
    return true;
}

}  // namespace

Dir* Dir::find_dir(std::string_view n) { return find_named(dir_index, n); }
Entry* Dir::find_entry(std::string_view n) { return find_named(entry_index, n); }

Dir& Dir::dir(std::string_view n) {
    if (Dir* d = find_dir(n)) return *d;
    return add_named(dirs, dir_index, n);
}

Entry& Dir::entry(std::string_view n) {
    if (Entry* e = find_entry(n)) return *e;
    return add_named(entries, entry_index, n);
}

bool Dir::remove_dir(std::string_view n) { return remove_named(dirs, dir_index, n); }
bool Dir::remove_entry(std::string_view n) { return remove_named(entries, entry_index, n); }

Dir& Sim::mkdirs(std::string_view dir_path) {
    Dir* d = &root;
    for_each_level(dir_path, [&](std::string_view level) {
        d = &d->dir(level);
        return true;
    });
    return *d;
}

Dir* Sim::find_dir(std::string_view dir_path) {
    Dir* d = &root;
    if (!for_each_level(dir_path, [&](std::string_view level) {
            d = d->find_dir(level);
            // Stops the walk at a missing level, before the next step would use a null d. An empty
            // path visits no level and gives the root.
            return d != nullptr;
        }))
        return nullptr;
    return d;
}

Entry& Sim::put(std::string_view entry_path, std::string value) {
    std::string_view dir, name;
    split_last(entry_path, dir, name);
    Entry& e = mkdirs(dir).entry(name);
    // An entry that already exists keeps its hooks and pmask; only the value is replaced.
    e.value = std::move(value);
    return e;
}

Entry* Sim::find_entry(std::string_view entry_path) {
    std::string_view dir, name;
    split_last(entry_path, dir, name);
    // An empty path or one of slashes alone names the root, which is not an entry.
    if (name.empty()) return nullptr;
    Dir* d = find_dir(dir);
    return d ? d->find_entry(name) : nullptr;
}

double Sim::elapsed() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); }

void Sim::note(std::string_view text) {
    if (!trace_sink) return;
    std::string line = "NOTE ";
    line += text;
    trace_sink(line);
}

void Sim::violation(std::string_view text) {
    // Counted before the sink is checked, so the count holds in a run without a trace too.
    ++violations;
    if (!trace_sink) return;
    std::string line = "VIOLATION ";
    line += text;
    trace_sink(line);
}

}  // namespace ksim
