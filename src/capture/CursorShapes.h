#pragma once

// Which `CursorType` a displayed X cursor stands for, by the cursor's name: the names of the
// classic cursor font ("left_ptr", "xterm", "hand2", …) and the names cursor themes add
// ("pointer", "grab", "not-allowed", …). Unknown and empty names are the arrow. Zoom, busy and
// help cursors are recorded as the arrow too, as the recorded shapes have always been.

#include "model/CursorEvent.h"

#include <QByteArrayView>

namespace kelvara {

CursorType cursorTypeForName(QByteArrayView name);

} // namespace kelvara
