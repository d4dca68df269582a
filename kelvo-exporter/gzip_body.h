// A body compressed with gzip (zlib), for clients sending Accept-Encoding: gzip.
#pragma once

#include <string>
#include <string_view>

namespace kelvo {

// The gzip stream of text; empty when zlib fails.
std::string gzip_body(std::string_view text);

}  // namespace kelvo
