#include "platform/ocr/RecognitionWire.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <new>

namespace kelvara::ocrwire {

namespace {

// Texts longer than this, or lines with more characters, are no screen's.
constexpr std::uint32_t longestText = 1u << 16;
constexpr std::uint32_t mostLines = 1u << 16;
constexpr int lastErrorKind = int(ErrorKind::badTime);
constexpr std::int32_t noError = -1;

template <typename T>
void put(QByteArray& bytes, T value)
{
    bytes.append(reinterpret_cast<const char*>(&value), qsizetype(sizeof value));
}

void putText(QByteArray& bytes, const QString& text)
{
    const auto length = std::uint32_t(std::min<qsizetype>(text.size(), longestText));
    put(bytes, length);
    bytes.append(reinterpret_cast<const char*>(text.utf16()), qsizetype(length * sizeof(char16_t)));
}

void putError(QByteArray& bytes, const Error& error)
{
    put(bytes, std::int32_t(error.kind));
    putText(bytes, error.message);
}

QByteArray framed(Kind kind, const QByteArray& body)
{
    QByteArray message;
    put(message, std::uint32_t(kind));
    put(message, std::uint32_t(body.size()));
    message.append(body);
    return message;
}

// Reads values off a body; once anything is missing or out of range, `ok` stays false.
class Reader {
public:
    explicit Reader(const QByteArray& bytes) : m_bytes(bytes) {}
    bool ok() const { return m_ok; }
    bool atEnd() const { return m_at == std::size_t(m_bytes.size()); }
    std::size_t left() const { return std::size_t(m_bytes.size()) - m_at; }

    template <typename T>
    T get()
    {
        T value{};
        if (!m_ok || left() < sizeof value) {
            m_ok = false;
            return value;
        }
        std::memcpy(&value, m_bytes.constData() + m_at, sizeof value);
        m_at += sizeof value;
        return value;
    }

    QString text()
    {
        const auto length = get<std::uint32_t>();
        if (!m_ok || length > longestText || left() < length * sizeof(char16_t)) {
            m_ok = false;
            return {};
        }
        QString text(qsizetype(length), Qt::Uninitialized);
        std::memcpy(text.data(), m_bytes.constData() + m_at, length * sizeof(char16_t));
        m_at += length * sizeof(char16_t);
        return text;
    }

    std::optional<Error> error()
    {
        const auto kind = get<std::int32_t>();
        QString message = text();
        if (!m_ok || kind < 0 || kind > lastErrorKind)
            return std::nullopt;
        return Error(ErrorKind(kind), std::move(message));
    }

    const char* take(std::size_t size)
    {
        if (!m_ok || left() < size) {
            m_ok = false;
            return nullptr;
        }
        const char* at = m_bytes.constData() + m_at;
        m_at += size;
        return at;
    }

