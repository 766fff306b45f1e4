// A stand-in for the text recognition worker, for tests: it runs the real worker, hands it the
// scan's jobs unchanged and changes what comes back as an engine may on a moving or cut picture.
// Arguments: the real worker, then the worker's own arguments. The rules come from the
// environment, KELVARA_TEST_RECOGNITION_RULES, one a line, fields apart by tabs:
//   miss <text> band            lines holding <text> are not read in a picture of part of a frame
//                               (lower than the tallest picture given so far)
//   misread <text> <as> band    <text> is read as <as> (of the same length) in a picture of part
//                               of a frame
// Each change made is noted, one line each, in the file KELVARA_TEST_RECOGNITION_NOTES names.

#include "platform/ocr/RecognitionWire.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <map>
#include <mutex>
#include <thread>

namespace {

using namespace kelvara;

// One message: its header and body as they came.
bool readMessage(int fd, QByteArray& message, ocrwire::Header& header)
{
    char head[ocrwire::headerSize];
    if (!ocrwire::readExactly(fd, head, sizeof head))
        return false;
    const auto read = ocrwire::readHeader(head);
    if (!read || read->size > ocrwire::largestJob)
        return false;
    header = *read;
    message = QByteArray(head, sizeof head);
    message.resize(qsizetype(sizeof head + header.size));
    return ocrwire::readExactly(fd, message.data() + sizeof head, header.size);
}

struct Rule {
    enum class Kind { miss, misread } kind = Kind::miss;
    QString text;
    QString as;
};

std::vector<Rule> rules()
{
    std::vector<Rule> result;
    for (const QString& line : qEnvironmentVariable("KELVARA_TEST_RECOGNITION_RULES").split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        if (fields.size() == 3 && fields[0] == QLatin1String("miss") && fields[2] == QLatin1String("band"))
            result.push_back({Rule::Kind::miss, fields[1], {}});
        else if (fields.size() == 4 && fields[0] == QLatin1String("misread") && fields[1].size() == fields[2].size()
                 && fields[3] == QLatin1String("band"))
            result.push_back({Rule::Kind::misread, fields[1], fields[2]});
    }
    return result;
}

std::mutex jobsMutex;
std::map<std::uint64_t, int> jobHeights; // of each job's picture
int tallest = 0;

void note(const QString& change)
{
    const QString path = qEnvironmentVariable("KELVARA_TEST_RECOGNITION_NOTES");
    QFile file(path);
    if (!path.isEmpty() && file.open(QIODevice::Append))
        file.write(change.toUtf8() + '\n');
}

void apply(const std::vector<Rule>& rules, bool band, std::vector<RecognizedLine>& lines)
{
    if (!band)
        return;
    for (const Rule& rule : rules) {
        if (rule.kind == Rule::Kind::miss) {
            if (std::erase_if(lines, [&](const RecognizedLine& line) { return line.text.contains(rule.text); }) > 0)
                note(QStringLiteral("missed ") + rule.text);
            continue;
        }
        for (RecognizedLine& line : lines) {
            if (line.text.contains(rule.text)) {
                line.text.replace(rule.text, rule.as);
                note(QStringLiteral("misread ") + rule.text);
            }
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::signal(SIGPIPE, SIG_IGN);
    if (argc < 2)
        return 2;
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        return 2;
    const pid_t worker = ::fork();
    if (worker < 0)
        return 2;
    if (worker == 0) {
        ::dup2(ends[1], STDIN_FILENO);
        ::dup2(ends[1], STDOUT_FILENO);
        ::execv(argv[1], argv + 1);
        ::_exit(127);
    }
    ::close(ends[1]);
    const int toWorker = ends[0];
    const std::vector<Rule> changes = rules();

    std::thread jobs([toWorker] {
        QByteArray message;
        ocrwire::Header header;
        while (readMessage(STDIN_FILENO, message, header)) {
            if (header.kind == ocrwire::Kind::job) {
                if (const auto job = ocrwire::decodeJob(message.mid(ocrwire::headerSize))) {
                    std::lock_guard lock(jobsMutex);
                    jobHeights[job->id] = job->picture.height();
                    tallest = std::max(tallest, job->picture.height());
                }
            }
            if (!ocrwire::writeExactly(toWorker, message.constData(), std::size_t(message.size())))
                break;
        }
        ::shutdown(toWorker, SHUT_WR);
    });
    QByteArray message;
    ocrwire::Header header;
    while (readMessage(toWorker, message, header)) {
        if (header.kind == ocrwire::Kind::result) {
            if (auto result = ocrwire::decodeResult(message.mid(ocrwire::headerSize)); result && result->lines) {
                int height = 0;
                int full = 0;
                {
                    std::lock_guard lock(jobsMutex);
                    height = jobHeights[result->id];
                    full = tallest;
                }
                apply(changes, height < full, *result->lines);
                message = ocrwire::encodeResult(result->id, result->lines);
            }
        }
        if (!ocrwire::writeExactly(STDOUT_FILENO, message.constData(), std::size_t(message.size())))
            break;
    }
    ::_exit(0);
}
