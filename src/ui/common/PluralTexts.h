#pragma once

// English plural forms for the texts that count with "%n": "%n region(s)" reads "1 region" and
// "2 regions". Installed first, so a translation loaded later answers for its own language.

class QCoreApplication;

namespace kelvara {

void installEnglishPlurals(QCoreApplication& app);

} // namespace kelvara
