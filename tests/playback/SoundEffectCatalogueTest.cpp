#include "AudioFiles.h"

#include "playback/sfx/SoundEffectCatalogue.h"
#include "playback/sfx/SoundEffectSound.h"
#include "project/ProjectRestore.h"
#include "support/MediaFixtures.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <set>

using namespace kelvara;
using namespace kelvara::test;

namespace {

std::vector<QString> allSoundFiles()
{
    std::vector<QString> files;
    for (auto category : {SfxCategory::click, SfxCategory::zoom})
        for (const auto& preset : SoundPreset::presets(category))
            files.push_back(preset.filename);
    for (const auto& kit : KeyboardSoundKit::allKits())
        for (const QString& file : {kit.normalFile, kit.spaceFile, kit.enterFile, kit.backspaceFile})
            files.push_back(file);
    return files;
}

} // namespace

TEST(SoundEffectCatalogue, looksUpPresetsByIdWithinTheirCategory)
{
    struct Case {
        const char* id;
        SfxCategory category;
        const char* expectedId;
        const char* displayName;
        const char* filename;
    };
    const Case cases[] = {
        {"bubble", SfxCategory::click, "bubble", "Bubble Pop", "click_bubble.wav"},
        {"zoomAir", SfxCategory::click, "softTap", "Soft Tap", "click_soft.wav"},
        {"zoomAir", SfxCategory::zoom, "zoomAir", "Air", "zoom_air.wav"},
        {"", SfxCategory::zoom, "zoomWhoosh", "Whoosh", "zoom_whoosh.wav"},
        {"Bubble", SfxCategory::click, "softTap", "Soft Tap", "click_soft.wav"},
        {"bubble", SfxCategory::keyboard, "softTap", "Soft Tap", "click_soft.wav"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const SoundPreset preset = SoundPreset::lookup(QString::fromUtf8(c.id), c.category);
        EXPECT_EQ(preset, (SoundPreset{QString::fromUtf8(c.expectedId), QString::fromUtf8(c.displayName), QString::fromUtf8(c.filename)}));
    }
    EXPECT_EQ(SoundPreset::presets(SfxCategory::click).size(), 10u);
    EXPECT_EQ(SoundPreset::presets(SfxCategory::zoom).size(), 7u);
    EXPECT_TRUE(SoundPreset::presets(SfxCategory::keyboard).empty());
    EXPECT_NE(std::hash<SoundPreset>{}(SoundPreset::lookup(QStringLiteral("bubble"), SfxCategory::click)),
              std::hash<SoundPreset>{}(SoundPreset::lookup(QStringLiteral("chirp"), SfxCategory::click)));
}

TEST(SoundEffectCatalogue, kitsAreFoundByIdAndStoredIdsOfEveryAgeMapOntoThem)
{
    EXPECT_EQ(KeyboardSoundKit::lookup(QStringLiteral("Holy Panda")).id, QStringLiteral("cherrybrown"));
    EXPECT_EQ(KeyboardSoundKit::lookup(QStringLiteral("typewriter")).displayName, QStringLiteral("Typewriter"));
    // Every kit of the catalogue survives the project loader's normalisation unchanged.
    for (const auto& kit : KeyboardSoundKit::allKits())
        EXPECT_EQ(normalizedKeyboardKitID(kit.id), kit.id);
    EXPECT_EQ(normalizedKeyboardKitID(QStringLiteral("hollow")), QStringLiteral("holypanda"));
    EXPECT_EQ(normalizedKeyboardKitID(QStringLiteral("kbdTypewriter")), QStringLiteral("typewriter"));
    EXPECT_EQ(normalizedKeyboardKitID(QStringLiteral("Holypanda")), QStringLiteral("cherrybrown"));
}

TEST(SoundEffectCatalogue, everySoundIsBuiltInShortCleanAndDistinct)
{
    std::set<std::vector<float>> contents;
    const auto files = allSoundFiles();
    EXPECT_EQ(files.size(), 29u);
    for (const QString& file : files) {
        SCOPED_TRACE(file.toStdString());
        const auto url = soundResourceURL(file);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->toString(), QStringLiteral("qrc:/Sounds/") + file);
        auto sound = SfxSound::decode(*url);
        ASSERT_TRUE(sound) << sound.error().message.toStdString();
        const auto& samples = (*sound)->samples;
        const double seconds = double((*sound)->frameCount()) / SfxSound::sampleRate;
        EXPECT_GT(seconds, 0.04);
        EXPECT_LT(seconds, 1.0);
        EXPECT_LT(peakDb(samples), -3.0);   // headroom, never clipped
        EXPECT_GT(peakDb(samples), -12.0);  // yet clearly audible
        // Starts without a step, and ends on zero after a fade: its last 2 ms stay below -34 dBFS.
        EXPECT_LT(std::abs(samples[0]), 0.05f);
        const size_t channels = size_t(SfxSound::channelCount);
        EXPECT_EQ(samples[samples.size() - 1], 0.0f);
        EXPECT_EQ(samples[samples.size() - channels], 0.0f);
        const size_t lastTwoMilliseconds = size_t(SfxSound::sampleRate / 500) * channels;
        EXPECT_LT(peakDb(std::vector<float>(samples.end() - std::ptrdiff_t(lastTwoMilliseconds), samples.end())), -34.0);
        contents.insert(samples);
    }
    EXPECT_EQ(contents.size(), files.size());
}

