#pragma once

// The 3D camera: rotations, uniform scale, shift and perspective distance of the recorded picture.

#include "core/JsonCoding.h"

#include <array>

namespace kelvara {

// Column-major 4 × 4 matrix: element (row r, column c) is at index c * 4 + r.
using CameraMatrix = std::array<double, 16>;

struct CameraTransform {
    double rotationX = 0;           // radians, about the horizontal axis
    double rotationY = 0;           // radians, about the vertical axis
    double rotationZ = 0;           // radians, in the picture plane
    double scale = 1;               // uniform factor
    double translateX = 0;          // fraction of the canvas width, positive to the right
    double translateY = 0;          // fraction of the canvas height, positive downward
    double perspectiveDistance = 6; // multiples of half the canvas's longer side

    bool operator==(const CameraTransform&) const = default;

    static CameraTransform neutral() { return {}; }

    // Projection about the canvas centre (translation excluded: renderers shift afterwards).
    CameraMatrix matrix(double width, double height) const;

    // True when the picture stays as it is; the perspective distance alone changes nothing.
    bool isIdentity() const;

    Result<Json> toJson() const;
    static Result<CameraTransform> fromJson(const Json& json);
};

} // namespace kelvara
