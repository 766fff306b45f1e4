#pragma once

// What an editor model keeps running for its preview, apart from the document and the view state:
// the player observations, the frame clock, the timers, the scan's task handle, the cleaned
// microphone files and the players beside the preview player. Owned by the model; teardown stops
// all of it.

#include "editor/EditorState.h"

#include <QTimer>

namespace kelvara {

struct EditorRuntime {
    std::shared_ptr<QTimer> audioEnhanceRebuildTimer;
    std::shared_ptr<QTimer> autosaveTimer;
    std::shared_ptr<PlaybackObserver> timeObserver;
    std::shared_ptr<PlaybackObserver> statusObserver;
    std::shared_ptr<PlaybackObserver> loopObserver;
    std::shared_ptr<PreviewDisplayLink> previewDisplayLink;
    bool previewDisplayLinkRunning = false;
    std::shared_ptr<TaskHandle> sensitiveDetectTask;
    EditorState::EnhancedMicCache enhancedMicCache;
    std::vector<EnhanceCacheKey> enhancedMicCacheInsertionOrder;
    std::map<QUuid, std::shared_ptr<AudioClipPreviewPlayer>> audioClipPlayers;
    const std::shared_ptr<SoundEventPlayer> clickSoundPlayer = std::make_shared<SoundEventPlayer>();
    const std::shared_ptr<SoundEventPlayer> keyboardSoundPlayer = std::make_shared<SoundEventPlayer>();
    const std::shared_ptr<SoundEventPlayer> zoomSoundPlayer = std::make_shared<SoundEventPlayer>();
};

} // namespace kelvara
