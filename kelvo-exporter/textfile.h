// The exposition as a file for node_exporter's textfile collector: written
// to a temporary file in the same directory, then renamed over the path, so
// that a reader never sees half a file. The temporary's name is
// ".BASE.tmp-XXXXXX", which the collector (reading *.prom only) ignores.
#pragma once

#include <string>
#include <string_view>

namespace kelvo {

// Empty when path may be written: it does not exist, or is a regular file.
// Otherwise why not ("PATH: a directory, not a regular file; nothing is
// written"): a device, directory, socket, FIFO or symbolic link is never
// replaced (a link is not followed either).
std::string textfile_refusal(const std::string& path);

// Writes text to path; false with the reason ("PATH: what failed") when it
// could not, or when textfile_refusal refuses the path.
bool write_textfile(const std::string& path, std::string_view text, std::string& error);

// Removes the temporaries that a run killed mid-write left beside path.
void remove_stale_temporaries(const std::string& path);

}  // namespace kelvo
