#include "shell/base/SharedRecords.h"

#include <QImage>

void tolvane::registerSharedRecords()
{
    qRegisterMetaType<IDCardReadData>("IDCardReadData&");
    qRegisterMetaType<QImage>("QImage&");
    qRegisterMetaType<CheckResult>("CheckResult&");
    qRegisterMetaType<FaceReadData>("FaceReadData&");
    qRegisterMetaType<MsgResult>("MsgResult&");
}
