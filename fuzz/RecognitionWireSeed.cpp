// Writes good message bodies of each kind into the folder given as the first argument, each behind
// the byte that picks its decoder: a small grey and a colour job, both readies, a result of lines
// with glyphs and one with an error.

#include "SeedFiles.h"

#include "platform/ocr/RecognitionWire.h"

#include <cstdio>

using kelvara::fuzz::writeSeed;
using namespace kelvara;

namespace {

QByteArray picked(char decoder, const QByteArray& message)
{
    return QByteArray(1, decoder) + message.mid(qsizetype(ocrwire::headerSize));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    QImage grey(3, 2, QImage::Format_Grayscale8);
    grey.fill(90);
    QImage colour(2, 2, QImage::Format_RGB32);
    colour.fill(qRgb(10, 200, 30));
    writeSeed(folder, "job-grey", picked(0, ocrwire::encodeJob(1, false, grey)));
    writeSeed(folder, "job-colour", picked(0, ocrwire::encodeJob(2, true, colour)));
    writeSeed(folder, "ready", picked(1, ocrwire::encodeReady(ok())));
    writeSeed(folder, "ready-failed", picked(1, ocrwire::encodeReady(Error(ErrorKind::notFound, QStringLiteral("no data")))));
    std::vector<RecognizedLine> lines(2);
    lines[0].text = QStringLiteral("anna@example.de");
    lines[0].glyphs = {{0, 1, QRectF(0.1, 0.2, 0.01, 0.02), 0}, {1, 14, QRectF(0.11, 0.2, 0.2, 0.02), 0.03}};
    lines[1].text = QStringLiteral("+1 (303) 555-0147");
    lines[1].glyphs = {{0, 2, QRectF(0.1, 0.3, 0.02, 0.02), 0}};
    writeSeed(folder, "result", picked(2, ocrwire::encodeResult(3, lines)));
    writeSeed(folder, "result-failed", picked(2, ocrwire::encodeResult(4, Error(ErrorKind::outOfMemory, QStringLiteral("no")))));
    return 0;
}
