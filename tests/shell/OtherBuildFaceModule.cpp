// A face library of another build, as an old copy of the program meets after
// an upgrade: the entry's interface number or version is not the program's.
#include "face/FacePageInterface.h"

#include <QtGlobal>

namespace {

const FaceModule::Entry entry {FaceModule::interfaceNumber + OTHER_INTERFACE_STEP, OTHER_VERSION, nullptr};

} // namespace

extern "C" Q_DECL_EXPORT const FaceModule::Entry *tolvaneFaceModule()
{
    return &entry;
}
