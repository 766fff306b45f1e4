#pragma once

// Small test movies made at test time with the FFmpeg libraries: H.264 video with a moving
// pattern and the frame number drawn as a bar code, up to three audio tracks of pure tones, an
// optional rotation, dark start or brightness ramp. Each distinct spec is written once per test
// process and the path reused.

#include <QColor>
#include <QImage>
#include <QJsonObject>
#include <QPointF>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace kelvara::test {

struct FixtureTone {
    double frequency = 440.0;
    int sampleRate = 48000;
    int channelCount = 2;
    double amplitude = 0.5;
    // Marks the track as the recording's microphone, the way the movie writer marks it.
    bool microphone = false;
    // Stores 32-bit float PCM (QuickTime movies only) instead of AAC.
    bool pcmFloat = false;
    // FFmpeg's name of the channel layout ("quad", "5.1", …); empty: the usual one for channelCount.
    QString channelLayout = {};
    // Seconds after the start of the movie at which the track begins.
    double startTime = 0;

    bool operator==(const FixtureTone&) const = default;
};

// What a movie's frames show: the moving pattern with its bar code, or a scene of a screen as
// users record it, for measuring what encoders make of it.
enum class FixtureScene {
    pattern,
    stillScreen,       // windows of text on a desktop; nothing moves
    scrollingTerminal, // a terminal printing fifteen lines a second, scrolling up a line each
    fullMotion,        // colourful waves moving over the whole picture, as in a film
    typing,            // the still screen with text typed into its front window and a blinking caret
    scrollingPage,     // a page of paragraphs and pictures scrolled smoothly, as in a browser
};

// A stretch of a movie whose scene changes: `scene` until `until` seconds.
struct FixtureScenePart {
    FixtureScene scene = FixtureScene::stillScreen;
    double until = 0;
    bool operator==(const FixtureScenePart&) const = default;
};

struct FixtureMovieSpec {
    bool video = true;   // false: audio tracks only
    int width = 320;
    int height = 240;
    int fps = 30;
    double duration = 1.0;
    QString container = QStringLiteral("mp4");   // "mp4" or "mov"
    int keyFrameInterval = 0;                    // 0: one key frame per second
    int rotationDegrees = 0;                     // clockwise display rotation
    double darkUntil = 0;                        // frames before this time are black
    bool brightnessRamp = false;                 // the background brightens from black to white
    bool colourTagged = true;                    // BT.709 tags in the stream
    QString pixelFormat = QStringLiteral("yuv420p");   // FFmpeg's name of the stored format ("yuv420p10le", "yuv444p", …)
    bool fragmented = false;
    bool indexAtFront = false;                   // the index before the media data, as for streaming
    // Seconds of each frame, in order, for a variable rate; empty: `duration` at `fps`.
    std::vector<double> frameTimes;
    // Frames carry no duration, so the stated length of the video track ends at its last frame's
    // time, as some writers leave it.
    bool framesWithoutDuration = false;
    // Every frame is the still texture of `fixtureLocatorTexture` (grey, no square, bar code or
    // patch): any window of it tells where in the picture it was taken.
    bool locatorTexture = false;
    FixtureScene scene = FixtureScene::pattern;
    // The scenes in turn, as the motion of a recording changes along it; the last lasts to the
    // end. Empty: `scene` throughout.
    std::vector<FixtureScenePart> sceneParts;
    std::vector<FixtureTone> audioTracks;

    bool operator==(const FixtureMovieSpec&) const = default;
};

// The colour patch every frame carries at its lower left, stored as BT.709 limited-range YUV of
// this colour: a reader with the right matrix gets it back.
QColor fixturePatchColour();
// Centre of the patch in stored pixels, for a frame of the given size.
QPoint fixturePatchCentre(int width, int height);

// Writes (or reuses) the movie for `spec` and returns its path; an empty string and a test failure
// when it cannot be written.
QString fixtureMovie(const FixtureMovieSpec& spec);

// A BGRA frame (Format_ARGB32_Premultiplied) with the same bar code and colour patch, for
// feeding writers.
QImage fixtureFrame(int width, int height, int frameNumber);

// The grey texture of a `locatorTexture` movie (Format_Grayscale8, full-range levels): soft blobs
// of a fixed pseudo-random layout, about 8 pixels across, so no two windows look alike.
QImage fixtureLocatorTexture(int width, int height);

// Where `window` (any format; its luma is used) best matches `texture` (the same scale), by
// normalised cross-correlation over every placement, refined to a fraction of a pixel: the centre
// of the matching placement in texture pixels, and the correlation there (1: identical shape).
struct TextureMatch {
    QPointF centre;
    double correlation = -1;
};
TextureMatch locateInTexture(const QImage& texture, const QImage& window);

// Reads the frame number bar code from a decoded frame of the stored orientation, or none.
std::optional<int> fixtureFrameNumber(const QImage& frame);

// A pure tone, interleaved, `channelCount` equal channels, starting at sample `first`.
std::vector<float> fixtureTone(double frequency, int sampleRate, int channelCount, std::int64_t first, std::int64_t frames,
                               double amplitude = 0.5);

// Mean BT.709 luma of an image, 0 for black and 1 for white.
double meanBrightness(const QImage& image);

// Frequency of the dominant tone in a mono signal, from its zero crossings.
double toneFrequency(const std::vector<float>& mono, int sampleRate);

// ffprobe's streams and format of a file; empty when ffprobe is missing or fails.
QJsonObject ffprobe(const QString& path);
bool hasFfprobe();

} // namespace kelvara::test
