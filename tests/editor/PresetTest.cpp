#include "EditorTestSupport.h"

#include "editor/DocumentRestore.h"
#include "editor/PresetManager.h"
#include "support/EventLoop.h"
#include "model/AppSettings.h"
#include "platform/system/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <limits>

#include <sys/stat.h>

namespace kelvara {
namespace {

struct PresetTest : test::EditorFixture {
    QString folder = tempHome.path(QStringLiteral("presets"));
    PresetManager manager{[this] { return folder; }};

    QString file() const { return QDir(folder).filePath(QStringLiteral("UserPresets.json")); }
    void writeFile(const QByteArray& bytes)
    {
        QDir().mkpath(folder);
        QFile out(file());
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }
    QByteArray readFile(const QString& path) const
    {
        QFile in(path);
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }
};

// The presets folder setting is read as the projects folder setting is: an empty or relative
// path would land in whatever the working folder is, and "~" is the home folder, not a folder
// named "~".
TEST_F(PresetTest, ThePresetsFolderSettingFallsBackAndExpandsTilde)
{
    const QString home = QDir::homePath();
    const QString fallback = home + QStringLiteral("/Documents/Kelvara Presets");
    const std::pair<QString, QString> cases[] = {
        {QString(), fallback},
        {QStringLiteral("Presets"), fallback},
        {QStringLiteral("~"), home},
        {QStringLiteral("~/Looks"), home + QStringLiteral("/Looks")},
        {QStringLiteral("~other/Looks"), fallback},
        {tempHome.path(QStringLiteral("elsewhere")), tempHome.path(QStringLiteral("elsewhere"))},
    };
    for (const auto& [setting, expected] : cases) {
        SCOPED_TRACE(setting.toStdString());
        AppSettings::shared().presetsDirectory = setting;
        PresetManager fromSettings;
        EXPECT_EQ(fromSettings.userPresetsFileURL(), QDir(expected).filePath(QStringLiteral("UserPresets.json")));
        fromSettings.addUserPreset(EditorPreset::builtInPresets()[0]);
        EXPECT_TRUE(QFileInfo::exists(QDir(expected).filePath(QStringLiteral("UserPresets.json"))));
    }
}

TEST_F(PresetTest, BuiltInsDifferOnlyWhereTheyShould)
{
    const auto& presets = EditorPreset::builtInPresets();
    ASSERT_EQ(presets.size(), 5u);
    EXPECT_EQ(presets[3].name, QStringLiteral("Clean"));
    EXPECT_EQ(presets[3].backgroundType, QStringLiteral("Color"));
    EXPECT_EQ(presets[3].backgroundStyle, QStringLiteral("Dark"));
    EXPECT_EQ(presets[1].deviceFrame, QStringLiteral("MacBook Pro 16"));
    EXPECT_NE(presets[0].id, presets[1].id);
    EXPECT_NE(presets[0].id, EditorPreset::defaultPreset().id);
}

TEST_F(PresetTest, StoredFormReadsBackAndRefusesNumbersThatAreNotFinite)
{
    EditorPreset preset = EditorPreset::fromEditorState(*state, QStringLiteral("Mine"));
    preset.cornerRadius = 7;
    preset.gradientColor1 = CodableColor{1, 0, 0, 0.5};
    preset.cameraTransform.rotationY = 12;
    const auto json = preset.toJson();
    ASSERT_TRUE(json.hasValue());
    const auto back = EditorPreset::fromJson(*json);
    ASSERT_TRUE(back.hasValue());
    EXPECT_EQ(back->id, preset.id);
    EXPECT_EQ(back->cornerRadius, 7);
    EXPECT_EQ(back->gradientColor1, (CodableColor{1, 0, 0, 0.5}));
    EXPECT_EQ(back->cameraTransform, preset.cameraTransform);
    EXPECT_EQ(back->webcamPosition, QStringLiteral("Bottom Left"));

    preset.padding = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(preset.toJson().hasValue());
}

TEST_F(PresetTest, ReadingFallsBackPerField)
{
    const Json json = Json::parse(R"({"name": "x", "id": "nope", "padding": "0.3", "cornerRadius": 4,
        "gradientColor1": {"r": 1, "g": 0, "b": 0}, "cursorEnabled": 1, "extra": true,
        "cameraTransform": {"rotationX": 1}, "zoomLevel": null, "aspectRatio": "7:5"})");
    const auto preset = EditorPreset::fromJson(json);
    ASSERT_TRUE(preset.hasValue());
    const auto& d = EditorPreset::defaultPreset();
    EXPECT_FALSE(preset->id.isNull());
    EXPECT_EQ(preset->padding, d.padding);
    EXPECT_EQ(preset->cornerRadius, 4);
    EXPECT_EQ(preset->gradientColor1, d.gradientColor1);
    EXPECT_EQ(preset->cursorEnabled, d.cursorEnabled);
    EXPECT_EQ(preset->cameraTransform, d.cameraTransform);
    EXPECT_EQ(preset->zoomLevel, d.zoomLevel);
    EXPECT_EQ(preset->aspectRatio, QStringLiteral("7:5"));
    EXPECT_FALSE(EditorPreset::fromJson(Json::parse(R"({"id": "x"})")).hasValue());
}

TEST_F(PresetTest, StoreRoundTrip)
{
    EXPECT_TRUE(manager.userPresets().empty());
    EXPECT_FALSE(QFile::exists(file()));
    EditorPreset a = EditorPreset::fromEditorState(*state, QStringLiteral("Default")); // named like a built-in
    manager.addUserPreset(a);
    manager.addUserPreset(a); // imported twice
    EditorPreset b = EditorPreset::fromEditorState(*state, QStringLiteral("B"));
    manager.addUserPreset(b);

    PresetManager other([this] { return folder; });
    ASSERT_EQ(other.userPresets().size(), 3u);
    EXPECT_EQ(other.userPresets()[2].name, QStringLiteral("B"));

    manager.removeUserPreset(a.id);
    ASSERT_EQ(manager.userPresets().size(), 1u);
    PresetManager third([this] { return folder; });
    EXPECT_EQ(third.userPresets().size(), 1u);
    EXPECT_FALSE(manager.lastProblem().has_value());
}

TEST_F(PresetTest, EmptyArrayIsLeftAlone)
{
    writeFile("[]");
    EXPECT_TRUE(manager.userPresets().empty());
    EXPECT_EQ(readFile(file()), QByteArray("[]"));
    EXPECT_FALSE(manager.lastProblem().has_value());
}

TEST_F(PresetTest, ACorruptFileIsSetAsideAndNeverOverwritten)
{
    UserDefaults::standard().setString(QString::fromLatin1(PresetManager::legacyDefaultsKey), QStringLiteral("old"));
    writeFile("{not json");
    EXPECT_TRUE(manager.userPresets().empty());
    EXPECT_TRUE(manager.lastProblem().has_value());
    const QString aside = QDir(folder).filePath(QStringLiteral("UserPresets.legacy.json"));
    EXPECT_EQ(readFile(aside), QByteArray("{not json"));
    EXPECT_FALSE(UserDefaults::standard().contains(QString::fromLatin1(PresetManager::legacyDefaultsKey)));

    manager.addUserPreset(EditorPreset::fromEditorState(*state, QStringLiteral("new")));
    PresetManager next([this] { return folder; });
    EXPECT_EQ(next.userPresets().size(), 1u);

    // A second broken file does not replace the first set-aside copy.
    writeFile("[1, 2");
    PresetManager again([this] { return folder; });
    EXPECT_TRUE(again.userPresets().empty());
    EXPECT_EQ(readFile(aside), QByteArray("{not json"));
    EXPECT_EQ(readFile(QDir(folder).filePath(QStringLiteral("UserPresets.legacy-2.json"))), QByteArray("[1, 2"));
}

// A presets file that exists but cannot be opened is reported and never replaced by the next save.
TEST_F(PresetTest, AFileThatCannotBeOpenedIsKept)
{
    // Unreadable by permissions (binds every user but root), or a folder in the file's place.
    const QByteArray original = R"([{"name": "mine"}])";
    writeFile(original);
    ASSERT_TRUE(QFile::setPermissions(file(), QFileDevice::Permissions{}));
    QFile probe(file());
    if (!probe.open(QIODevice::ReadOnly)) {
        EXPECT_TRUE(manager.userPresets().empty());
        EXPECT_TRUE(manager.lastProblem().has_value());
        manager.addUserPreset(EditorPreset::fromEditorState(*state, QStringLiteral("new")));
        EXPECT_TRUE(manager.lastProblem().has_value());
        ASSERT_TRUE(QFile::setPermissions(file(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        EXPECT_EQ(readFile(file()), original);
    }
    probe.close();
    ASSERT_TRUE(QFile::setPermissions(file(), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    ASSERT_TRUE(QFile::remove(file()));

    ASSERT_TRUE(QDir().mkpath(file()));
    PresetManager blocked([this] { return folder; });
    EXPECT_TRUE(blocked.userPresets().empty());
    EXPECT_TRUE(blocked.lastProblem().has_value());
    EXPECT_TRUE(QFileInfo(file()).isDir());
}

TEST_F(PresetTest, AFileBeyondTheBoundsOrWithARepeatedKeyIsSetAside)
{
    const QByteArray cases[] = {
        "[" + QByteArray(100000, '[') + QByteArray(100000, ']') + "]",
        R"([{"name": "a", "padding": 0.1, "padding": 0.2}])",
        "[\"" + QByteArray(int(PresetManager::fileLimits.maxBytes), 'x') + "\"]",
    };
    for (const QByteArray& bytes : cases) {
        QDir(folder).removeRecursively();
        writeFile(bytes);
        PresetManager fresh([this] { return folder; });
        EXPECT_TRUE(fresh.userPresets().empty());
        EXPECT_TRUE(fresh.lastProblem().has_value());
        EXPECT_EQ(readFile(QDir(folder).filePath(QStringLiteral("UserPresets.legacy.json"))).size(), bytes.size());
        EXPECT_FALSE(QFileInfo::exists(file()));
    }
}

TEST_F(PresetTest, ALinkOrFifoInThePlaceOfTheFileIsNeitherReadNorReplaced)
{
    const QString theirs = tempHome.path(QStringLiteral("theirs.json"));
    const QByteArray original = R"([{"name": "not yours"}])";
    {
        QFile out(theirs);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(original);
    }
    QDir().mkpath(folder);
    ASSERT_TRUE(QFile::link(theirs, file()));
    EXPECT_TRUE(manager.userPresets().empty());
    EXPECT_TRUE(manager.lastProblem().has_value());
    manager.addUserPreset(EditorPreset::fromEditorState(*state, QStringLiteral("new")));
    EXPECT_TRUE(QFileInfo(file()).isSymLink());
    EXPECT_EQ(readFile(theirs), original);

    ASSERT_TRUE(QFile::remove(file()));
    ASSERT_EQ(::mkfifo(QFile::encodeName(file()).constData(), 0600), 0);
    PresetManager fifo([this] { return folder; });
    EXPECT_TRUE(fifo.userPresets().empty()) << "a FIFO is refused without waiting for a writer";
    EXPECT_TRUE(fifo.lastProblem().has_value());
}

TEST_F(PresetTest, OneBadEntryHidesNothingElse)
{
    const QByteArray original = R"([{"name": "good", "padding": 0.2}, {"padding": 0.3}, {"name": "also good"}])";
    writeFile(original);
    const auto& presets = manager.userPresets();
    ASSERT_EQ(presets.size(), 2u);
    EXPECT_EQ(presets[0].padding, 0.2);
    EXPECT_EQ(presets[1].name, QStringLiteral("also good"));
    EXPECT_TRUE(manager.lastProblem().has_value());
    // The file as it was stays beside the one the next save writes.
    EXPECT_EQ(readFile(QDir(folder).filePath(QStringLiteral("UserPresets.legacy.json"))), original);
}

TEST_F(PresetTest, ApplyingWritesTheLookThroughTheSetters)
{
    DocumentRestore::set(state->autoAudioEnhance, false);
    DocumentRestore::set(state->aspectRatio, AspectRatio::square);
    DocumentRestore::set(state->backgroundImageURL, QUrl::fromLocalFile("/pictures/bg.png"));
    DocumentRestore::set(state->systemWallpaperURL, QUrl::fromLocalFile("/usr/share/backgrounds/a.png"));
    state->pushUndo();
    EditorPreset preset = EditorPreset::defaultPreset();
    preset.aspectRatio = QStringLiteral("7:5");
    preset.deviceFrame = QStringLiteral("Typewriter");
    preset.backgroundType = QString();
    preset.autoAudioEnhance = true;
    preset.noiseReduction = false;
    preset.webcamSize = 0.3;
    services->calls.clear();

    state->applyPreset(preset);
    EXPECT_EQ(state->aspectRatio(), AspectRatio::square);
    EXPECT_EQ(state->deviceFrame(), DeviceFrame::none);
    EXPECT_EQ(state->backgroundType(), BackgroundType::wallpaper);
    EXPECT_FALSE(state->systemWallpaperURL().has_value());
    EXPECT_FALSE(state->backgroundImageURL().has_value());
    EXPECT_TRUE(state->autoAudioEnhance());
    EXPECT_FALSE(state->noiseReduction());
    EXPECT_EQ(state->webcamSize(), 0.3);
    EXPECT_EQ(state->cameras()[1].size, CameraTrack{}.size);
    EXPECT_EQ(state->undoStack().size(), 1u);
    test::drainEvents();
    EXPECT_EQ(services->count("reloadSounds"), 1);
    EXPECT_EQ(services->count("rebuild"), 0);

    preset.backgroundType = QStringLiteral("Image");
    DocumentRestore::set(state->backgroundImageURL, QUrl::fromLocalFile("/pictures/bg.png"));
    state->applyPreset(preset);
    EXPECT_TRUE(state->backgroundImageURL().has_value());
}

} // namespace
} // namespace kelvara
