#include "playback/audio/SpeechDenoiser.h"

#include "platform/system/Modules.h"

#include <QDebug>

namespace kelvara {

std::unique_ptr<SpeechDenoiserEngine> makeSpeechDenoiserEngine()
{
    auto make = moduleFunction<MakeSpeechDenoiserEngine>(QStringLiteral("The speech denoiser"), "denoiser",
                                                         "kelvara_make_speech_denoiser_engine");
    if (!make) {
        qWarning().noquote() << make.error().message;
        return nullptr;
    }
    std::unique_ptr<SpeechDenoiserEngine> engine;
    (*make)(&engine);
    return engine;
}

const char* speechDenoiserEngineName()
{
#if KELVARA_HAVE_RNNOISE
    return "RNNoise";
#else
    return "WebRTC";
#endif
}

} // namespace kelvara
