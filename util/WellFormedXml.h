// SPDX-License-Identifier: MIT
#pragma once

#include <string_view>

namespace vexa {

// True when the text is a plain, well-formed XML document: an optional
// declaration, comments, elements with quoted attributes and text, properly
// nested and not too deep. OpenCV's XML reader crashes on some malformed
// files (stray "<?", NUL bytes, cut-off tags), so settings and histogram
// files a user may have damaged pass through this first.
bool isWellFormedXml(std::string_view text);

}  // namespace vexa
