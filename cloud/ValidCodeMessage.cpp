/*
 * Maps a validation result code to a user message and a passed flag by a linear search over a
 * fixed table, with a failure message for any code not listed.
 */
#include "cloud/ValidCodeMessage.h"

namespace {

struct CodeMessage
{
    // Compared through QLatin1String, so table codes must stay ASCII.
    const char *code;
    bool passed;
    const char *message; // UTF-8; ASCII and full-width commas exactly as users know them
};

// Looked up from the top; the first equal code wins.
const CodeMessage codeMessages[] = {
    {"OP_EXP-2002", false, "图片没有检测到人脸"},
    {"OP_EXP-2006", false, "请采集单个人脸,检测到多张人脸"},
    {"OP_EXP-3000", false, "请靠近一些,人脸太小"},
    {"OP_EXP-3001", false, "请保持人脸居中,人脸超出或过于靠近图片边界"},
    {"OP_EXP-3002", false, "脸过于模糊,确认头像是否清晰"},
    {"OP_EXP-3003", false, "请调整角度或光照,脸光照过暗"},
    {"OP_EXP-3004", false, "请调整角度或光照,脸光照过亮"},
    {"OP_EXP-3005", false, "请调整角度或光照,脸左右亮度偏差过大，亮度不对称"},
    {"OP_EXP-3006", false, "请调整角度,不要仰头或低头"},
    {"OP_EXP-3007", false, "请调整角度,不要左转或右转"},
    {"OP_EXP-3008", false, "请调整角度,不要左转或右转"},
    {"OP_SUS-1000", true, "采集成功"},
};

const char unknownCodeMessage[] = "采集失败，请重新采集";

} // namespace

MsgResult tolvane::validCodeMessage(const QString &code)
{
    for (const CodeMessage &entry : codeMessages) {
        if (code == QLatin1String(entry.code))
            return {QString::fromUtf8(entry.message), entry.passed};
    }
    // An empty or null code lands here too. checkFaceValid never lets one reach this point, since
    // a missing code is reported as a fault first.
    return {QString::fromUtf8(unknownCodeMessage), false};
}
