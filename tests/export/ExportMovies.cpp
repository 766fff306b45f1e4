#include "ExportMovies.h"
#include "editor/DocumentRestore.h"
#include "editor/EditorState.h"

#include "editor/PlaybackRuntime.h"
#include "platform/media/AudioReader.h"
#include "platform/media/MovieAsset.h"
#include "platform/media/MovieWriter.h"
#include "platform/media/VideoFrameReader.h"
#include "support/MediaFixtures.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cmath>

namespace kelvara::test {

namespace {

constexpr int kRate = 48000;

} // namespace

void openAsRecording(EditorState& state, const QString& path, QSize size, double duration)
{
    DocumentRestore::set(state.recordingURL, std::optional<QUrl>(QUrl::fromLocalFile(path)));
    VideoClip clip;
    clip.sourceURL = QUrl::fromLocalFile(path);
    clip.sourceDuration = duration;
    clip.sourceTotalDuration = duration;
    DocumentRestore::set(state.videoClips, std::vector<VideoClip>{clip});
    PlaybackRuntime::set(state.duration, duration);
    DocumentRestore::set(state.screenWidth, size.width());
    DocumentRestore::set(state.screenHeight, size.height());
}

FixtureMovieSpec smallScreen(double duration)
{
    FixtureMovieSpec spec;
    spec.width = 320;
    spec.height = 180;
    spec.duration = duration;
    return spec;
}

QString flashMovie(const QString& folder, const FlashMovieSpec& spec)
{
    QString name = QStringLiteral("flash-%1x%2-%3-%4").arg(spec.width).arg(spec.height).arg(spec.fps).arg(spec.duration);
    for (double f : spec.flashes)
        name += QStringLiteral("-%1").arg(f);
    name += QStringLiteral("-%1.mov").arg(spec.secondTrackFrequency);
    const QString path = QDir(folder).filePath(name);
    if (QFile::exists(path))
        return path;

    MovieWriterSettings settings;
    settings.path = path;
    settings.container = MovieContainer::mov;
    settings.codec = VideoCodec::h264;
    settings.width = spec.width;
    settings.height = spec.height;
    settings.keyFrameInterval = spec.fps;
    settings.expectedFrameRate = spec.fps;
    AudioTrackSettings audio;
    audio.encoding = AudioEncoding::pcmFloat;
    settings.audioTracks.push_back(audio);
    if (spec.secondTrackFrequency > 0) {
        audio.metadata = {{QString::fromUtf8(microphoneTrackKey), QStringLiteral("1")}};
        settings.audioTracks.push_back(audio);
    }
    auto writer = MovieWriter::create(settings);
    if (!writer) {
        ADD_FAILURE() << writer.error().message.toStdString();
        return {};
    }
    const int frames = static_cast<int>(std::lround(spec.duration * spec.fps));
    for (int n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / spec.fps;
        bool flash = false;
        for (double f : spec.flashes)
            flash = flash || (n >= std::lround(f * spec.fps) && n < std::lround(f * spec.fps) + spec.flashFrames);
        QImage frame = fixtureFrame(spec.width, spec.height, n);
        if (flash)
            frame.fill(Qt::white);
        if (auto st = (*writer)->appendVideoFrame(frame, t); !st) {
            ADD_FAILURE() << st.error().message.toStdString();
            return {};
        }
    }
    const std::int64_t samples = std::llround(spec.duration * kRate);
    std::vector<float> bursts(static_cast<std::size_t>(samples * 2), 0.0f);
    for (double f : spec.flashes) {
        const std::int64_t first = std::llround(f * kRate);
        const std::int64_t count = std::llround(spec.burstLength * kRate);
        const auto tone = fixtureTone(spec.burstFrequency, kRate, 2, 0, count, 0.5);
        for (std::int64_t i = 0; i < count && first + i < samples; ++i)
            for (int c = 0; c < 2; ++c)
                bursts[static_cast<std::size_t>((first + i) * 2 + c)] = tone[static_cast<std::size_t>(i * 2 + c)];
    }
    if (auto st = (*writer)->appendAudio(0, bursts.data(), samples, 0); !st) {
        ADD_FAILURE() << st.error().message.toStdString();
        return {};
    }
    if (spec.secondTrackFrequency > 0) {
        const auto tone = fixtureTone(spec.secondTrackFrequency, kRate, 2, 0, samples, 0.5);
        if (auto st = (*writer)->appendAudio(1, tone.data(), samples, 0); !st) {
            ADD_FAILURE() << st.error().message.toStdString();
            return {};
        }
    }
    if (auto st = (*writer)->finish(); !st) {
        ADD_FAILURE() << st.error().message.toStdString();
        return {};
    }
    return path;
}

std::vector<double> flashOnsets(const QString& moviePath)
{
    std::vector<double> onsets;
    auto reader = VideoFrameReader::open(moviePath);
    if (!reader) {
        ADD_FAILURE() << reader.error().message.toStdString();
        return onsets;
    }
    bool bright = false;
    while (auto frame = (*reader)->nextFrame()) {
        const bool now = meanBrightness(frame->image) > 0.8;
        if (now && !bright)
            onsets.push_back(frame->time);
        bright = now;
    }
    return onsets;
}

std::vector<float> monoAudio(const QString& moviePath)
{
    std::vector<float> mono;
    auto reader = AudioReader::open(moviePath);
    if (!reader) {
        ADD_FAILURE() << reader.error().message.toStdString();
        return mono;
    }
    while (auto buffer = (*reader)->nextBuffer())
        for (std::int64_t i = 0; i < buffer->frameCount; ++i)
            mono.push_back(0.5f * (buffer->samples[static_cast<std::size_t>(i * 2)] +
                                   buffer->samples[static_cast<std::size_t>(i * 2 + 1)]));
    return mono;
}

std::vector<double> burstOnsets(const QString& moviePath, double threshold)
{
    const std::vector<float> mono = monoAudio(moviePath);
    std::vector<double> onsets;
    const std::int64_t quietNeeded = kRate / 20;
    std::int64_t quiet = quietNeeded;
    for (std::size_t i = 0; i < mono.size(); ++i) {
        if (std::fabs(mono[i]) > threshold) {
            if (quiet >= quietNeeded)
                onsets.push_back(static_cast<double>(i) / kRate);
            quiet = 0;
        } else {
            ++quiet;
        }
    }
    return onsets;
}

std::optional<GifTiming> gifTiming(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray data = file.readAll();
    const auto byte = [&](qsizetype at) { return at < data.size() ? static_cast<unsigned char>(data[at]) : 0u; };
    const auto word = [&](qsizetype at) { return int(byte(at) | (byte(at + 1) << 8)); };
    if (!data.startsWith("GIF89a") || data.size() < 13)
        return std::nullopt;
    GifTiming timing;
    timing.size = QSize(word(6), word(8));
    qsizetype at = 13;
    if (byte(10) & 0x80)
        at += 3 * (qsizetype(1) << ((byte(10) & 7) + 1));
    const auto skipSubBlocks = [&](qsizetype from) {
        while (from < data.size() && byte(from) != 0)
            from += byte(from) + 1;
        return from + 1;
    };
    while (at < data.size()) {
        const unsigned block = byte(at);
        if (block == 0x3B)
            return timing;
        if (block == 0x21) {
            const unsigned label = byte(at + 1);
            if (label == 0xF9)
                timing.delays.push_back(word(at + 4));
            if (label == 0xFF && data.mid(at + 3, 11) == "NETSCAPE2.0")
                timing.loopCount = word(at + 16);
            at = skipSubBlocks(at + 2);
        } else if (block == 0x2C) {
            ++timing.pictures;
            const unsigned packed = byte(at + 9);
            at += 10;
            if (packed & 0x80)
                at += 3 * (qsizetype(1) << ((packed & 7) + 1));
            at = skipSubBlocks(at + 1);
        } else {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

QStringList folderEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace kelvara::test
