#pragma once

// The teleprompter's script: cue markers, segments and pages. Pure text functions; the state
// memoises them for its current script.

#include "core/EnumTable.h"

#include <QString>

#include <array>
#include <variant>
#include <vector>

namespace kelvara {

enum class CueMarker { pause, cut, broll, slow, emphasis };

template <>
struct EnumTable<CueMarker> {
    static constexpr std::array<EnumEntry<CueMarker>, 5> entries{{
        {CueMarker::pause, "[PAUSE]"},
        {CueMarker::cut, "[CUT]"},
        {CueMarker::broll, "[B-ROLL]"},
        {CueMarker::slow, "[SLOW]"},
        {CueMarker::emphasis, "[EMPHASIS]"},
    }};
};

enum class TeleprompterScrollMode { automatic, manual };

template <>
struct EnumTable<TeleprompterScrollMode> {
    static constexpr std::array<EnumEntry<TeleprompterScrollMode>, 2> entries{{
        {TeleprompterScrollMode::automatic, "auto"},
        {TeleprompterScrollMode::manual, "manual"},
    }};
};

// A run of script text exactly as written, or one cue marker.
class ScriptSegment {
public:
    static ScriptSegment text(QString text) { return ScriptSegment(std::move(text)); }
    static ScriptSegment cue(CueMarker marker) { return ScriptSegment(marker); }

    bool isText() const { return std::holds_alternative<QString>(m_value); }
    bool isCue() const { return std::holds_alternative<CueMarker>(m_value); }
    // Empty for a cue.
    QString textValue() const;
    // Only meaningful for a cue.
    CueMarker cueValue() const;
    // Equal texts and cues of one kind share an id; ids hold within one run only.
    QString id() const;

    bool operator==(const ScriptSegment&) const = default;

private:
    explicit ScriptSegment(QString text) : m_value(std::move(text)) {}
    explicit ScriptSegment(CueMarker marker) : m_value(marker) {}
    std::variant<QString, CueMarker> m_value;
};

// Whether a character (the first code point of a grapheme) separates words.
bool isSeparatorCharacter(char32_t codePoint);
// Nothing left after removing whitespace and line breaks at both ends.
bool isBlank(const QString& text);

int countWords(const QString& text);
std::vector<ScriptSegment> parseSegments(const QString& text);
int wordsPerPage(double fontSize);
std::vector<QString> paginate(const QString& text, double fontSize);

} // namespace kelvara
