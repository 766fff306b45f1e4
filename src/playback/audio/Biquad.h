#pragma once

// Second-order filter sections: the cookbook designs (high-pass, peaking) and a direct-form-I
// section in double precision. Header-only so the sound generator, built before the library,
// shares it.

#include <cmath>
#include <numbers>

namespace kelvara {

struct BiquadCoefficients {
    // Normalised so that a0 = 1.
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;

    // Butterworth-like high-pass with quality factor q (1/sqrt(2): maximally flat).
    static BiquadCoefficients highPass(double sampleRate, double frequency, double q = std::numbers::sqrt2 / 2)
    {
        const double w0 = 2 * std::numbers::pi * frequency / sampleRate;
        const double alpha = std::sin(w0) / (2 * q);
        const double c = std::cos(w0);
        return normalised(1 + alpha, (1 + c) / 2, -(1 + c), (1 + c) / 2, -2 * c, 1 - alpha);
    }

    static BiquadCoefficients lowPass(double sampleRate, double frequency, double q = std::numbers::sqrt2 / 2)
    {
        const double w0 = 2 * std::numbers::pi * frequency / sampleRate;
        const double alpha = std::sin(w0) / (2 * q);
        const double c = std::cos(w0);
        return normalised(1 + alpha, (1 - c) / 2, 1 - c, (1 - c) / 2, -2 * c, 1 - alpha);
    }

    // Band-pass with a peak gain of 1 at `frequency`.
    static BiquadCoefficients bandPass(double sampleRate, double frequency, double q)
    {
        const double w0 = 2 * std::numbers::pi * frequency / sampleRate;
        const double alpha = std::sin(w0) / (2 * q);
        const double c = std::cos(w0);
        return normalised(1 + alpha, alpha, 0, -alpha, -2 * c, 1 - alpha);
    }

    // Peaking bell of `gainDb` at `frequency`, `octaves` wide between its half-gain points.
    static BiquadCoefficients peaking(double sampleRate, double frequency, double octaves, double gainDb)
    {
        const double a = std::pow(10.0, gainDb / 40);
        const double w0 = 2 * std::numbers::pi * frequency / sampleRate;
        const double alpha = std::sin(w0) * std::sinh(std::numbers::ln2 / 2 * octaves * w0 / std::sin(w0));
        const double c = std::cos(w0);
        return normalised(1 + alpha / a, 1 + alpha * a, -2 * c, 1 - alpha * a, -2 * c, 1 - alpha / a);
    }

private:
    static BiquadCoefficients normalised(double a0, double b0, double b1, double b2, double a1, double a2)
    {
        return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
    }
};

// One channel's state of a direct-form-I section.
struct Biquad {
    BiquadCoefficients k;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;

    double process(double x)
    {
        const double y = k.b0 * x + k.b1 * x1 + k.b2 * x2 - k.a1 * y1 - k.a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

} // namespace kelvara
