/*
 * Maps each guidance value to a short log name and a UTF-8 instruction through one table, searched
 * in order for the value asked.
 */
#include "face/FaceGuidance.h"

#include <iterator>

namespace {

struct GuidanceEntry
{
    FaceGuidance guidance;
    const char *name;
    const char *text; // UTF-8
};

// Rows may come in any order, since entryOf matches by value; Ready must stay first because it is
// the fallback.
const GuidanceEntry entries[] = {
    {FaceGuidance::Ready, "ready", ""},
    {FaceGuidance::NoFace, "no face", "未检测到人脸"},
    {FaceGuidance::OnlyOnePerson, "more than one face", "请只保留一人在画面中"},
    {FaceGuidance::MoveCloser, "face too small", "请靠近一点"},
    {FaceGuidance::MoveBack, "face too large", "请离远一点"},
    {FaceGuidance::IntoGuide, "face outside the guide", "请将脸移到框内"},
    {FaceGuidance::FaceCamera, "face turned", "请正对摄像头"},
    {FaceGuidance::ChinUp, "head bowed", "请抬头"},
    {FaceGuidance::ChinDown, "head raised", "请低头"},
    {FaceGuidance::TooDark, "too dark", "光线太暗"},
    {FaceGuidance::TooBright, "too bright", "光线太亮"},
    {FaceGuidance::UnevenLight, "uneven light", "光线不均匀"},
    {FaceGuidance::HoldStill, "not sharp", "请保持不动"},
    {FaceGuidance::OpenEyes, "eyes closed", "请睁开眼睛"},
    {FaceGuidance::CloseMouth, "mouth open", "请闭上嘴巴"},
};

const GuidanceEntry &entryOf(FaceGuidance guidance)
{
    for (const GuidanceEntry &entry : entries) {
        if (entry.guidance == guidance)
            return entry;
    }
    // A value without a row gets Ready's entry: the name "ready" and empty text.
    return entries[0];
}

} // namespace

QString tolvane::guidanceText(FaceGuidance guidance)
{
    // The texts are stored as UTF-8 bytes, so they are read with fromUtf8.
    return QString::fromUtf8(entryOf(guidance).text);
}

const char *tolvane::guidanceName(FaceGuidance guidance)
{
    return entryOf(guidance).name;
}
