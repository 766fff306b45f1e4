#include "platform/media/MediaLibraries.h"

#include "platform/media/MediaSupport.h"

namespace kelvara {

void loadMediaLibraries()
{
    // Its first FFmpeg call binds all of them.
    media::initialiseMedia();
}

} // namespace kelvara
