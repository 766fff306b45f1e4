#include "ui/preview/PreviewRenderWorker.h"

#include "platform/player/RetiredThreads.h"
#include "render/ScreenGeometry.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace kelvara {

namespace {

// A picture's account of the request it answers, before anything is drawn.
PreviewPicture answerTo(const PreviewFrameRequest& request)
{
    PreviewPicture picture;
    picture.serial = request.serial;
    picture.screenFrameTime = request.screenFrameTime;
    picture.look = request.look;
    picture.time = request.clock.te;
    picture.exactFrames = request.exactFrames;
    return picture;
}

// A clear background, rounded corners or a see-through background picture leave pixels the
// view's own background must show through; a canvas covered all over does not.
bool everyPixelOpaque(const QImage& image)
{
    if (image.isNull() || image.format() != QImage::Format_ARGB32_Premultiplied)
        return !image.isNull() && !image.hasAlphaChannel();
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const quint32*>(image.constScanLine(y));
        quint32 all = 0xff000000u;
        for (int x = 0; x < image.width(); ++x)
            all &= line[x];
        if ((all & 0xff000000u) != 0xff000000u)
            return false;
    }
    return true;
}

} // namespace

PreviewPicture drawPreviewPicture(const ExportFrameBuilder& builder, const PreviewFrameRequest& request,
                                  const FrameRenderer& renderer)
{
    PreviewPicture picture = answerTo(request);
    if (!request.look || request.look->setup.canvas.isEmpty() || request.pixels.width() < 1 ||
        request.pixels.height() < 1)
        return picture;
    const FrameDescription frame = builder.build(request.clock, request.media, request.zoom);
    for (const CanvasLayer& layer : frame.layers) {
        const auto* screen = std::get_if<ScreenLayer>(&layer);
        if (!screen)
            continue;
        if (const auto placed = placeScreenContent(*screen))
            picture.screen = PreviewScreenMapping{screenPictureToCanvas(*screen, placed->content), screen->sourceRect,
                                                  screenPicturePixels(request.look->setup, request.media.screen.size()),
                                                  frame.size};
        break;
    }
    picture.image = renderer.render(frame, request.pixels);
    picture.opaque = everyPixelOpaque(picture.image);
    return picture;
}

ExportFrameBuilder makePreviewFrameBuilder(const PreviewLook& look)
{
    return ExportFrameBuilder(look.config, look.setup, look.regions, look.events,
                              exportCursorMotion(look.bakedMotion, look.config, look.events, look.recordingDuration,
                                                 look.setup.screenWidth, look.setup.screenHeight));
}

struct PreviewRenderWorker::Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::optional<PreviewFrameRequest> pending;
    bool stopping = false;
    std::function<void(PreviewPicture)> delivered;

    void run()
    {
        FrameRenderer renderer;
        std::shared_ptr<const PreviewLook> look;
        std::optional<ExportFrameBuilder> builder;
        for (;;) {
            PreviewFrameRequest request;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return stopping || pending.has_value(); });
                if (stopping)
                    return;
                request = std::move(*pending);
                pending.reset();
            }
            if (request.look != look) {
                look = request.look;
                builder.reset();
                if (look)
                    builder.emplace(makePreviewFrameBuilder(*look));
            }
            PreviewPicture picture = answerTo(request);
            if (builder)
                picture = drawPreviewPicture(*builder, request, renderer);
            {
                std::lock_guard lock(mutex);
                if (stopping)
                    return;
            }
            delivered(std::move(picture));
        }
    }
};

PreviewRenderWorker::PreviewRenderWorker(std::function<void(PreviewPicture)> delivered)
    : m_shared(std::make_shared<Shared>())
{
    m_shared->delivered = std::move(delivered);
}

PreviewRenderWorker::~PreviewRenderWorker()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
        m_shared->pending.reset();
    }
    m_shared->wake.notify_all();
    retireThreads([thread = std::move(m_thread)] {
        if (thread && thread->joinable())
            thread->join();
    });
}

void PreviewRenderWorker::submit(PreviewFrameRequest request)
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->pending = std::move(request);
    }
    // Started with the first frame rather than with the window: a thread started while the media
    // libraries load waits for the whole load, and an opening builds its window meanwhile. Joined
    // on the reaper's thread when this worker goes.
    if (!m_thread)
        m_thread = std::make_shared<std::thread>([shared = m_shared] { shared->run(); });
    m_shared->wake.notify_one();
}

} // namespace kelvara
