#pragma once

#include "Design/tokens/FontData.h"

namespace ravix {

// The eight text styles of the screens, all Pretendard: kerning is -0.02 × size; the line height is 18 for
// size 12, 22 for 13 and 14, 26 for 16. Each is made on first read (once, thread-safe) and then shared.
class FontTokens
{
public:
    static const FontData& regular12();
    static const FontData& regular13();
    static const FontData& regular14();
    static const FontData& medium12();
    static const FontData& semiBold12();
    static const FontData& semiBold13();
    static const FontData& semiBold14();
    static const FontData& semiBold16();
};

} // namespace ravix