TEST(SoundEffectSound, aLocalFileDecodesSampleForSample)
{
    // Long enough for several of the reader's buffers, the last one short.
    FixtureMovieSpec spec;
    spec.video = false;
    spec.duration = 0.25;
    spec.container = QStringLiteral("mov");
    spec.audioTracks = {FixtureTone{443, 48000, 2, 0.5, false, true}};
    auto sound = SfxSound::decode(QUrl::fromLocalFile(fixtureMovie(spec)));
    ASSERT_TRUE(sound) << sound.error().message.toStdString();
    EXPECT_TRUE((*sound)->samples == fixtureTone(443, SfxSound::sampleRate, SfxSound::channelCount, 0, 12000))
        << (*sound)->frameCount() << " frames";
}

TEST(SoundEffectCatalogue, kitURLsNeedAllFourFilesAndShareTheNormalOneWithModifiers)
{
    const auto urls = KeyboardSoundKit::soundURLs(QStringLiteral("holypanda"));
    ASSERT_TRUE(urls);
    EXPECT_EQ(urls->size(), 5u);
    EXPECT_EQ(urls->at(KeyPressClass::modifier), urls->at(KeyPressClass::normal));
    EXPECT_EQ(urls->at(KeyPressClass::enter).fileName(), QStringLiteral("kbd_holypanda_enter.wav"));
    EXPECT_EQ(KeyboardSoundKit::soundURLs(QStringLiteral("nonsense"))->at(KeyPressClass::space).fileName(),
              QStringLiteral("kbd_cherrybrown_space.wav"));

    // A folder laid out like the resources, with one kit missing its enter file and one sound at
    // the top level instead of in "Sounds".
    ScopedTempHome home;
    QDir(home.home()).mkpath(QStringLiteral("res/Sounds"));
    const QString root = home.path(QStringLiteral("res"));
    const KeyboardSoundKit kit = KeyboardSoundKit::lookup(QStringLiteral("typewriter"));
    for (const QString& file : {kit.normalFile, kit.spaceFile, kit.backspaceFile}) {
        QFile f(root + QStringLiteral("/Sounds/") + file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    EXPECT_FALSE(KeyboardSoundKit::soundURLs(kit.id, root));
    QFile top(root + u'/' + kit.enterFile);
    ASSERT_TRUE(top.open(QIODevice::WriteOnly));
    top.close();
    const auto found = KeyboardSoundKit::soundURLs(kit.id, root);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->at(KeyPressClass::enter), QUrl::fromLocalFile(root + u'/' + kit.enterFile));
    EXPECT_EQ(found->at(KeyPressClass::space), QUrl::fromLocalFile(root + QStringLiteral("/Sounds/") + kit.spaceFile));
    EXPECT_FALSE(soundResourceURL(QStringLiteral("../res/Sounds/") + kit.normalFile, root));
}
