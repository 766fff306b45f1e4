#include "platform/system/SystemLoad.h"

#include <QFile>
#include <QList>

#include <algorithm>
#include <chrono>

namespace kelvara {

namespace {

QByteArray readSmallFile(const char* path)
{
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Both files are a few lines; what lies past this is not read.
    return file.read(64 * 1024);
}

std::optional<std::uint64_t> number(const QByteArray& text)
{
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok);
    return ok ? std::optional<std::uint64_t>(value) : std::nullopt;
}

} // namespace

std::optional<std::pair<std::uint64_t, std::uint64_t>> processorTicks(const QByteArray& procStat)
{
    const QByteArray line = procStat.left(procStat.indexOf('\n'));
    const QList<QByteArray> fields = line.simplified().split(' ');
    // cpu user nice system idle iowait irq softirq steal …; guest time is counted in user already.
    if (fields.size() < 5 || fields[0] != "cpu")
        return std::nullopt;
    std::uint64_t total = 0;
    std::uint64_t idle = 0;
    for (qsizetype i = 1; i < std::min<qsizetype>(fields.size(), 9); ++i) {
        const auto ticks = number(fields[i]);
        if (!ticks)
            return std::nullopt;
        total += *ticks;
        if (i == 4 || i == 5)
            idle += *ticks;
    }
    return std::pair{total - idle, total};
}

std::optional<std::uint64_t> stallMicroseconds(const QByteArray& pressure)
{
    for (const QByteArray& line : pressure.split('\n')) {
        if (!line.startsWith("some "))
            continue;
        for (const QByteArray& field : line.split(' ')) {
            if (field.startsWith("total="))
                return number(field.mid(6));
        }
    }
    return std::nullopt;
}

SystemLoadSample readSystemLoad()
{
    SystemLoadSample sample;
    sample.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    if (const auto ticks = processorTicks(readSmallFile("/proc/stat"))) {
        sample.processorBusyTicks = ticks->first;
        sample.processorTotalTicks = ticks->second;
    }
    sample.diskStallMicroseconds = stallMicroseconds(readSmallFile("/proc/pressure/io"));
    return sample;
}

SystemLoadShares loadBetween(const SystemLoadSample& before, const SystemLoadSample& after)
{
    SystemLoadShares shares;
    auto grew = [](std::optional<std::uint64_t> a, std::optional<std::uint64_t> b) -> std::optional<std::uint64_t> {
        if (!a || !b || *b < *a)
            return std::nullopt;
        return *b - *a;
    };
    const auto busy = grew(before.processorBusyTicks, after.processorBusyTicks);
    const auto total = grew(before.processorTotalTicks, after.processorTotalTicks);
    if (busy && total && *total > 0)
        shares.processorBusy = std::clamp(double(*busy) / double(*total), 0.0, 1.0);
    const double span = after.seconds - before.seconds;
    if (const auto stalled = grew(before.diskStallMicroseconds, after.diskStallMicroseconds); stalled && span > 0)
        shares.diskStalled = std::clamp(double(*stalled) / 1e6 / span, 0.0, 1.0);
    return shares;
}

} // namespace kelvara
