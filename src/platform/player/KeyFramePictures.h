#pragma once

// Internal to the player: small pictures of the key frames of the movies it plays, made on a
// thread of low priority once the player has loaded, so that a seek far from every frame decoded
// has a picture near its time to show at once while its own frame is decoded. Pictures are kept
// as JPEG, fitted into `pictureSize`, within a budget of bytes: past it, every other one goes and
// only key frames twice as far apart are kept from then on, so that a long movie stays covered
// evenly.

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace kelvara {

class KeyFramePictures {
public:
    // 640 × 360 for a 16:9 movie: a stand-in for a few tenths of a second, not the frame itself.
    static constexpr QSize pictureSize{640, 640};
    static constexpr int jpegQuality = 80;

    struct Source {
        QString path;
        int track = 0;
        bool operator==(const Source&) const = default;
        bool operator<(const Source& other) const { return std::tie(path, track) < std::tie(other.path, other.track); }
    };
    struct Picture {
        QImage image;          // Format_ARGB32_Premultiplied, stored orientation
        double time = 0;       // the key frame's time in its movie
        double duration = 0;
        int rotationDegrees = 0;
    };
    struct Statistics {
        std::int64_t pictures = 0;
        std::int64_t bytes = 0;
        bool complete = false;   // every source was read to its end (or as far as it could be)
    };

    explicit KeyFramePictures(std::int64_t budgetBytes);
    ~KeyFramePictures();
    KeyFramePictures(const KeyFramePictures&) = delete;
    KeyFramePictures& operator=(const KeyFramePictures&) = delete;

    // Reads the key frames of each source in turn, on a thread of its own; at most once.
    void start(std::vector<Source> sources);
    // Stops reading and waits for the thread; nothing is read afterwards.
    void stop();
    // Stops reading without waiting.
    void requestStop();

    // The picture whose time is nearest `time` among those of `source` within [from, to], at
    // `size` (empty: as stored); none when none is there.
    std::optional<Picture> nearest(const Source& source, double time, double from, double to, QSize size) const;
    Statistics statistics() const;

private:
    struct Track {
        int rotationDegrees = 0;
        std::map<double, std::pair<QByteArray, double>> pictures;   // time: JPEG, duration
    };

    void fill(const std::stop_token& stop, const std::vector<Source>& sources);
    // Keeps a picture unless the spacing passes it over, then thins the pictures within budget.
    void add(const Source& source, double time, double duration, const QImage& image);
    bool wanted(const Source& source, double time) const;
    void thin();

    const std::int64_t m_budget;
    mutable std::mutex m_mutex;
    std::map<Source, Track> m_tracks;
    std::int64_t m_bytes = 0;
    std::int64_t m_count = 0;
    double m_spacing = 0;   // seconds between pictures kept; 0: every key frame
    bool m_complete = false;
    bool m_stopped = false;
    std::jthread m_thread;
};

} // namespace kelvara
