// What the tests expect of the program where the expectation itself is the
// point, so it is written here, apart from the program's headers, and once:
// the C++ tests include this file and the Python ones read it through
// facts.py. Everything else a test needs it takes from the program.
#pragma once

namespace expected {

// Where the text's box starts, in pixels right of and below the mouse
// cursor's hot spot.
constexpr int kTextOffsetX = 0;
constexpr int kTextOffsetY = 0;

// The drawn text in UTF-16: what the program's code page 932 bytes must
// read as.
constexpr wchar_t kDrawnText[] = L"フォント文字を表示";

} // namespace expected
