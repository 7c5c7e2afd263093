/*
 * Keeps the test hook in a function-local static made on first use; with none set,
 * betweenCheckAndLoad() does nothing.
 */
#include "shell/base/CheckedLibrary.h"

namespace {

CheckedLibrary::TestHook &testHook()
{
    static CheckedLibrary::TestHook hook;
    return hook;
}

} // namespace

void CheckedLibrary::setBetweenCheckAndLoad(const TestHook &hook)
{
    testHook() = hook;
}

void CheckedLibrary::betweenCheckAndLoad(const QString &checkedFile)
{
    if (testHook())
        testHook()(checkedFile);
}
