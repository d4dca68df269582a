/*
 * Builds the paths of the driver's nodes and parses numbers back out of directory names. Each
 * builder fills a local Path through its BoundedText and returns the Node by value, so callers own
 * the result and no state is shared. Overlong paths are cut without any error. The parsers return
 * false for a name that does not match.
 */
#include "kelvo/driver_tree.h"

#include <cstdio>
#include <cstring>

#include "kelvo/bounded_text.h"

namespace driver_tree {

namespace {

// A node path put together piece by piece, cut at 255 characters as the
// request's path field takes it.
struct Path {
    // node must stay declared before text: members are initialised in this order, and text's
    // constructor already writes a terminator into node.text.
    Node node{};
    BoundedText text{node.text, sizeof node.text};
};

}  // namespace

Node child(const char* parent, const char* name) {
    Path p;
    p.text.put(parent).put("/").put(name);
    return p.node;
}

bool parse_bus_dir_name(const char* name, int& card) { return std::sscanf(name, "vorn2_bus_%d", &card) == 1; }

// Three digits at least: card 7 gives "vorn2_007", card 1234 gives "vorn2_1234".
Node card(int card) {
    Path p;
    p.text.put("vorn2_").put_signed(card, 3);
    return p.node;
}

Node card_dmi(int card) {
    Path p;
    p.text.put("vorn2_").put_signed(card, 3).put("/dmi");
    return p.node;
}

// The function number appears twice: card 3, function 2 gives "vorn2_003/ifun_02/ifdma_02".
Node ifun_engine(int card, UINT32 function) {
    Path p;
    p.text.put("vorn2_").put_signed(card, 3).put("/ifun_").put_unsigned(function, 2);
    p.text.put("/ifdma_").put_unsigned(function, 2);
    return p.node;
}

Node gfun_engine(int card, UINT32 function, UINT32 engine) {
    Path p;
    p.text.put("vorn2_").put_signed(card, 3).put("/gfun_").put_unsigned(function, 2);
    p.text.put("/dma_").put_unsigned(engine, 2);
    return p.node;
}

Node gfun_function(int card, UINT32 function) {
    Path p;
    p.text.put("vorn2_").put_signed(card, 3).put("/gfun_").put_unsigned(function, 2);
    return p.node;
}

namespace {

// "<prefix>" followed by decimal digits only.
bool parse_numbered(const char* name, const char* prefix, UINT32& number) {
    const std::size_t n = std::strlen(prefix);
    // A bare prefix with no digits is refused; number is written only on success.
    if (std::strncmp(name, prefix, n) != 0 || name[n] == '\0') return false;
    UINT64 v = 0;
    for (const char* p = name + n; *p != '\0'; ++p) {
        // Checking v before the multiplication bounds it for any length of input. 4294967296 still
        // passes here, as v is 429496729 before its last digit, and is refused after the loop.
        if (*p < '0' || *p > '9' || v > 0xFFFFFFFFu / 10) return false;
        v = v * 10 + static_cast<UINT64>(*p - '0');
    }
    if (v > 0xFFFFFFFFu) return false;
    number = static_cast<UINT32>(v);
    return true;
}

}  // namespace

bool parse_ifun_dir_name(const char* name, UINT32& function) { return parse_numbered(name, "ifun_", function); }

bool parse_gfun_dir_name(const char* name, UINT32& function) { return parse_numbered(name, "gfun_", function); }

bool parse_gfun_engine_dir_name(const char* name, UINT32& engine) { return parse_numbered(name, "dma_", engine); }

namespace {

// vminfo_mgr/VMINFO-(name)
BoundedText& put_vm_dir(BoundedText& t, const char* vm_name) {
    return t.put(VMINFO_MGR).put("/VMINFO-(").put(vm_name).put(")");
}

}  // namespace

Node vm_dir(const char* vm_name) {
    Path p;
    put_vm_dir(p.text, vm_name);
    return p.node;
}

// Takes the directory name as it was listed, without adding the "VMINFO-(" wrapping. At most 64
// characters are read, so a name field that fills its room without a terminator is not overrun.
Node vm_dir_listed(const char* dir_name) {
    Path p;
    p.text.put(VMINFO_MGR).put("/").put_at_most(dir_name, 64);
    return p.node;
}

// A path cut at 255 characters and then extended and cut again is the
// whole path cut once: the nodes below a VM's directory are put together in
// one go.
Node gmi(const char* vm_name) {
    Path p;
    put_vm_dir(p.text, vm_name).put("/GMI-").put(vm_name);
    return p.node;
}

// Like gmi(), but below a VM directory node the caller already has.
Node gmi_in(const Node& vm_dir, const char* vm_name) {
    Path p;
    p.text.put(vm_dir.text).put("/GMI-").put(vm_name);
    return p.node;
}

// For VM "a" and session 12 the path ends in "/GMI-a/GMI-a-sess_0012".
Node session(const char* vm_name, UINT32 number) {
    Path p;
    put_vm_dir(p.text, vm_name)
        .put("/GMI-")
        .put(vm_name)
        .put("/GMI-")
        .put(vm_name)
        .put("-sess_")
        .put_unsigned(number, 4);
    return p.node;
}

// Writes just the last component of session()'s path; cap must be at least 1 and longer names are
// cut.
void session_node_name(const char* vm_name, UINT32 number, char* out, std::size_t cap) {
    BoundedText(out, cap).put("GMI-").put(vm_name).put("-sess_").put_unsigned(number, 4);
}

Node session_ifun_proto(const Node& session) { return child(session.text, "ifun_proto"); }

Node session_vsmbus(const Node& session) { return child(session.text, "vsmbus"); }

Node session_channel(const Node& session, const char* chnl) {
    Path p;
    p.text.put(session.text).put("/vsmbus/").put(chnl);
    return p.node;
}

// Both ids are written as signed numbers, so 0xFFFFFFFF appears as "-1".
Node disp_mgr_session(UINT32 vmid, UINT32 session) {
    Path p;
    p.text.put(DISP_MGR).put("/DISP_MGR-").put_signed(static_cast<std::int32_t>(vmid));
    p.text.put("-").put_signed(static_cast<std::int32_t>(session));
    return p.node;
}

// Null selects the tree's root instead of a VM's directory.
Node property_node(const char* vm_name_or_null) {
    if (vm_name_or_null != nullptr) return vm_dir(vm_name_or_null);
    Path p;
    p.text.put(ROOT);
    return p.node;
}

}  // namespace driver_tree
