#pragma once

// How busy the machine was over a span: the processor's busy share (/proc/stat) and the share of
// the time some task waited for the disk (the kernel's pressure stall figures, /proc/pressure/io).
// Each is none where the kernel does not give it.

#include <QByteArray>

#include <cstdint>
#include <optional>

namespace kelvara {

struct SystemLoadSample {
    std::optional<std::uint64_t> processorBusyTicks;
    std::optional<std::uint64_t> processorTotalTicks;
    std::optional<std::uint64_t> diskStallMicroseconds;
    double seconds = 0;  // on the monotonic clock
};

struct SystemLoadShares {
    std::optional<double> processorBusy;  // 0…1
    std::optional<double> diskStalled;    // 0…1
};

// Reads the kernel's figures now (a few small files).
SystemLoadSample readSystemLoad();
// The shares from one sample to a later one; none for a figure missing in either, or a span of
// no time.
SystemLoadShares loadBetween(const SystemLoadSample& before, const SystemLoadSample& after);

// The parts of the texts, apart for tests: the "cpu" line of /proc/stat (busy and total ticks, the
// idle and I/O-wait ticks not busy), and the "some" total of /proc/pressure/io.
std::optional<std::pair<std::uint64_t, std::uint64_t>> processorTicks(const QByteArray& procStat);
std::optional<std::uint64_t> stallMicroseconds(const QByteArray& pressure);

} // namespace kelvara
