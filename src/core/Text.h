#pragma once

#include <QString>

namespace kelvara {

// The number of user-perceived characters (grapheme clusters) of `text`.
qsizetype characterCount(const QString& text);

// The first `n` user-perceived characters of `text` (all of it when it holds fewer).
QString leadingCharacters(const QString& text, qsizetype n);

} // namespace kelvara
