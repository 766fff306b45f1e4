#include "editor/EditorPreset.h"

#include "core/Identifiers.h"
#include "core/JsonFields.h"
#include "editor/EditorLook.h"
#include "editor/EditorState.h"

namespace kelvara {

namespace {

EditorPreset withName(const QString& name)
{
    EditorPreset preset = EditorPreset::defaultPreset();
    preset.id = newUuid();
    preset.name = name;
    return preset;
}

} // namespace

const EditorPreset& EditorPreset::defaultPreset()
{
    static const EditorPreset preset = [] {
        EditorPreset p;
        p.id = newUuid();
        return p;
    }();
    return preset;
}

const std::vector<EditorPreset>& EditorPreset::builtInPresets()
{
    static const std::vector<EditorPreset> presets = [] {
        std::vector<EditorPreset> list;
        list.push_back(withName(QStringLiteral("Default")));

        EditorPreset presentation = withName(QStringLiteral("Presentation"));
        presentation.padding = 0.12;
        presentation.cornerRadius = 16;
        presentation.shadowRadius = 30;
        presentation.shadowOpacity = 0.6;
        presentation.wallpaperPreset = QStringLiteral("Radiance");
        presentation.cursorHighlight = true;
        presentation.clickAnimation = true;
        presentation.zoomLevel = 2.5;
        presentation.glideEnabled = true;
        presentation.deviceFrame = QStringLiteral("MacBook Pro 16");
        presentation.showReflection = true;
        list.push_back(presentation);

        EditorPreset social = withName(QStringLiteral("Social Media"));
        social.padding = 0.06;
        social.cornerRadius = 20;
        social.shadowRadius = 15;
        social.shadowOpacity = 0.4;
        social.wallpaperPreset = QStringLiteral("Ocean");
        social.cursorSize = 2.5;
        social.clickAnimation = true;
        social.zoomLevel = 3;
        list.push_back(social);

        EditorPreset clean = withName(QStringLiteral("Clean"));
        clean.padding = 0;
        clean.cornerRadius = 0;
        clean.shadowRadius = 0;
        clean.shadowOpacity = 0;
        clean.backgroundType = QStringLiteral("Color");
        clean.solidColor = CodableColor{0.08, 0.08, 0.1, 1};
        clean.cursorSize = 2;
        clean.cursorPressEffect = false;
        clean.autoZoom = false;
        list.push_back(clean);

        EditorPreset showcase = withName(QStringLiteral("Device Showcase"));
        showcase.padding = 0.1;
        showcase.cornerRadius = 0;
        showcase.shadowRadius = 25;
        showcase.shadowOpacity = 0.5;
        showcase.wallpaperPreset = QStringLiteral("Sunset");
        showcase.cursorSize = 2.5;
        showcase.cursorHighlight = true;
        showcase.clickAnimation = true;
        showcase.deviceFrame = QStringLiteral("MacBook Pro 13");
        showcase.showReflection = true;
        list.push_back(showcase);
        return list;
    }();
    return presets;
}

EditorPreset EditorPreset::fromEditorState(const EditorState& state, const QString& name)
{
    EditorPreset preset;
    preset.id = newUuid();
    preset.name = name;
    forEachLookField([&](const auto& field) { preset.*field.preset = toStoredForm(field.model.get(state)); });
    return preset;
}

Result<Json> EditorPreset::toJson() const
{
    JsonWriter writer(QStringLiteral("EditorPreset"));
    writer.uuid("id", id);
    writer.string("name", name);
    forEachLookField([&](const auto& field) { fields::writeValue(writer, field.key, this->*field.preset); });
    return writer.finish();
}

Result<EditorPreset> EditorPreset::fromJson(const Json& json)
{
    if (!json.is_object())
        return Error(ErrorKind::unreadable, QStringLiteral("EditorPreset: not an object"));
    const auto name = json.find("name");
    if (name == json.end() || !name->is_string())
        return Error(ErrorKind::unreadable, QStringLiteral("EditorPreset.name: missing"));

    EditorPreset preset = defaultPreset();
    preset.name = QString::fromStdString(name->get<std::string>());
    preset.id = newUuid();
    if (const auto id = json.find("id"); id != json.end() && id->is_string()) {
        if (auto parsed = parseUuid(QString::fromStdString(id->get<std::string>())))
            preset.id = *parsed;
    }
    // Each key on its own: one that does not read keeps the default preset's value.
    forEachLookField([&](const auto& field) {
        JsonReader reader(json, QStringLiteral("EditorPreset"));
        auto value = fields::readValue<std::remove_cvref_t<decltype(preset.*field.preset)>>(reader, field.key);
        if (reader.ok())
            preset.*field.preset = std::move(value);
    });
    return preset;
}

void EditorState::applyPreset(const EditorPreset& preset)
{
    forEachLookField([&](const auto& field) {
        using Value = typename std::remove_cvref_t<decltype(field)>::Value;
        if (auto value = lookValueFromStored<Value>(preset.*field.preset))
            field.model.set(*this, std::move(*value));
    });
    // A preset names no background image of its own.
    systemWallpaperURL.set(std::nullopt);
    if (backgroundType() != BackgroundType::image)
        backgroundImageURL.set(std::nullopt);
}

void observeEditorLook(EditorState& state, ConnectionBag& into, const std::function<void()>& react)
{
    forEachLookField([&](const auto& field) {
        if constexpr (requires { field.model.property; })
            into += (state.*(field.model.property)).observe(react);
    });
}

} // namespace kelvara
