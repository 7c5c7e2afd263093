#ifndef TOLVANE_SHAREDRECORDS_H
#define TOLVANE_SHAREDRECORDS_H

#include "shell/base/CheckResult.h"
#include "shell/base/FaceReadData.h"
#include "shell/base/IDCardReadData.h"
#include "shell/base/MsgResult.h"

namespace tolvane {

// Makes the records known under the names that queued connections look up for
// non-const reference parameters ("IDCardReadData&", "QImage&", ...).
// Safe to call more than once and from any thread.
void registerSharedRecords();

} // namespace tolvane

#endif
