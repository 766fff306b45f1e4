#pragma once

// UUIDs in the stored 36-character upper-case form, and RFC 3339 UTC date-times in whole seconds.

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <optional>

namespace kelvara {

QUuid newUuid();

// "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"
QString uuidString(const QUuid& id);

// Exactly 36 characters, hyphens at 8, 13, 18 and 23, hex digits elsewhere (either case).
std::optional<QUuid> parseUuid(const QString& text);

// "2024-03-09T14:05:00Z": UTC, whole seconds (any fraction is dropped).
QString formatRfc3339(const QDateTime& time);

// Accepts "YYYY-MM-DDTHH:MM:SSZ" or a numeric offset ("+01:00"); refuses fractions, lower-case
// separators, out-of-range fields and anything around the text. The result is in UTC.
std::optional<QDateTime> parseRfc3339(const QString& text);

} // namespace kelvara
