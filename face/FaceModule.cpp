// The face library's entry: what the program finds in it once loaded.
#include "FacePageBinding.h"
#include "FacePageInterface.h"
#include "QtFaceCollect.h"
#include "Version.h"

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
