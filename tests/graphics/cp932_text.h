// The program's Japanese strings as code page 932 bytes, as its own code
// passes them: the graphics tests are compiled with the program's character
// set (tests/graphics/CMakeLists.txt).
#pragma once

#include <string>

#include "app/frame.h"

namespace graphics_test {

inline const std::string kGothicFace = kFontFace;
inline const std::string kMessage = kDrawnText;

} // namespace graphics_test
