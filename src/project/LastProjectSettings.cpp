#include "project/LastProjectSettings.h"

#include "editor/DocumentRestore.h"
#include "editor/EditorLook.h"
#include "editor/EditorState.h"
#include "model/CodableColor.h"
#include "platform/system/UserDefaults.h"
#include "project/MediaPaths.h"

#include <QFileInfo>
#include <QVariantList>
#include <QVariantMap>

#include <cmath>
#include <type_traits>

namespace kelvara {

namespace {

bool isNumber(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
        return std::isfinite(v.toDouble());
    default:
        return false;
    }
}

QString keyText(std::string_view key)
{
    return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

// The remembered form of one look value: numbers, switches and names as they are, colours as their
// four sRGB components. Nothing for a value that is not finite, so one stray number never makes the
// whole record unwritable.
template <typename T>
std::optional<QVariant> rememberedForm(const T& value)
{
    const auto stored = toStoredForm(value);
    using Stored = std::remove_cvref_t<decltype(stored)>;
    if constexpr (std::is_same_v<Stored, double>) {
        return std::isfinite(stored) ? std::optional<QVariant>(stored) : std::nullopt;
    } else if constexpr (std::is_same_v<Stored, CodableColor>) {
        if (!std::isfinite(stored.r) || !std::isfinite(stored.g) || !std::isfinite(stored.b) || !std::isfinite(stored.a))
            return std::nullopt;
        return QVariant(QVariantList{stored.r, stored.g, stored.b, stored.a});
    } else {
        static_assert(std::is_same_v<Stored, bool> || std::is_same_v<Stored, QString>, "no remembered form");
        return QVariant(stored);
    }
}

std::optional<CodableColor> componentsOf(const QVariant& value)
{
    if (value.typeId() != QMetaType::QVariantList)
        return std::nullopt;
    const QVariantList list = value.toList();
    if (list.size() != 4)
        return std::nullopt;
    for (const QVariant& element : list)
        if (!isNumber(element))
            return std::nullopt;
    return CodableColor{list[0].toDouble(), list[1].toDouble(), list[2].toDouble(), list[3].toDouble()};
}

// The stored form of one remembered value, when it is of the field's kind.
template <typename Stored>
std::optional<Stored> storedFormOf(const QVariant& value)
{
    if constexpr (std::is_same_v<Stored, double>) {
        return isNumber(value) ? std::optional<double>(value.toDouble()) : std::nullopt;
    } else if constexpr (std::is_same_v<Stored, bool>) {
        return value.typeId() == QMetaType::Bool ? std::optional<bool>(value.toBool()) : std::nullopt;
    } else if constexpr (std::is_same_v<Stored, QString>) {
        return value.typeId() == QMetaType::QString ? std::optional<QString>(value.toString()) : std::nullopt;
    } else {
        static_assert(std::is_same_v<Stored, CodableColor>, "no remembered form");
        return componentsOf(value);
    }
}

} // namespace

std::optional<QColor> colorFromStoredComponents(const std::optional<QVariant>& value)
{
    if (!value)
        return std::nullopt;
    const auto components = componentsOf(*value);
    return components ? std::optional<QColor>(components->color()) : std::nullopt;
}

void saveLastProjectSettings(const EditorState& state)
{
    QVariantMap record;
    forEachLookField([&](const auto& field) {
        if constexpr (std::remove_cvref_t<decltype(field)>::memory == LookMemory::lastUsed) {
            if (auto value = rememberedForm(field.model.get(state)))
                record.insert(keyText(field.key), *value);
        }
    });
    if (const auto& url = state.systemWallpaperURL())
        record.insert(QStringLiteral("systemWallpaperPath"), url->isLocalFile() ? url->toLocalFile() : url->toString());
    UserDefaults::standard().set(kLastProjectSettingsKey, QVariant(record));
}

void applyLastProjectSettings(EditorState& state)
{
    const auto stored = UserDefaults::standard().object(kLastProjectSettingsKey);
    if (!stored || stored->typeId() != QMetaType::QVariantMap)
        return;
    const QVariantMap record = stored->toMap();

    forEachLookField([&](const auto& field) {
        using Field = std::remove_cvref_t<decltype(field)>;
        if constexpr (Field::memory == LookMemory::lastUsed) {
            using Value = typename Field::Value;
            const auto it = record.find(keyText(field.key));
            if (it == record.end())
                return;
            if (auto stored = storedFormOf<StoredForm<Value>>(*it))
                if (auto value = lookValueFromStored<Value>(*stored))
                    field.model.set(state, std::move(*value));
        }
    });
    // Assigned on every apply: the stored wallpaper only while its file can still be read.
    std::optional<QUrl> wallpaper;
    if (const auto it = record.find(QStringLiteral("systemWallpaperPath"));
        it != record.end() && it->typeId() == QMetaType::QString) {
        const QString path = it->toString();
        const QFileInfo info(path);
        if (!path.isEmpty() && info.isFile() && info.isReadable() && isInSystemWallpaperFolder(path)
            && !isSensitivePath(path, QString()))
            wallpaper = QUrl::fromLocalFile(path);
    }
    DocumentRestore::set(state.systemWallpaperURL, wallpaper);
}

} // namespace kelvara
