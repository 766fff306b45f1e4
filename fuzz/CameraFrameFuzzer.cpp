// Camera input: the first byte picks what the rest is. A V4L2 size list (the driver's answers to
// the size enumeration) from which a format is chosen; a YUYV frame of a given size and row
// padding, placed against an unreadable page so that any read past it crashes; or an MJPEG frame.

#include "platform/capture/CameraDevice.h"
#include "platform/capture/V4L2Camera.h"
#include "platform/media/CameraFrameDecoder.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <linux/videodev2.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using namespace kelvara;

namespace {

void fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

void sizeList(FuzzedDataProvider& input)
{
    const auto ask = [&](v4l2_frmsizeenum& entry) {
        if (input.remaining_bytes() == 0)
            return false;
        entry.type = input.PickValueInArray<std::uint32_t>({V4L2_FRMSIZE_TYPE_DISCRETE, V4L2_FRMSIZE_TYPE_STEPWISE,
                                                            V4L2_FRMSIZE_TYPE_CONTINUOUS, 7u});
        if (entry.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            entry.discrete.width = input.ConsumeIntegral<std::uint32_t>();
            entry.discrete.height = input.ConsumeIntegral<std::uint32_t>();
        } else {
            entry.stepwise.min_width = input.ConsumeIntegral<std::uint32_t>();
            entry.stepwise.max_width = input.ConsumeIntegral<std::uint32_t>();
            entry.stepwise.step_width = input.ConsumeIntegral<std::uint32_t>();
            entry.stepwise.min_height = input.ConsumeIntegral<std::uint32_t>();
            entry.stepwise.max_height = input.ConsumeIntegral<std::uint32_t>();
            entry.stepwise.step_height = input.ConsumeIntegral<std::uint32_t>();
        }
        return true;
    };
    std::vector<CameraFormat> formats;
    for (const QSize& size : offeredFrameSizes(ask)) {
        if (size.width() <= 0 || size.height() <= 0 || size.width() > 8192 || size.height() > 8192)
            fail("an offered size no picture can have");
        formats.push_back({formats.size() % 2 ? std::uint32_t(V4L2_PIX_FMT_YUYV) : std::uint32_t(V4L2_PIX_FMT_MJPEG), size});
    }
    const auto chosen = chooseCameraFormat(formats, {{1920, 1080}, {1280, 720}});
    if (formats.empty() != !chosen)
        fail("no format chosen from a list that has some");
    if (chosen && !CameraFrameDecoder::create(chosen->pixelFormat, chosen->size))
        fail("the chosen format cannot be decoded");
}

// Bytes whose end is followed by a page that cannot be read.
class GuardedCopy {
public:
    explicit GuardedCopy(const std::vector<std::uint8_t>& bytes)
    {
        const auto page = std::size_t(::sysconf(_SC_PAGESIZE));
        m_length = (bytes.size() + page - 1) / page * page + page;
        auto* start = static_cast<std::uint8_t*>(::mmap(nullptr, m_length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (start == MAP_FAILED || ::mprotect(start + m_length - page, page, PROT_NONE) != 0)
            fail("no guarded memory");
        m_start = start;
        m_data = start + m_length - page - bytes.size();
        if (!bytes.empty())
            std::memcpy(m_data, bytes.data(), bytes.size());
    }
    ~GuardedCopy() { ::munmap(m_start, m_length); }
    GuardedCopy(const GuardedCopy&) = delete;
    GuardedCopy& operator=(const GuardedCopy&) = delete;
    const std::uint8_t* data() const { return m_data; }

private:
    std::uint8_t* m_start = nullptr;
    std::uint8_t* m_data = nullptr;
    std::size_t m_length = 0;
};

void yuyvFrame(FuzzedDataProvider& input)
{
    const QSize size(input.ConsumeIntegralInRange(1, 700), input.ConsumeIntegralInRange(1, 64));
    const std::size_t pairBytes = std::size_t((size.width() + 1) / 2) * 4;
    // Any row length a driver could report, from none to far too long.
    const std::size_t bytesPerLine = input.ConsumeBool() ? input.ConsumeIntegralInRange<std::size_t>(0, pairBytes + 70000)
                                                         : pairBytes + input.ConsumeIntegralInRange<std::size_t>(0, 300);
    auto decoder = CameraFrameDecoder::create(V4L2_PIX_FMT_YUYV, size, bytesPerLine);
    if (!decoder)
        return;
    // The frame's bytes as given, or repeated up to its whole size.
    std::vector<std::uint8_t> bytes = input.ConsumeRemainingBytes<std::uint8_t>();
    const std::size_t whole = decoder.value()->frameBytes();
    if (!bytes.empty() && bytes.size() < whole && bytes[0] % 2 == 0) {
        const std::size_t unit = bytes.size();
        while (bytes.size() < whole)
            bytes.push_back(bytes[bytes.size() % unit]);
    }
    const GuardedCopy frame(bytes);
    auto picture = decoder.value()->decode(frame.data(), bytes.size());
    if (picture.hasValue() != (bytes.size() >= whole))
        fail("a frame was judged by something other than its size");
    if (picture && picture.value().size() != size)
        fail("the picture does not have the camera's size");
}

void mjpegFrame(FuzzedDataProvider& input)
{
    const QSize size(input.ConsumeIntegralInRange(1, 1024), input.ConsumeIntegralInRange(1, 1024));
    auto decoder = CameraFrameDecoder::create(V4L2_PIX_FMT_MJPEG, size);
    if (!decoder)
        fail("an MJPEG decoder cannot be made");
    const std::vector<std::uint8_t> bytes = input.ConsumeRemainingBytes<std::uint8_t>();
    const GuardedCopy frame(bytes);
    auto picture = decoder.value()->decode(frame.data(), bytes.size());
    if (picture && picture.value().size() != size)
        fail("the picture does not have the camera's size");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzedDataProvider input(data, size);
    switch (input.ConsumeIntegralInRange(0, 2)) {
    case 0: sizeList(input); break;
    case 1: yuyvFrame(input); break;
    default: mjpegFrame(input); break;
    }
    return 0;
}