    void fail() { m_ok = false; }

private:
    const QByteArray& m_bytes;
    std::size_t m_at = 0;
    bool m_ok = true;
};

bool finite(const QRectF& box)
{
    return std::isfinite(box.x()) && std::isfinite(box.y()) && std::isfinite(box.width()) && std::isfinite(box.height());
}

} // namespace

std::optional<Header> readHeader(const char* bytes)
{
    std::uint32_t kind = 0;
    std::uint32_t size = 0;
    std::memcpy(&kind, bytes, 4);
    std::memcpy(&size, bytes + 4, 4);
    if (kind < std::uint32_t(Kind::job) || kind > std::uint32_t(Kind::result))
        return std::nullopt;
    return Header{Kind(kind), size};
}

QByteArray encodeJob(std::uint64_t id, bool first, const QImage& picture)
{
    try {
        const bool grey = picture.format() == QImage::Format_Grayscale8;
        const QImage sent = grey ? picture : picture.convertToFormat(QImage::Format_RGB32);
        if (sent.isNull() || sent.width() > longestSide || sent.height() > longestSide)
            return {};
        const std::size_t row = std::size_t(sent.width()) * (grey ? 1 : 4);
        const std::size_t size = 8 + 1 + 4 + 4 + 4 + row * std::size_t(sent.height());
        if (size > largestJob)
            return {};
        QByteArray body;
        body.reserve(qsizetype(size));
        put(body, id);
        put(body, std::uint8_t(first));
        put(body, std::uint32_t(grey ? 0 : 1));
        put(body, std::uint32_t(sent.width()));
        put(body, std::uint32_t(sent.height()));
        for (int y = 0; y < sent.height(); ++y)
            body.append(reinterpret_cast<const char*>(sent.constScanLine(y)), qsizetype(row));
        return framed(Kind::job, body);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

std::optional<Job> decodeJob(const QByteArray& body)
{
    Reader in(body);
    Job job;
    job.id = in.get<std::uint64_t>();
    job.first = in.get<std::uint8_t>() != 0;
    const auto format = in.get<std::uint32_t>();
    const auto width = in.get<std::uint32_t>();
    const auto height = in.get<std::uint32_t>();
    if (!in.ok() || format > 1 || width < 1 || height < 1 || width > longestSide || height > longestSide)
        return std::nullopt;
    const std::size_t row = std::size_t(width) * (format == 0 ? 1 : 4);
    if (in.left() != row * height)
        return std::nullopt;
    job.picture = QImage(int(width), int(height), format == 0 ? QImage::Format_Grayscale8 : QImage::Format_RGB32);
    if (job.picture.isNull())
        return std::nullopt;
    for (int y = 0; y < int(height); ++y)
        std::memcpy(job.picture.scanLine(y), in.take(row), row);
    return job;
}

QByteArray encodeReady(const Status& engine)
{
    QByteArray body;
    if (engine)
        put(body, noError);
    else
        putError(body, engine.error());
    return framed(Kind::ready, body);
}

std::optional<Status> decodeReady(const QByteArray& body)
{
    Reader in(body);
    if (body.size() == sizeof(std::int32_t)) {
        if (in.get<std::int32_t>() != noError)
            return std::nullopt;
        return Status(ok());
    }
    auto error = in.error();
    if (!error || !in.atEnd())
        return std::nullopt;
    return Status(std::move(*error));
}

QByteArray encodeResult(std::uint64_t id, const Lines& result)
{
    QByteArray body;
    put(body, id);
    if (!result) {
        putError(body, result.error());
        return framed(Kind::result, body);
    }
    put(body, noError);
    const auto count = std::uint32_t(std::min<std::size_t>(result->size(), mostLines));
    put(body, count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const RecognizedLine& line = (*result)[i];
        putText(body, line.text);
        const auto glyphs = std::uint32_t(std::min<std::size_t>(line.glyphs.size(), longestText));
        put(body, glyphs);
        for (std::uint32_t g = 0; g < glyphs; ++g) {
            const RecognizedGlyph& glyph = line.glyphs[g];
            put(body, std::int32_t(glyph.start));
            put(body, std::int32_t(glyph.length));
            put(body, glyph.box.x());
            put(body, glyph.box.y());
            put(body, glyph.box.width());
            put(body, glyph.box.height());
            put(body, glyph.readHeight);
        }
        put(body, std::uint8_t(line.cut));
    }
    return framed(Kind::result, body);
}

std::optional<JobResult> decodeResult(const QByteArray& body)
{
    Reader in(body);
    const auto id = in.get<std::uint64_t>();
    const auto kind = in.get<std::int32_t>();
    if (!in.ok())
        return std::nullopt;
    if (kind != noError) {
        QString message = in.text();
        if (!in.ok() || !in.atEnd() || kind < 0 || kind > lastErrorKind)
            return std::nullopt;
        return JobResult{id, Error(ErrorKind(kind), std::move(message))};
    }
    const auto count = in.get<std::uint32_t>();
    if (!in.ok() || count > mostLines)
        return std::nullopt;
    std::vector<RecognizedLine> lines;
    for (std::uint32_t i = 0; i < count && in.ok(); ++i) {
        RecognizedLine line;
        line.text = in.text();
        const auto glyphs = in.get<std::uint32_t>();
        // Each glyph takes 48 bytes of the body: a count beyond what is left is a lie.
        if (!in.ok() || glyphs > longestText || std::size_t(glyphs) * 48 > in.left())
            return std::nullopt;
        line.glyphs.reserve(glyphs);
        for (std::uint32_t g = 0; g < glyphs; ++g) {
            RecognizedGlyph glyph;
            glyph.start = in.get<std::int32_t>();
            glyph.length = in.get<std::int32_t>();
            const double x = in.get<double>();
            const double y = in.get<double>();
            const double w = in.get<double>();
            const double h = in.get<double>();
            glyph.box = QRectF(x, y, w, h);
            glyph.readHeight = in.get<double>();
            // A glyph names characters of its own line, and its box is a number. Both counts come
            // from the worker: their sum may not fit an int.
            if (glyph.start < 0 || glyph.length < 0 || glyph.start > line.text.size()
                || glyph.length > line.text.size() - glyph.start || !finite(glyph.box) || !std::isfinite(glyph.readHeight))
                in.fail();
            line.glyphs.push_back(glyph);
        }
        const auto cut = in.get<std::uint8_t>();
        if (cut > 1)
            in.fail();
        line.cut = cut == 1;
        lines.push_back(std::move(line));
    }
    if (!in.ok() || !in.atEnd())
        return std::nullopt;
    return JobResult{id, std::move(lines)};
}

bool readExactly(int fd, char* into, std::size_t size)
{
    while (size > 0) {
        const ssize_t got = ::read(fd, into, size);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        into += got;
        size -= std::size_t(got);
    }
    return true;
}

bool writeExactly(int fd, const char* from, std::size_t size)
{
    while (size > 0) {
        const ssize_t sent = ::write(fd, from, size);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        from += sent;
        size -= std::size_t(sent);
    }
    return true;
}

} // namespace kelvara::ocrwire
