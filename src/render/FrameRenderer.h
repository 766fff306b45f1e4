#pragma once

// Draws frame descriptions. One renderer may draw many frames on many threads at once; what it
// keeps between frames lives in its shared, locked cache.

#include "render/FrameDescription.h"
#include "render/RenderCache.h"

#include <QImage>

#include <memory>

namespace kelvara {

class FrameRenderer {
public:
    explicit FrameRenderer(std::shared_ptr<RenderCache> cache = std::make_shared<RenderCache>());

    // Draws `frame` into `target` (Format_ARGB32_Premultiplied), the description scaled by
    // target width / frame width. Every pixel of the target is written.
    void draw(const FrameDescription& frame, QImage& target) const;

    // A new image of `size` with `frame` drawn into it. Its memory may be that of an image handed
    // out before and since let go by everyone holding it (fresh memory for every frame would be
    // mapped in by the system page by page, which costs about as much as drawing).
    QImage render(const FrameDescription& frame, QSize size) const;

    RenderCache& cache() const { return *m_cache; }

private:
    struct Spares;
    std::shared_ptr<RenderCache> m_cache;
    std::shared_ptr<Spares> m_spares;
};

} // namespace kelvara
