// The module "kelvara-denoiser": the speech denoiser's engine, RNNoise when the build found it, else
// WebRTC's noise suppressor.

#include "playback/audio/SpeechDenoiserEngine.h"

#if KELVARA_HAVE_RNNOISE
#include <rnnoise.h>
#else
#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

namespace kelvara {

namespace {

#if KELVARA_HAVE_RNNOISE

class RNNoiseEngine : public SpeechDenoiserEngine {
public:
    static std::unique_ptr<SpeechDenoiserEngine> make()
    {
        DenoiseState* state = rnnoise_create(nullptr);
        if (!state)
            return nullptr;
        return std::unique_ptr<SpeechDenoiserEngine>(new RNNoiseEngine(state));
    }
    ~RNNoiseEngine() override { rnnoise_destroy(m_state); }

    int frameSize() const override { return rnnoise_get_frame_size(); }
    float processFrame(float* out, const float* in) override { return rnnoise_process_frame(m_state, out, in); }
    // Its overlap-add synthesis gives out each frame one frame later.
    int latency() const override { return rnnoise_get_frame_size(); }

private:
    explicit RNNoiseEngine(DenoiseState* state) : m_state(state) {}
    DenoiseState* m_state;
};

#else

// WebRTC's suppressor on one 48 kHz channel, in 10 ms frames of 16-bit samples (its fastest
// form). Its voice detector answers yes or no, so the probability is 1 or 0.
class WebRtcEngine : public SpeechDenoiserEngine {
public:
    static constexpr int kRate = 48000;
    static constexpr int kFrame = kRate / 100;
    static constexpr int kLatency = 336;

    static std::unique_ptr<SpeechDenoiserEngine> make()
    {
        std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
        if (!apm)
            return nullptr;
        const webrtc::StreamConfig mono(kRate, 1);
        webrtc::ProcessingConfig config{{mono, mono, mono, mono}};
        if (apm->Initialize(config) != webrtc::AudioProcessing::kNoError
            || apm->high_pass_filter()->Enable(false) != webrtc::AudioProcessing::kNoError
            || apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh) != webrtc::AudioProcessing::kNoError
            || apm->noise_suppression()->Enable(true) != webrtc::AudioProcessing::kNoError
            || apm->voice_detection()->set_likelihood(webrtc::VoiceDetection::kModerateLikelihood)
                   != webrtc::AudioProcessing::kNoError
            || apm->voice_detection()->Enable(true) != webrtc::AudioProcessing::kNoError)
            return nullptr;
        return std::unique_ptr<SpeechDenoiserEngine>(new WebRtcEngine(std::move(apm)));
    }

    int frameSize() const override { return kFrame; }
    // The delay of its band split and synthesis at 48 kHz, as measured.
    int latency() const override { return kLatency; }

    float processFrame(float* out, const float* in) override
    {
        m_frame->sample_rate_hz_ = kRate;
        m_frame->num_channels_ = 1;
        m_frame->samples_per_channel_ = kFrame;
        for (int i = 0; i < kFrame; ++i)
            m_frame->data_[i] = int16_t(std::clamp(std::lrint(in[i]), -32768L, 32767L));
        if (m_apm->ProcessStream(m_frame.get()) != webrtc::AudioProcessing::kNoError) {
            // A frame the suppressor refused passes unchanged and counts as speech.
            std::copy_n(in, kFrame, out);
            return 1.0f;
        }
        for (int i = 0; i < kFrame; ++i)
            out[i] = float(m_frame->data_[i]);
        return m_apm->voice_detection()->stream_has_voice() ? 1.0f : 0.0f;
    }

private:
    explicit WebRtcEngine(std::unique_ptr<webrtc::AudioProcessing> apm)
        : m_apm(std::move(apm)), m_frame(std::make_unique<webrtc::AudioFrame>())
    {
    }

    std::unique_ptr<webrtc::AudioProcessing> m_apm;
    std::unique_ptr<webrtc::AudioFrame> m_frame;
};

#endif

} // namespace

} // namespace kelvara

extern "C" __attribute__((visibility("default"))) void
kelvara_make_speech_denoiser_engine(std::unique_ptr<kelvara::SpeechDenoiserEngine>* engine)
{
#if KELVARA_HAVE_RNNOISE
    *engine = kelvara::RNNoiseEngine::make();
#else
    *engine = kelvara::WebRtcEngine::make();
#endif
}

static_assert(std::is_same_v<decltype(kelvara_make_speech_denoiser_engine), kelvara::MakeSpeechDenoiserEngine>);
