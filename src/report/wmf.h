// Page images: a page's display list written as a placeable Windows metafile whose logical unit is
// a thousandth of an inch, so that every position of the page is written as it stands. The byte
// layout is given as a grammar in wmf.cpp and in docs/page-images.md.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/status.h"
#include "report/page.h"

namespace kolva::report {

// The metafile bytes of `page` on a paper of `paperWidth` x `paperHeight` mils. Texts are written
// in Windows-1252; a character it cannot hold is written as "?". Coordinates beyond 32767 mils
// (the 16-bit limit) are clamped.
std::vector<std::uint8_t> encodeWmf(const Page& page, int paperWidth, int paperHeight);

// Writes encodeWmf(...) to `path`, replacing the file. IoError naming the path when it cannot be
// written completely; a partly written file is removed.
Status writeWmf(const Page& page, int paperWidth, int paperHeight, const std::string& path);

// Windows-1252 bytes of a UTF-8 text ("?" for what the code page lacks or for bad UTF-8).
std::string toWindows1252(std::string_view utf8);

}  // namespace kolva::report
