#pragma once

#include <QString>

namespace ravix {

// A text from outside (a name or title the backend gave) as the member should read it: its own
// bidirectional controls (embeddings, overrides, isolates and their ends) removed, and the whole set
// apart between FIRST STRONG ISOLATE (U+2068) and POP DIRECTIONAL ISOLATE (U+2069), so that it neither
// reorders itself nor the text around it. The empty text stays empty.
QString isolatedText(const QString& text);

} // namespace ravix
