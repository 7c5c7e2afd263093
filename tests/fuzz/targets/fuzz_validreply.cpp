// libFuzzer target: the two replies of the face validation service to the verdict. The
// first byte splits the input into the authentication reply and the detection reply; the
// verdict is made as the face collection makes it. Only the success code passes.
#include "cloud/ValidCodeMessage.h"
#include "cloud/ValidReply.h"
#include "tests/fuzz/targets/FuzzSupport.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

using FuzzSupport::require;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzSupport::silenceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1 || size > 256 * 1024)
        return 0;
    const int authLength = qMin(int(data[0]) * 4, int(size - 1));
    const char *text = reinterpret_cast<const char *>(data + 1);
    const QByteArray authReply(text, authLength);
    const QByteArray detectReply(text + authLength, int(size - 1) - authLength);

    const QString token = tolvane::validTokenFromReply(authReply);
    const QString code = tolvane::validCodeFromReply(detectReply);
    if (code.isEmpty())
        return 0;

    const MsgResult verdict = tolvane::validCodeMessage(code);
    require(verdict.passed == (code == QStringLiteral("OP_SUS-1000")), "only the success code passes");
    require(!verdict.message.isEmpty(), "every code has a message for the clerk");
    return 0;
}
