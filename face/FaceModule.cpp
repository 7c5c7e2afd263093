// The face library's entry: what the program finds in it once loaded.
#include "face/FacePageBinding.h"
#include "face/FacePageInterface.h"
#include "face/QtFaceCollect.h"
#include "shell/base/Version.h"

#include <QtGlobal>

namespace {

FacePage *createPage(QWidget *parent, FacePageHost *host)
{
    auto *page = new QtFaceCollect(parent);
    return new FacePageBinding(page, host);
}

const FaceModule::Entry entry {FaceModule::interfaceNumber, TOLVANE_VERSION, &createPage};

} // namespace

extern "C" Q_DECL_EXPORT const FaceModule::Entry *tolvaneFaceModule()
{
    return &entry;
}
