#pragma once

// Internal to text recognition: the messages between a scan and its recognition worker process.
// Each message is a header (its kind and the size of what follows, both 32-bit, in the machine's
// order: both ends are the same build on the same machine) and its body. Either end may be
// damaged or hostile to the other, so every size is checked against a limit before it is trusted.
//
//  - job (to the worker): an id, whether it goes ahead of those waiting, and a picture, grey or
//    32-bit colour;
//  - ready (from the worker, once): whether its first engine loaded, or the error why not;
//  - result (from the worker): a job's id and its lines, or the error why not.

#include "core/Result.h"
#include "platform/ocr/RecognizedText.h"

#include <QByteArray>
#include <QImage>

#include <cstdint>
#include <optional>
#include <vector>

namespace kelvara::ocrwire {

enum class Kind : std::uint32_t { job = 1, ready = 2, result = 3 };

inline constexpr std::size_t headerSize = 8;
// The largest body each end accepts: a job holds a picture of at most `longestSide` pixels a side;
// a result, text.
inline constexpr int longestSide = 16384;
inline constexpr std::uint32_t largestJob = 300u * 1024 * 1024;
inline constexpr std::uint32_t largestResult = 16u * 1024 * 1024;

struct Header {
    Kind kind = Kind::job;
    std::uint32_t size = 0;
};
// The header at the start of `bytes` (at least `headerSize` of them); none when its kind is unknown.
std::optional<Header> readHeader(const char* bytes);

struct Job {
    std::uint64_t id = 0;
    bool first = false;
    QImage picture; // Grayscale8 or RGB32
};
// The whole message, header included; empty when there is no memory for it or the picture is too
// large to send.
QByteArray encodeJob(std::uint64_t id, bool first, const QImage& picture);
std::optional<Job> decodeJob(const QByteArray& body);

QByteArray encodeReady(const Status& engine);
std::optional<Status> decodeReady(const QByteArray& body);

using Lines = Result<std::vector<RecognizedLine>>;
QByteArray encodeResult(std::uint64_t id, const Lines& result);
struct JobResult {
    std::uint64_t id = 0;
    Lines lines = std::vector<RecognizedLine>{};
};
std::optional<JobResult> decodeResult(const QByteArray& body);

// Blocking reads and writes of exactly `size` bytes of a descriptor, going on where a signal cut
// them short; false at the end of the stream or on an error.
bool readExactly(int fd, char* into, std::size_t size);
bool writeExactly(int fd, const char* from, std::size_t size);

} // namespace kelvara::ocrwire
