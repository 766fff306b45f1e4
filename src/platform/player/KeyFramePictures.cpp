#include "platform/player/KeyFramePictures.h"

#include "platform/media/KeyFrameReader.h"

#include <QBuffer>

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>

namespace kelvara {

namespace {

// Below the player's own threads, so that the pictures never delay a frame being shown.
constexpr int kNiceness = 10;
// Key frames this much closer than the spacing still count as spaced by it.
constexpr double kSpacingSlack = 0.01;

} // namespace

KeyFramePictures::KeyFramePictures(std::int64_t budgetBytes) : m_budget(budgetBytes) {}

KeyFramePictures::~KeyFramePictures()
{
    stop();
}

void KeyFramePictures::start(std::vector<Source> sources)
{
    std::lock_guard lock(m_mutex);
    if (m_stopped || m_thread.joinable() || m_budget <= 0)
        return;
    m_thread = std::jthread([this, sources = std::move(sources)](std::stop_token stop) { fill(stop, sources); });
}

void KeyFramePictures::requestStop()
{
    std::lock_guard lock(m_mutex);
    m_stopped = true;
    m_thread.request_stop();
}

void KeyFramePictures::stop()
{
    std::jthread thread;
    {
        std::lock_guard lock(m_mutex);
        m_stopped = true;
        thread = std::move(m_thread);
    }
    // The jthread asks its thread to stop and joins it as it goes.
}

void KeyFramePictures::fill(const std::stop_token& stop, const std::vector<Source>& sources)
{
    // On Linux the niceness belongs to the thread that sets it.
    (void)setpriority(PRIO_PROCESS, id_t(gettid()), kNiceness);
    const auto interrupt = [&stop] { return stop.stop_requested(); };
    for (const Source& source : sources) {
        auto reader = KeyFrameReader::open(source.path, source.track, pictureSize);
        if (!reader)
            continue;
        {
            std::lock_guard lock(m_mutex);
            m_tracks[source].rotationDegrees = (*reader)->rotationDegrees();
        }
        while (auto frame = (*reader)->next(interrupt)) {
            if (wanted(source, frame->time))
                add(source, frame->time, frame->duration, frame->image);
        }
        if (stop.stop_requested())
            return;
    }
    std::lock_guard lock(m_mutex);
    m_complete = true;
}

bool KeyFramePictures::wanted(const Source& source, double time) const
{
    std::lock_guard lock(m_mutex);
    const auto track = m_tracks.find(source);
    if (track == m_tracks.end() || track->second.pictures.empty() || m_spacing <= 0)
        return true;
    const auto after = track->second.pictures.upper_bound(time);
    if (after != track->second.pictures.end() && after->first - time < m_spacing * (1 - kSpacingSlack))
        return false;
    return after == track->second.pictures.begin() || time - std::prev(after)->first >= m_spacing * (1 - kSpacingSlack);
}

void KeyFramePictures::add(const Source& source, double time, double duration, const QImage& image)
{
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "JPG", jpegQuality))
        return;
    buffer.close();
    if (jpeg.size() > m_budget)
        return;
    std::lock_guard lock(m_mutex);
    auto& pictures = m_tracks[source].pictures;
    if (const auto found = pictures.find(time); found != pictures.end()) {
        m_bytes -= found->second.first.size();
        --m_count;
    }
    m_bytes += jpeg.size();
    ++m_count;
    pictures.insert_or_assign(time, std::pair{std::move(jpeg), duration});
    thin();
}

void KeyFramePictures::thin()
{
    while (m_bytes > m_budget) {
        if (m_spacing <= 0) {
            // Twice the mean distance of the key frames read so far.
            double span = 0;
            for (const auto& [source, track] : m_tracks)
                if (!track.pictures.empty())
                    span += track.pictures.rbegin()->first - track.pictures.begin()->first;
            m_spacing = m_count > 1 && span > 0 ? 2 * span / double(m_count - 1) : 1.0;
        } else {
            m_spacing *= 2;
        }
        for (auto& [source, track] : m_tracks) {
            std::optional<double> last;
            for (auto it = track.pictures.begin(); it != track.pictures.end();) {
                if (last && it->first - *last < m_spacing * (1 - kSpacingSlack)) {
                    m_bytes -= it->second.first.size();
                    --m_count;
                    it = track.pictures.erase(it);
                } else {
                    last = it->first;
                    ++it;
                }
            }
        }
    }
}

std::optional<KeyFramePictures::Picture> KeyFramePictures::nearest(const Source& source, double time, double from, double to,
                                                                     QSize size) const
{
    Picture picture;
    QByteArray jpeg;
    {
        std::lock_guard lock(m_mutex);
        const auto track = m_tracks.find(source);
        if (track == m_tracks.end())
            return std::nullopt;
        const auto& pictures = track->second.pictures;
        auto best = pictures.end();
        const auto consider = [&](auto it) {
            if (it != pictures.end() && it->first >= from && it->first <= to
                && (best == pictures.end() || std::abs(it->first - time) < std::abs(best->first - time)))
                best = it;
        };
        // Of two as near, the one before: the key frame a seek's decoding starts from.
        const auto after = pictures.lower_bound(time);
        if (after != pictures.begin())
            consider(std::prev(after));
        consider(after);
        if (best == pictures.end())
            return std::nullopt;
        picture.time = best->first;
        picture.duration = best->second.second;
        picture.rotationDegrees = track->second.rotationDegrees;
        jpeg = best->second.first;
    }
    QImage image = QImage::fromData(jpeg, "JPG");
    if (image.isNull())
        return std::nullopt;
    if (!size.isEmpty() && image.size() != size)
        image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    picture.image = std::move(image).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (picture.image.isNull())
        return std::nullopt;
    return picture;
}

KeyFramePictures::Statistics KeyFramePictures::statistics() const
{
    std::lock_guard lock(m_mutex);
    return {m_count, m_bytes, m_complete};
}

} // namespace kelvara
