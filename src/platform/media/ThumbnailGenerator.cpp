#include "platform/media/ThumbnailGenerator.h"

#include "core/MainThread.h"
#include "platform/media/MediaBackend.h"

#include <QObject>
#include <QPointer>

namespace kelvara {

struct ThumbnailGenerator::Impl {
    QString path;
    ThumbnailOptions options;
    std::unique_ptr<media::ThumbnailGeneratorBackend> backend;   // made on the first frame asked for
};

ThumbnailGenerator::ThumbnailGenerator(const QString& path, const ThumbnailOptions& options)
    : d(std::make_unique<Impl>())
{
    d->path = path;
    d->options = options;
}

ThumbnailGenerator::~ThumbnailGenerator() = default;

std::shared_ptr<ThumbnailGenerator> ThumbnailGenerator::create(const QString& path, const ThumbnailOptions& options)
{
    return std::shared_ptr<ThumbnailGenerator>(new ThumbnailGenerator(path, options));
}

void ThumbnailGenerator::setOptions(const ThumbnailOptions& options)
{
    std::lock_guard lock(m_mutex);
    d->options = options;
}

ThumbnailOptions ThumbnailGenerator::options() const
{
    std::lock_guard lock(m_mutex);
    return d->options;
}

Result<Thumbnail> ThumbnailGenerator::frameAt(double time)
{
    std::lock_guard lock(m_mutex);
    if (!d->backend) {
        auto backend = media::mediaBackend(media::readingMoviesFeature());
        if (!backend)
            return backend.error();
        d->backend = (*backend)->createThumbnailGenerator(d->path);
    }
    return d->backend->frameAt(time, d->options);
}

void ThumbnailGenerator::requestFrame(double time, QObject* context, std::function<void(Result<Thumbnail>)> done)
{
    const bool guarded = context != nullptr;
    runInBackground([self = shared_from_this(), time]() { return self->frameAt(time); },
                    [guard = QPointer<QObject>(context), guarded, done = std::move(done)](Result<Thumbnail> result) {
                        if (guarded && !guard)
                            return;
                        done(std::move(result));
                    });
}

} // namespace kelvara
