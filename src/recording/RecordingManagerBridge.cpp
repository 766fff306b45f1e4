#include "recording/RecordingManagerBridge.h"

namespace kelvara {

RecordingManagerBridge& RecordingManagerBridge::shared()
{
    static RecordingManagerBridge bridge;
    return bridge;
}

} // namespace kelvara
