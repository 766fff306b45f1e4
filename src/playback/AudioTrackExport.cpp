#include "playback/AudioTrackExport.h"

#include "core/MainThread.h"
#include "platform/media/AudioTrackFile.h"
#include "platform/system/Workspace.h"

namespace kelvara {

QString displayName(AudioTrackKind kind)
{
    return kind == AudioTrackKind::systemAudio ? QStringLiteral("System Audio") : QStringLiteral("Microphone");
}

void exportAudioTrack(const EditorState& state, AudioTrackKind kind, AudioTrackExportPrompts prompts,
                      std::function<void(bool written)> finished)
{
    const auto index = kind == AudioTrackKind::systemAudio ? state.sourceSystemAudioTrackIndex() : state.sourceMicrophoneTrackIndex();
    if (!index || state.videoClips().empty() || !prompts.chooseDestination)
        return;
    const QString recording = state.videoClips().front().sourceURL.toLocalFile();
    const QString name = displayName(kind);
    const auto destination = prompts.chooseDestination(name + QStringLiteral(".m4a"),
                                                       QStringLiteral("Export the recording's %1 as an audio file").arg(name.toLower()));
    if (!destination || destination->isEmpty())
        return;

    const int track = *index;
    runInBackground([recording, track, path = *destination]() { return writeAudioTrackFile(recording, track, path); },
                    [prompts = std::move(prompts), path = *destination, name, finished = std::move(finished)](Status written) {
                        if (written) {
                            if (prompts.reveal)
                                prompts.reveal(path);
                            else
                                revealInFileManager(path);
                        } else if (prompts.showFailure) {
                            prompts.showFailure(QStringLiteral("Audio Export Failed"),
                                                QStringLiteral("Could not read the %1 track from the recording.").arg(name.toLower()));
                        }
                        if (finished)
                            finished(bool(written));
                    });
}

} // namespace kelvara
