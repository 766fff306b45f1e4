#pragma once

#include <QString>

namespace kelvara {

// The number of user-perceived characters (grapheme clusters) of `text`.
qsizetype characterCount(const QString& text);

} // namespace kelvara
