// The driver tree's layout: every node path the tool reads, writes or lists,
// and the reading of a listing record's name. Paths are built into fixed
// buffers of 256 bytes and cut at 255 characters, as the request's path field
// takes them; nothing here allocates or logs.
#pragma once

#include <cstddef>
#include <cstring>

#include "vorn_types.h"

namespace driver_tree {

constexpr std::size_t NODE_LEN = 256;

// A node path: the directory argument of a read, write or list.
struct Node {
    char text[NODE_LEN];
    [[nodiscard]] const char* c_str() const { return text; }
};

// A fixed name field that may fill its field without a terminator (a listing
// record's 64-byte name, a collector's or event's name), as a C string.
template <std::size_t N>
struct FieldName {
    char text[N + 1];
};
template <std::size_t N>
FieldName<N> field_name(const char (&field)[N]) {
    FieldName<N> n{};
    std::memcpy(n.text, field, N);
    return n;
}
using ListedName = FieldName<64>;  // sVORN_USIF_DIR_ENTRY::dir_name, sVORN_USIF_USER_ENTRY::name

// A listed sub-directory's node: <parent>/<name>.
Node child(const char* parent, const char* name);

// Top-level nodes.
inline constexpr const char* ROOT = "";
inline constexpr const char* DEVICES = "devices";        // lists one vorn2_bus_N per card
inline constexpr const char* VMINFO_MGR = "vminfo_mgr";  // lists one VMINFO-(name) per VM
inline constexpr const char* DISP_MGR = "disp_mgr";

// The card number of a "vorn2_bus_N" directory of the devices listing;
// false when the name does not have that form.
bool parse_bus_dir_name(const char* name, int& card);

// A card's own directory "vorn2_NNN" and its nodes.
Node card(int card);
Node card_dmi(int card);                                     // vorn2_NNN/dmi
Node ifun_engine(int card, UINT32 function);                 // vorn2_NNN/ifun_FF/ifdma_FF
Node gfun_engine(int card, UINT32 function, UINT32 engine);  // vorn2_NNN/gfun_FF/dma_EE
Node gfun_function(int card, UINT32 function);               // vorn2_NNN/gfun_FF
// The number of a listed "ifun_FF", "gfun_FF" or "dma_EE" directory of a card;
// false for a name of another form.
bool parse_ifun_dir_name(const char* name, UINT32& function);
bool parse_gfun_dir_name(const char* name, UINT32& function);
bool parse_gfun_engine_dir_name(const char* name, UINT32& engine);

// A VM's directory, by its name or as listed under vminfo_mgr.
Node vm_dir(const char* vm_name);          // vminfo_mgr/VMINFO-(name)
Node vm_dir_listed(const char* dir_name);  // vminfo_mgr/<listed name, at most 64 bytes>
// The VM's GMI node inside its directory.
Node gmi(const char* vm_name);                         // vminfo_mgr/VMINFO-(name)/GMI-name
Node gmi_in(const Node& vm_dir, const char* vm_name);  // <vm_dir>/GMI-name

// A VM session's node and its sub-nodes. Session numbers have four digits.
Node session(const char* vm_name, UINT32 number);  // <gmi>/GMI-name-sess_NNNN
// The session node's own name, GMI-name-sess_NNNN, into a field of cap bytes.
void session_node_name(const char* vm_name, UINT32 number, char* out, std::size_t cap);
Node session_ifun_proto(const Node& session);                 // <session>/ifun_proto
Node session_vsmbus(const Node& session);                     // <session>/vsmbus
Node session_channel(const Node& session, const char* chnl);  // <session>/vsmbus/<img|data>

// The display manager's node of one VM session.
Node disp_mgr_session(UINT32 vmid, UINT32 session);  // disp_mgr/DISP_MGR-<vmid>-<session>

// The node of the VM properties: the root, or the named VM's directory.
Node property_node(const char* vm_name_or_null);

}  // namespace driver_tree
