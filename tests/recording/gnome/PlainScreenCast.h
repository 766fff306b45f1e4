#pragma once

// A plain consumer of a screen-cast node: PipeWire's own stream asking for the pointer as
// metadata, as any recorder does, keeping what each buffer carried. None of our capture code runs
// in it, so what it holds is what the compositor sent: where our take misses a shape or a picture
// that this one received too, the fault is ours; where neither received it, the compositor's.

#include <QImage>
#include <QPoint>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace kelvara::test {

class PlainScreenCast {
public:
    struct Shape {
        QImage image;  // ARGB32; null when the bitmap had no pixels (the pointer hidden)
        QPoint hotSpot;
    };
    struct Sample {
        double hostTime = 0;     // when the buffer was taken (hostSeconds())
        bool pointerValid = false;
        QPoint position;         // the stream's pixels
        int shape = -1;          // the newest shape received up to this buffer, an index of shapes(); -1 none yet
        int picture = -1;        // what `readPicture` made of the buffer's picture; -1 without one
    };
    // Reads a buffer's picture (BGRx or BGRA bytes, as `stepOf` reads them) on PipeWire's thread.
    using PictureReader = std::function<int(const std::uint8_t* bgra, int width, int height, int bytesPerLine)>;

    // Connects to the session's PipeWire (its own socket, all nodes seen).
    explicit PlainScreenCast(PictureReader readPicture = {});
    ~PlainScreenCast();
    PlainScreenCast(const PlainScreenCast&) = delete;
    PlainScreenCast& operator=(const PlainScreenCast&) = delete;

    bool connected() const;
    // The nodes that send video now: a new cast's node is the one not there before it.
    std::set<std::uint32_t> videoSources();
    // Reads `node` beside its other consumers.
    bool start(std::uint32_t node);

    std::vector<Sample> samples() const;
    std::vector<Shape> shapes() const;
    // The buffers taken so far.
    std::size_t count() const;

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

} // namespace kelvara::test
