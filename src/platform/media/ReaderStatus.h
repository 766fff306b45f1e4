#pragma once

#include <QString>

namespace kelvara {

// The state a forward reader reports; the export loop polls it between reads.
enum class ReaderStatus {
    reading,
    completed,
    failed,
    cancelled,
};

} // namespace kelvara
