#include "playback/EnhancedMicCache.h"
#include "playback/PreviewComposition.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

namespace kelvara::test {
namespace {

TEST(CompositionAssembly, AudioTracksAreLaidOutByTheirRecordingIndex)
{
    struct Case {
        std::optional<int> system, microphone;
        std::vector<int> indices;
        std::optional<int> systemPosition, microphonePosition;
    };
    const Case cases[] = {
        {0, 1, {0, 1}, 0, 1},
        {1, 0, {0, 1}, 1, 0},
        {2, 2, {2}, 0, 0},
        {std::nullopt, 3, {3}, std::nullopt, 0},
        {std::nullopt, std::nullopt, {}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto indices = compositionAudioTrackIndices(c.system, c.microphone);
        EXPECT_EQ(indices, c.indices);
        EXPECT_EQ(compositionAudioTrackPosition(indices, c.system), c.systemPosition);
        EXPECT_EQ(compositionAudioTrackPosition(indices, c.microphone), c.microphonePosition);
    }
}

MovieInfo recording(const QString& path, double length, int audioTracks, double micLength)
{
    MovieInfo info;
    info.path = path;
    info.duration = length;
    TrackInfo video;
    video.kind = TrackKind::video;
    video.duration = length;
    info.tracks.push_back(video);
    for (int i = 0; i < audioTracks; ++i) {
        TrackInfo audio;
        audio.kind = TrackKind::audio;
        audio.kindIndex = i;
        audio.sampleRate = 48000;
        audio.duration = i == 1 ? micLength : length;
        info.tracks.push_back(audio);
    }
    return info;
}

TEST(CompositionAssembly, ClipsArePlacedEndToEndWithTheCleanedMicrophoneWhereThereIsOne)
{
    const QString movie = QStringLiteral("/media/recording.mov");
    const QString other = QStringLiteral("/media/other.mov");
    const QString cleaned = QStringLiteral("/tmp-private/kelvara-mic-enhanced-A.caf");
    MediaProbes probes;
    probes.emplace(movie, recording(movie, 10, 2, 6));
    probes.emplace(other, recording(other, 5, 1, 0));
    MovieInfo cleanedInfo = recording(cleaned, 10, 1, 0);
    cleanedInfo.tracks.erase(cleanedInfo.tracks.begin());
    probes.emplace(cleaned, cleanedInfo);

    auto clip = [](const QString& path, double start, double length) {
        VideoClip c;
        c.sourceURL = QUrl::fromLocalFile(path);
        c.sourceStartTime = start;
        c.sourceDuration = length;
        return c;
    };
    const std::vector<VideoClip> clips{clip(movie, 2, 3), clip(other, 0, 2), clip(movie, 7, 2)};
    const std::vector<int> indices{0, 1};
    CompositionAssembly assembly{emptyComposition(indices), {}};
    const std::map<QUrl, QString> enhanced{{QUrl::fromLocalFile(movie), cleaned}};
    const auto placements = clipPlacements(clips);
    for (std::size_t i = 0; i < clips.size(); ++i)
        placeClip(assembly, clips[i], placements[i], indices, 1, enhanced, probes);
    const auto& video = assembly.composition.videoSegments();
    ASSERT_EQ(video.size(), 3u);
    EXPECT_DOUBLE_EQ(video[1].at.seconds(), 3.0);
    EXPECT_DOUBLE_EQ(video[2].at.seconds(), 5.0);
    EXPECT_DOUBLE_EQ(video[2].source.start.seconds(), 7.0);

    // System audio of every clip; the microphone from the cleaned file, and none for the other
    // movie, which has a single audio track.
    const auto& tracks = assembly.composition.audioTracks();
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(tracks[0].segments.size(), 3u);
    ASSERT_EQ(tracks[1].segments.size(), 2u);
    EXPECT_EQ(tracks[1].segments[0].path, cleaned);
    EXPECT_EQ(tracks[1].segments[1].path, cleaned);
    EXPECT_TRUE(assembly.usedEnhanced.contains(QUrl::fromLocalFile(movie)));

    // Without a cleaned file the recorded microphone plays, and only as far as it reaches (6 s):
    // the clip at 7…9 s gets none of it.
    CompositionAssembly plain{emptyComposition(indices), {}};
    for (std::size_t i = 0; i < clips.size(); ++i)
        placeClip(plain, clips[i], placements[i], indices, 1, {}, probes);
    ASSERT_EQ(plain.composition.audioTracks()[1].segments.size(), 1u);
    EXPECT_EQ(plain.composition.audioTracks()[1].segments[0].path, movie);
    EXPECT_TRUE(plain.usedEnhanced.empty());
}

class EnhancedMicCacheTest : public TempHomeTest {
protected:
    std::shared_ptr<EditorState> state = EditorState::create();

    static EnhanceCacheKey key(const char* recording, int track, AudioEnhancerSettings settings)
    {
        return {QUrl::fromLocalFile(QString::fromUtf8(recording)), track, settings};
    }
    std::vector<QString> store(const EnhanceCacheKey& k, const QString& file)
    {
        auto dropped = pruneEnhancedMicCache(*state, k.sourceURL, k.micTrackIndex, k);
        insertEnhancedMicFile(*state, k, file);
        return dropped;
    }
};

TEST_F(EnhancedMicCacheTest, EachRecordingKeepsItsNewestFileAndOneOlderOfAnotherTrack)
{
    const AudioEnhancerSettings noise{true, false, false};
    const AudioEnhancerSettings clearer{true, true, false};
    EXPECT_TRUE(store(key("/a.mov", 1, noise), QStringLiteral("/a1")).empty());
    EXPECT_TRUE(store(key("/b.mov", 1, noise), QStringLiteral("/b1")).empty());
    // Other settings for the same track replace the file.
    EXPECT_EQ(store(key("/a.mov", 1, clearer), QStringLiteral("/a1c")), std::vector<QString>{QStringLiteral("/a1")});
    // Another track keeps one older entry; a third drops the oldest.
    EXPECT_TRUE(store(key("/a.mov", 2, clearer), QStringLiteral("/a2")).empty());
    EXPECT_EQ(store(key("/a.mov", 3, clearer), QStringLiteral("/a3")), std::vector<QString>{QStringLiteral("/a1c")});
    // Storing a key again moves it to the end.
    EXPECT_TRUE(store(key("/b.mov", 1, noise), QStringLiteral("/b1-again")).empty());

    const std::vector<EnhanceCacheKey> order{key("/a.mov", 2, clearer), key("/a.mov", 3, clearer), key("/b.mov", 1, noise)};
    EXPECT_EQ(state->enhancedMicCacheInsertionOrder(), order);
    ASSERT_EQ(state->enhancedMicCache().size(), 3u);
    EXPECT_EQ(state->enhancedMicCache().at(key("/b.mov", 1, noise)).toLocalFile(), QStringLiteral("/b1-again"));
    // The lookup counts only files that exist.
    EXPECT_FALSE(cachedEnhancedMicFile(*state, key("/a.mov", 3, clearer)));
}

} // namespace
} // namespace kelvara::test
