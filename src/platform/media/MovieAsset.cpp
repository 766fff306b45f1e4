#include "platform/media/MovieAsset.h"

#include "core/MainThread.h"
#include "platform/media/MediaBackend.h"
#include "platform/media/MediaErrors.h"

#include <QFile>
#include <QObject>
#include <QPointer>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <deque>
#include <future>
#include <mutex>
#include <vector>

namespace kelvara {

namespace {

// Which file a path names now: a file replaced or written since is another one.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modifiedNanoseconds = 0;
    bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identityOf(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return FileIdentity{status.st_dev, status.st_ino, status.st_size,
                        std::int64_t(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
}

// The probes of the last few files, finished or under way. Failures are not kept: the next
// probe tries again.
class SharedProbes {
public:
    using Answer = std::shared_future<Result<MovieInfo>>;

    // The answer for `path` as it is now, and whether the caller is to work it out.
    std::pair<Answer, std::shared_ptr<std::promise<Result<MovieInfo>>>> find(const QString& path, const FileIdentity& identity)
    {
        std::lock_guard lock(m_mutex);
        for (const auto& entry : m_entries)
            if (entry.path == path && entry.identity == identity)
                return {entry.answer, nullptr};
        auto promise = std::make_shared<std::promise<Result<MovieInfo>>>();
        Answer answer = promise->get_future().share();
        if (m_entries.size() >= kKept)
            m_entries.pop_front();
        m_entries.push_back({path, identity, answer});
        return {answer, promise};
    }
    // A finished answer for `path` as it is now, without waiting for one under way.
    std::optional<Result<MovieInfo>> ready(const QString& path, const FileIdentity& identity)
    {
        std::lock_guard lock(m_mutex);
        for (const auto& entry : m_entries)
            if (entry.path == path && entry.identity == identity
                && entry.answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
                try {
                    return entry.answer.get();
                } catch (...) {
                    // A probe that threw is forgotten; the next caller probes again.
                    return std::nullopt;
                }
            }
        return std::nullopt;
    }
    void forget(const QString& path, const FileIdentity& identity)
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_entries, [&](const Entry& entry) { return entry.path == path && entry.identity == identity; });
    }

private:
    static constexpr std::size_t kKept = 16;
    struct Entry {
        QString path;
        FileIdentity identity;
        Answer answer;
    };
    std::mutex m_mutex;
    std::deque<Entry> m_entries;
};

SharedProbes& sharedProbes()
{
    static SharedProbes probes;
    return probes;
}

Result<MovieInfo> probeFile(const QString& path);

} // namespace

bool TrackInfo::isMicrophone() const
{
    return metadata.value(QString::fromLatin1(microphoneTrackKey)) == QLatin1String("1");
}

QTransform TrackInfo::preferredTransform() const
{
    const double w = naturalSize.width();
    const double h = naturalSize.height();
    switch (rotationDegrees) {
    case 90: return QTransform(0, 1, -1, 0, h, 0);
    case 180: return QTransform(-1, 0, 0, -1, w, h);
    case 270: return QTransform(0, -1, 1, 0, 0, w);
    default: return QTransform();
    }
}

QSize TrackInfo::displaySize() const
{
    return (rotationDegrees == 90 || rotationDegrees == 270) ? naturalSize.transposed() : naturalSize;
}

std::vector<TrackInfo> MovieInfo::videoTracks() const
{
    std::vector<TrackInfo> result;
    for (const auto& track : tracks)
        if (track.kind == TrackKind::video)
            result.push_back(track);
    return result;
}

std::vector<TrackInfo> MovieInfo::audioTracks() const
{
    std::vector<TrackInfo> result;
    for (const auto& track : tracks)
        if (track.kind == TrackKind::audio)
            result.push_back(track);
    return result;
}

std::optional<TrackInfo> MovieInfo::firstVideoTrack() const
{
    for (const auto& track : tracks)
        if (track.kind == TrackKind::video)
            return track;
    return std::nullopt;
}

std::optional<Error> MovieInfo::cutOffProblem() const
{
    if (!cutOff)
        return std::nullopt;
    return media::cutOffError(path, wholeDuration > 0 ? std::optional<double>(wholeDuration) : std::nullopt);
}

Result<MovieInfo> MovieAsset::probe(const QString& path)
{
    const auto identity = identityOf(path);
    if (!identity)
        return probeFile(path);
    auto [answer, promise] = sharedProbes().find(path, *identity);
    if (!promise)
        return answer.get();
    try {
        Result<MovieInfo> result = probeFile(path);
        // A file that changed while it was read is read again by the next caller.
        if (!result || identityOf(path) != identity)
            sharedProbes().forget(path, *identity);
        promise->set_value(result);
        return result;
    } catch (...) {
        sharedProbes().forget(path, *identity);
        promise->set_exception(std::current_exception());
        throw;
    }
}

std::optional<Result<MovieInfo>> MovieAsset::probed(const QString& path)
{
    const auto identity = identityOf(path);
    if (!identity)
        return std::nullopt;
    return sharedProbes().ready(path, *identity);
}

namespace {

Result<MovieInfo> probeFile(const QString& path)
{
    auto backend = media::mediaBackend(media::readingMoviesFeature());
    if (!backend)
        return backend.error();
    return (*backend)->probeMovie(path);
}

} // namespace

void MovieAsset::load(const QString& path, QObject* context, std::function<void(Result<MovieInfo>)> done)
{
    const bool guarded = context != nullptr;
    runInBackground([path]() { return probe(path); },
                    [guard = QPointer<QObject>(context), guarded, done = std::move(done)](Result<MovieInfo> result) {
                        if (guarded && !guard)
                            return;
                        done(std::move(result));
                    });
}

} // namespace kelvara
