#pragma once

// The table of the editor look, made from the rows of `KELVARA_EDITOR_LOOK` (editor/EditorPreset.h):
// for each field its key, the preset's member, where the editor model keeps it and whether the
// last-used look remembers it. Capturing and applying presets, their stored form and the last-used
// look all walk this one table, so none of them can leave a field out or spell its key otherwise.

#include "core/Property.h"
#include "editor/DocumentRestore.h"
#include "editor/EditorPreset.h"
#include "editor/EditorState.h"
#include "model/StoredForm.h"

#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace kelvara {

enum class LookMemory { presetOnly, lastUsed };

// A setting or document field of the model, read through its accessor and restored as it was
// stored (presets, the last-used look and projects walk these; views change settings through
// `setSetting`).
template <typename P>
struct StateProperty {
    using Value = typename P::value_type;
    P EditorState::*property;

    const Value& get(const EditorState& state) const { return (state.*property)(); }
    void set(EditorState& state, Value value) const { DocumentRestore::set(state.*property, std::move(value)); }
};

// A field of the first camera slot, restored through the model's door for a camera's look.
template <typename T>
struct FirstCameraProperty {
    using Value = T;
    T CameraTrack::*field;

    T get(const EditorState& state) const { return state.firstCameraSlot().*field; }
    void set(EditorState& state, T value) const { state.setCameraLook(0, field, std::move(value)); }
};

template <typename Stored, typename Model, LookMemory Memory>
struct LookField {
    using Value = typename Model::Value;
    static_assert(std::is_same_v<Stored, StoredForm<Value>>, "a preset keeps the stored form of the model's value");
    static constexpr LookMemory memory = Memory;

    std::string_view key;
    Stored EditorPreset::*preset;
    Model model;
};

template <LookMemory Memory, typename Stored, typename T, Equality E>
constexpr auto lookField(std::string_view key, Stored EditorPreset::*preset, SettingProperty<T, E> EditorState::*property)
{
    return LookField<Stored, StateProperty<SettingProperty<T, E>>, Memory>{key, preset, {property}};
}

template <LookMemory Memory, typename Stored, typename T>
constexpr auto lookField(std::string_view key, Stored EditorPreset::*preset, T CameraTrack::*field)
{
    return LookField<Stored, FirstCameraProperty<T>, Memory>{key, preset, {field}};
}

#define KELVARA_LOOK_ROW(field, type, value, memory)                                                \
    std::tuple(lookField<LookMemory::memory>(#field, &EditorPreset::field, &EditorState::field)),
#define KELVARA_LOOK_WEBCAM_ROW(field, trackField, type, value, memory)                             \
    std::tuple(lookField<LookMemory::memory>(#field, &EditorPreset::field, &CameraTrack::trackField)),

inline constexpr auto editorLookFields = std::tuple_cat(KELVARA_EDITOR_LOOK(KELVARA_LOOK_ROW, KELVARA_LOOK_WEBCAM_ROW) std::tuple<>());

#undef KELVARA_LOOK_ROW
#undef KELVARA_LOOK_WEBCAM_ROW

// Calls `visit` with every field of the look, in stored order.
template <typename Visit>
void forEachLookField(Visit&& visit)
{
    std::apply([&](const auto&... field) { (visit(field), ...); }, editorLookFields);
}

// Presets and the last-used look read a name that matches no case as the first case for these
// enumerations, and leave the model's value as it is for the others.
template <typename E>
inline constexpr bool unknownNameGivesFirstCase = false;
template <>
inline constexpr bool unknownNameGivesFirstCase<BackgroundType> = true;
template <>
inline constexpr bool unknownNameGivesFirstCase<WallpaperPreset> = true;
template <>
inline constexpr bool unknownNameGivesFirstCase<DeviceFrame> = true;

// What a stored look value sets the model to; nothing when it leaves the model's value as it is.
template <typename T>
std::optional<T> lookValueFromStored(const StoredForm<T>& stored)
{
    auto value = fromStoredForm<T>(stored);
    if constexpr (StringRawEnum<T> && unknownNameGivesFirstCase<T>) {
        if (!value)
            return EnumTable<T>::entries.front().value;
    }
    return value;
}

} // namespace kelvara
