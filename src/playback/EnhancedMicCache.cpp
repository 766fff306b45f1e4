#include "playback/EnhancedMicCache.h"

#include "platform/system/TemporaryFolder.h"

#include <QFileInfo>
#include <QUuid>

#include <algorithm>

namespace kelvara {

namespace {

void removeFirst(std::vector<EnhanceCacheKey>& order, const EnhanceCacheKey& key)
{
    if (const auto found = std::find(order.begin(), order.end(), key); found != order.end())
        order.erase(found);
}

} // namespace

std::optional<QString> cachedEnhancedMicFile(const EditorState& state, const EnhanceCacheKey& key)
{
    const auto& cache = state.enhancedMicCache();
    const auto found = cache.find(key);
    if (found == cache.end())
        return std::nullopt;
    const QString path = found->second.toLocalFile();
    // Our own file in our own folder: a link there is not ours, so it does not count.
    const QFileInfo file(path);
    if (path.isEmpty() || !file.exists() || file.isSymLink() || !file.isFile())
        return std::nullopt;
    return path;
}

std::vector<QString> pruneEnhancedMicCache(EditorState& state, const QUrl& recording, int micTrackIndex,
                                           const EnhanceCacheKey& key)
{
    std::vector<QString> dropped;
    auto cache = state.enhancedMicCache();
    auto order = state.enhancedMicCacheInsertionOrder();
    auto drop = [&](const EnhanceCacheKey& gone) {
        if (const auto found = cache.find(gone); found != cache.end()) {
            dropped.push_back(found->second.toLocalFile());
            cache.erase(found);
        }
        removeFirst(order, gone);
    };

    std::vector<EnhanceCacheKey> superseded;
    for (const auto& [cached, file] : cache)
        if (cached.sourceURL == recording && cached.micTrackIndex == micTrackIndex && !(cached == key))
            superseded.push_back(cached);
    for (const auto& gone : superseded)
        drop(gone);

    std::vector<EnhanceCacheKey> ofRecording;
    for (const auto& cached : order)
        if (cached.sourceURL == recording)
            ofRecording.push_back(cached);
    for (std::size_t i = 0; i + 1 < ofRecording.size(); ++i)
        drop(ofRecording[i]);

    removeFirst(order, key);
    order.push_back(key);
    state.setEnhancedMicCache(std::move(cache), std::move(order));
    return dropped;
}

void insertEnhancedMicFile(EditorState& state, const EnhanceCacheKey& key, const QString& file)
{
    auto cache = state.enhancedMicCache();
    cache[key] = QUrl::fromLocalFile(file);
    state.setEnhancedMicCache(std::move(cache), state.enhancedMicCacheInsertionOrder());
}

AudioEnhancerSettings enhanceSettings(const EditorState& state)
{
    return {state.noiseReduction(), state.voiceClarity(), state.micWasCapturedWithVoiceIsolation()};
}

bool producesEnhancedFile(const AudioEnhancerSettings& settings)
{
    return (settings.noiseReduction && !settings.voiceIsolationApplied) || settings.voiceClarity;
}

std::optional<QString> newTemporaryAudioFile(const QString& purpose)
{
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    auto created = createExclusiveTemporaryFile(QStringLiteral("kelvara-%1-%2.caf").arg(purpose, uuid));
    if (!created)
        return std::nullopt;
    return *created;
}

} // namespace kelvara
