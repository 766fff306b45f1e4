#pragma once

// Movies made as the recorder makes its own: the recorder's writer settings as ffmpeg options,
// and a second written by the recorder's own writer, whose x264 options a bench compares with the
// ffmpeg movie's before it trusts its figures on it.

#include "BenchSupport.h"
#include "platform/media/MovieWriter.h"
#include "platform/system/TemporaryFolder.h"
#include "recording/RecordedScreenMovie.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QSize>
#include <QStringList>

#include <fmt/format.h>

#include <cmath>
#include <optional>

namespace kelvara::bench {

// ffmpeg's options making `seconds` of `source` (a lavfi graph) at 1920x1080 as the recorder
// writes it; with `sound`, a tone as the recorder's system sound track. `-v error -y` first.
inline QStringList recorderLikeArguments(const QString& source, const QString& path, int fps, int seconds, bool sound = false)
{
    const MovieWriterSettings settings = recordedScreenMovieSettings(path, QSize(1920, 1080), fps, sound, std::nullopt);
    QStringList arguments{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y"), QStringLiteral("-f"),
                          QStringLiteral("lavfi"), QStringLiteral("-i"), source};
    if (sound)
        arguments << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
                  << QStringLiteral("sine=frequency=440:sample_rate=48000");
    arguments << QStringLiteral("-t") << QString::number(seconds) << QStringLiteral("-c:v") << QStringLiteral("libx264")
              << QStringLiteral("-preset") << settings.encoderPreset << QStringLiteral("-pix_fmt") << QStringLiteral("yuv420p")
              << QStringLiteral("-color_primaries") << QStringLiteral("bt709") << QStringLiteral("-color_trc") << QStringLiteral("bt709")
              << QStringLiteral("-colorspace") << QStringLiteral("bt709");
    arguments << keyFrameArguments(settings.keyFrameInterval, settings.keyFrameSeconds);
    if (settings.constantRateFactor > 0)
        arguments << QStringLiteral("-crf") << QString::number(settings.constantRateFactor);
    if (settings.fragmented)
        arguments << QStringLiteral("-bf") << QStringLiteral("0") << QStringLiteral("-movflags") << QStringLiteral("frag_keyframe+empty_moov")
                  << QStringLiteral("-frag_duration") << QString::number(std::llround(settings.fragmentSeconds * 1e6));
    if (settings.live)
        arguments << QStringLiteral("-tune") << QStringLiteral("zerolatency");
    for (const AudioTrackSettings& track : settings.audioTracks)
        if (track.encoding == AudioEncoding::aac)
            arguments << QStringLiteral("-c:a") << QStringLiteral("aac") << QStringLiteral("-b:a") << QString::number(track.bitRate)
                      << QStringLiteral("-ac") << QString::number(track.channelCount) << QStringLiteral("-ar")
                      << QString::number(track.sampleRate);
    arguments << QStringLiteral("-f") << QStringLiteral("mov") << path;
    return arguments;
}

// One second written by the recorder's own writer with its own settings, into a file made for it
// in the private temporary folder as the recorder's is: the x264 options to compare. Its path, or
// none with the reason printed.
inline std::optional<QString> writeRecorderSample(int fps)
{
    const auto claimed =
        createExclusiveTemporaryFile(QStringLiteral("kelvara-bench-recorder-sample-%1.mov").arg(QCoreApplication::applicationPid()));
    if (!claimed) {
        fmt::print("no file for the recorder's sample: {}\n", claimed.error().message.toStdString());
        return std::nullopt;
    }
    const QString path = *claimed;
    auto writer = MovieWriter::create(recordedScreenMovieSettings(path, QSize(1920, 1080), fps, false, std::nullopt));
    if (!writer) {
        fmt::print("the recorder's writer failed: {}\n", writer.error().message.toStdString());
        QFile::remove(path);
        return std::nullopt;
    }
    QImage frame(1920, 1080, QImage::Format_ARGB32_Premultiplied);
    for (int i = 0; i < fps; ++i) {
        frame.fill(QColor::fromHsv(i * 6 % 360, 200, 200));
        (void)(*writer)->appendVideoFrame(frame, double(i) / fps);
    }
    if (!(*writer)->finish()) {
        QFile::remove(path);
        return std::nullopt;
    }
    return path;
}

// A page of text for a still screen, written to `path`.
inline bool writeTextPage(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    for (int line = 0; line < 60; ++line)
        file.write(QStringLiteral("%1  The quick brown fox jumps over the lazy dog; settings, menus and a document window.\n")
                       .arg(line + 1, 3)
                       .toUtf8());
    return true;
}

// A lavfi graph: the page of text at 1920x1080, still, with a pointer moving over it.
inline QString textScreenSource(const QString& page, int fps)
{
    return QStringLiteral("color=c=white:size=1920x1080:rate=%2,drawtext=textfile=%1:x=20:y=20:fontsize=14:fontcolor=black:line_spacing=4,"
                          "drawbox=x='mod(t*300,1800)':y='300+mod(t*50,400)':w=16:h=24:color=black:t=fill")
        .arg(page)
        .arg(fps);
}

} // namespace kelvara::bench
