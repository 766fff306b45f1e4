#pragma once

// The engine of the built-in speech denoiser, which the module "kelvara-denoiser" makes.

#include <memory>

namespace kelvara {

// One channel's noise suppressor.
class SpeechDenoiserEngine {
public:
    virtual ~SpeechDenoiserEngine() = default;
    // Samples per frame.
    virtual int frameSize() const = 0;
    // Denoises one frame of samples scaled to the 16-bit range (full scale 32768) into `out` and
    // returns the frame's voice-activity probability, 0 to 1.
    virtual float processFrame(float* out, const float* in) = 0;
    // Samples by which the engine's output trails its input.
    virtual int latency() const { return 0; }
};

// The module's entry: sets `engine` to the engine the build chose, null when it cannot be made. A C
// entry hands C++ values back through a pointer: it cannot return them.
using MakeSpeechDenoiserEngine = void(std::unique_ptr<SpeechDenoiserEngine>* engine);

} // namespace kelvara
