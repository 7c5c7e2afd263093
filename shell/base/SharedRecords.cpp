#include "shell/base/SharedRecords.h"

#include <QImage>

void tolvane::registerSharedRecords()
{
    qRegisterMetaType<IDCardReadData>("IDCardReadData&");
    qRegisterMetaType<QImage>("QImage&");
    qRegisterMetaType<CheckResult>("CheckResult&");
    qRegisterMetaType<FaceReadData>("FaceReadData&");
    qRegisterMetaType<MsgResult>("MsgResult&");
    // By value, as the face collection's numbered reports carry them.
    qRegisterMetaType<CheckResult>("CheckResult");
    qRegisterMetaType<MsgResult>("MsgResult");
}
