#ifndef TOLVANE_VALIDCODEMESSAGE_H
#define TOLVANE_VALIDCODEMESSAGE_H

#include "shell/base/MsgResult.h"

#include <QString>

namespace tolvane {

// The user's message for a result code of the face validation service,
// compared exactly and case-sensitively; only "OP_SUS-1000" passes. A code the
// table does not know gives "采集失败，请重新采集" (full-width comma).
MsgResult validCodeMessage(const QString &code);

} // namespace tolvane

#endif
