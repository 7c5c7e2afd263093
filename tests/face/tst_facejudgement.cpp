/*
 * Table-driven Qt tests for three functions in tolvane: judgeDetectResult, which turns a parsed
 * detection reply into a CheckResult; checkResultMessage, which picks one prompt from the flags
 * that are set; and parseCheckInfo, which reads a check verdict from a JSON object. judgement
 * builds each reply by parsing goodReply, or the row's own text, with jsoncpp and then applying a
 * dotted-path patch to it, after overriding thresholds through the Settings values listed in the
 * thresholds table. The flags table links each CheckResult member to its name, so results are
 * compared as lists of names and pageMessage rows can set flags by name. Settings is process-wide
 * state: initTestCase points it at a file that does not exist in a temporary directory, init
 * reloads it before every row so threshold changes do not leak from one row to the next, and
 * cleanupTestCase clears the path.
 */
#include "config/Settings.h"
#include "face/FaceJudgement.h"
#include "tests/testlib/LogCapture.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <json/reader.h>
#include <json/value.h>

#include <exception>
#include <memory>
#include <string>

namespace {

// Every flag of CheckResult, by name.
struct Flag
{
    // The name used in pageMessage rows and reported by setFlags; it must be paired with its own
    // member, because rows and failure output only ever see the name.
    const char *name;
    // A pointer to a bool member of CheckResult, read as result.*member in setFlags and written
    // the same way in pageMessage.
    bool CheckResult::*member;
};

// setFlags reports names in this table's order. judgement compares against a one-name list, so the
// order only shows when a result sets more than one flag; that row then fails, and the listed
// names show which flags were set.
const Flag flags[] = {
    {"tooBright", &CheckResult::tooBright},
    {"tooDark", &CheckResult::tooDark},
    {"blurry", &CheckResult::blurry},
    {"chinCovered", &CheckResult::chinCovered},
    {"noseCovered", &CheckResult::noseCovered},
    {"mouthCovered", &CheckResult::mouthCovered},
    {"leftCheekCovered", &CheckResult::leftCheekCovered},
    {"rightCheekCovered", &CheckResult::rightCheekCovered},
    {"faceTooBig", &CheckResult::faceTooBig},
    {"faceTooSmall", &CheckResult::faceTooSmall},
    {"glasses", &CheckResult::glasses},
    {"moveRight", &CheckResult::moveRight},
    {"moveLeft", &CheckResult::moveLeft},
    {"topTooFar", &CheckResult::topTooFar},
    {"topTooNear", &CheckResult::topTooNear},
    {"tooClose", &CheckResult::tooClose},
    {"leftEyeCovered", &CheckResult::leftEyeCovered},
    {"rightEyeCovered", &CheckResult::rightEyeCovered},
    {"angleTooLarge", &CheckResult::angleTooLarge},
    {"passed", &CheckResult::passed},
    {"noFace", &CheckResult::noFace},
    {"tooManyFailures", &CheckResult::tooManyFailures},
};

// Collects the name of every set flag in table order. For example, a result with blurry and
// glasses both true gives {"blurry", "glasses"}, and an all-false result gives an empty list,
// which no judgement row expects.
QStringList setFlags(const CheckResult &result)
{
    QStringList names;
    for (const Flag &flag : flags) {
        // `.` binds tighter than `.*`, so this reads result.*(flag.member), the flag's bool in
        // this particular result.
        if (result.*flag.member)
            names << QLatin1String(flag.name);
    }
    return names;
}

// The thresholds a row may change, by name.
struct Threshold
{
    // The name as written in a row's `settings` column, for example "occlusionMax" in
    // "occlusionMax=0.5".
    const char *name;
    // Points at a static member of Settings, so set() on it changes the threshold for the rest of
    // the row; rows such as "raised occlusion maximum, just over" show that the judge sees the
    // change.
    SettingValue<double> *value;
};

// Only the names listed here are accepted in a `settings` column; judgement fails the row on any
// other name instead of ignoring it.
const Threshold thresholds[] = {
    {"occlusionMax", &Settings::occlusionMax},
    {"illuminationMin", &Settings::illuminationMin},
    {"illuminationMax", &Settings::illuminationMax},
    {"blurMax", &Settings::blurMax},
    {"widthMin", &Settings::widthMin},
    {"widthMax", &Settings::widthMax},
    {"heightMin", &Settings::heightMin},
    {"heightMax", &Settings::heightMax},
    {"leftMin", &Settings::leftMin},
    {"leftMax", &Settings::leftMax},
    {"topMin", &Settings::topMin},
    {"topMax", &Settings::topMax},
    {"rotationMin", &Settings::rotationMin},
    {"rotationMax", &Settings::rotationMax},
};

// A face that passes with the default thresholds (occlusion 0.2, illumination
// 80-300, blur 0.3, width and height 180-300, left 200-300, top 160-300,
// rotation -5 to 5); the rows change it member by member.
const char goodReply[]
    = R"({"error_code": 0, "error_msg": "SUCCESS", "log_id": 7, "timestamp": 1, "cached": 0, )"
      R"("result": {"face_num": 1, "face_list": [{"face_token": "f1", )"
      R"("location": {"left": 250, "top": 230, "width": 240, "height": 240, "rotation": 0}, )"
      R"("face_probability": 1, "angle": {"yaw": 1, "pitch": 2, "roll": 0}, )"
      R"("quality": {"occlusion": {"left_eye": 0, "right_eye": 0, "nose": 0, "mouth": 0, )"
      R"("left_cheek": 0, "right_cheek": 0, "chin": 0}, )"
      R"("blur": 0, "illumination": 150, "completeness": 1}, )"
      R"("glasses": {"type": "none", "probability": 0.99}}]}})";

// Parses the text into a heap value and returns nullptr on any syntax error, discarding the error
// text; judgement turns a nullptr into a QVERIFY failure, so a row with broken JSON fails before
// anything is judged.
std::unique_ptr<Json::Value> parseJson(const QByteArray &text)
{
    Json::CharReaderBuilder builder;
    // NaN and Infinity too: nothing stops a reply's reader from accepting them.
    builder["allowSpecialFloats"] = true;
    // newCharReader hands ownership of the reader to the caller, so the unique_ptr releases it
    // when the function returns.
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    auto value = std::make_unique<Json::Value>();
    std::string errors;
    // parse takes a begin and end pointer, so the byte array is read up to size() and needs no
    // terminating zero.
    if (!reader->parse(text.constData(), text.constData() + text.size(), value.get(), &errors))
        return nullptr;
    return value;
}

// Sets each member that `patch` names by its dotted path ("face." stands for
// "result.face_list.0."); a number in the path is an array index.
bool applyPatch(Json::Value &reply, const Json::Value &patch)
{
    // Each top-level member of `patch` is one assignment: the key is a path and the value replaces
    // whatever sits at its end. So {"face.quality.blur": 0.9} changes only blur, while
    // {"face.glasses": null} replaces the whole glasses object. An empty patch object changes
    // nothing and returns true.
    for (const std::string &key : patch.getMemberNames()) {
        QString path = QString::fromStdString(key);
        // Only a leading "face." is rewritten: replace(0, 5, …) drops exactly those five
        // characters, so "face.location.top" becomes "result.face_list.0.location.top".
        if (path.startsWith(QLatin1String("face.")))
            path.replace(0, 5, QStringLiteral("result.face_list.0."));
        // The walk starts at the root and each part moves node into a child. jsoncpp's non-const
        // operator[] adds a missing member, and a null node becomes the kind of container it is
        // indexed as, so a path can build new branches.
        Json::Value *node = &reply;
        for (const QString &part : path.split(QLatin1Char('.'))) {
            bool isIndex = false;
            // Any part that reads as an unsigned integer is taken as an array index, so the "1" in
            // "result.face_list.1" selects the second face. A negative or non-numeric part is a
            // member name, which means an object member spelt in digits can't be reached this way.
            const uint index = part.toUInt(&isIndex);
            // The walk is refused only when the current value already holds the wrong kind, such
            // as indexing into an object or a number, or using a key on an array. applyPatch then
            // returns false and judgement fails the row. Null passes so that new branches can
            // grow.
            if (isIndex ? !(node->isArray() || node->isNull()) : !(node->isObject() || node->isNull()))
                return false;
            // The cast picks the index overload of operator[]. jsoncpp pads an array with nulls up
            // to the requested index, which is how "result.face_list.1" adds a second face after
            // the single face in goodReply.
            node = isIndex ? &(*node)[Json::ArrayIndex(index)] : &(*node)[part.toStdString()];
        }
        *node = patch[key];
    }
    return true;
}

} // namespace

// QtTest runs each private slot as a test; a slot with a matching _data slot runs once for each
// row added there, and init() runs before each of those rows.
class TestFaceJudgement : public QObject
{
    Q_OBJECT

private slots:
    // Runs once, before any test slot.
    void initTestCase();
    void init();
    void cleanupTestCase();

    void judgement_data();
    void judgement();
    void pageMessage_data();
    void pageMessage();
    void checkInfo_data();
    void checkInfo();

private:
    // Holds the settings file path for the whole run. The directory is created along with this
    // object and removed when the object is destroyed, which happens after cleanupTestCase has
    // already cleared the path.
    QTemporaryDir dir;
};

void TestFaceJudgement::initTestCase()
{
    // If this QVERIFY fails inside initTestCase, QtTest skips every test in the class, so no row
    // ever runs against a settings path that was never set.
    QVERIFY(dir.isValid());
    // No file there: every row starts from the built-in thresholds.
    Settings::setSettingsFilePath(dir.filePath(QStringLiteral("Setup.ini")));
}

void TestFaceJudgement::init()
{
    // The reset is done here, once per row, and not in initTestCase. A row such as "crossed
    // illumination, between" leaves illuminationMin at 300 through set(), and without this reload
    // the next row would be judged against that value.
    Settings::loadSettings();
}

void TestFaceJudgement::cleanupTestCase()
{
    // Clears the process-wide path before dir is destroyed, so Settings is not left pointing into
    // a removed directory.
    Settings::setSettingsFilePath(QString());
}

void TestFaceJudgement::judgement_data()
{
    // `settings`: thresholds changed from their defaults ("name=value ...").
    // `reply`: the whole detection reply, or empty for the good face above.
    // `patch`: members to set in the reply by dotted path, see applyPatch().
    // `refused`: the reply is malformed and its refusal is logged.
    QTest::addColumn<QString>("settings");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("patch");
    // The one flag name that setFlags must report; "passed" counts as a flag, so a passing face
    // must set nothing else.
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("refused");

    // Baseline: goodReply left unchanged must set only passed. Every other row differs from it
    // only in the members its patch names.
    QTest::newRow("good face") << "" << QByteArray() << QByteArray() << "passed" << false;

    // No face.
    QTest::newRow("error reply") << ""
                                 << QByteArray(R"({"error_code": 222202, "error_msg": "pic not has face", )"
                                               R"("log_id": 7, "timestamp": 1, "cached": 0, "result": null})")
                                 << QByteArray() << "noFace" << false;
    // This reply has no result member, and neither do the next two rows. All three give noFace,
    // and all have refused false, so they are treated as no face and not as malformed.
    QTest::newRow("transport failure")
        << "" << QByteArray(R"({"curl_error_code": 7})") << QByteArray() << "noFace" << false;
    QTest::newRow("empty object") << "" << QByteArray("{}") << QByteArray() << "noFace" << false;
    QTest::newRow("null reply") << "" << QByteArray("null") << QByteArray() << "noFace" << false;
    // face_num wins over face_list: a count of 0 gives noFace even though the first face in
    // goodReply would pass.
    QTest::newRow("face_num 0 beside a face")
        << "" << QByteArray() << QByteArray(R"({"result.face_num": 0})") << "noFace" << false;
    // A null face_num means no face and logs no refusal, unlike the text and boolean face_num rows
    // further down, which are refused.
    QTest::newRow("face_num null") << "" << QByteArray() << QByteArray(R"({"result.face_num": null})")
                                   << "noFace" << false;
    // A fractional count is not rounded up: 0.5 gives noFace, and again without a refusal.
    QTest::newRow("face_num 0.5 is no whole face")
        << "" << QByteArray() << QByteArray(R"({"result.face_num": 0.5})") << "noFace" << false;
    // The added second face would fail with blur 1 against the default maximum of 0.3, yet the row
    // passes, so only face_list[0] is judged even when face_num is 2.
    QTest::newRow("only the first face is judged")
        << "" << QByteArray()
        << QByteArray(R"({"result.face_num": 2, "result.face_list.1": {"quality": {"blur": 1}}})") << "passed"
        << false;

    // Each rule just inside and just outside its limit.
    QTest::newRow("blur at max") << "" << QByteArray() << QByteArray(R"({"face.quality.blur": 0.3})")
                                 << "passed" << false;
    // The limit is inclusive: 0.3 passes and 0.31 fails, so a face is blurry only when its blur is
    // greater than blurMax.
    QTest::newRow("blur over max") << "" << QByteArray() << QByteArray(R"({"face.quality.blur": 0.31})")
                                   << "blurry" << false;
    // Glasses fail only when probability is over 0.7 and type is not exactly "none". A probability
    // of 0.7 passes and 0.71 fails, and this 0.7 is not one of the thresholds a row can change.
    QTest::newRow("glasses 0.7 common")
        << "" << QByteArray() << QByteArray(R"({"face.glasses": {"type": "common", "probability": 0.7}})")
        << "passed" << false;
    QTest::newRow("glasses 0.71 common")
        << "" << QByteArray() << QByteArray(R"({"face.glasses": {"type": "common", "probability": 0.71}})")
        << "glasses" << false;
    QTest::newRow("glasses 0.71 sun")
        << "" << QByteArray() << QByteArray(R"({"face.glasses": {"type": "sun", "probability": 0.71}})")
        << "glasses" << false;
    QTest::newRow("glasses 0.9 none")
        << "" << QByteArray() << QByteArray(R"({"face.glasses": {"type": "none", "probability": 0.9}})")
        << "passed" << false;
    // type is compared case-sensitively, so "None" counts as glasses.
    QTest::newRow("glasses 0.9 None, case counts")
        << "" << QByteArray() << QByteArray(R"({"face.glasses": {"type": "None", "probability": 0.9}})")
        << "glasses" << false;
    // A missing type is not "none", so a likely pair of glasses still fails.
    QTest::newRow("glasses 0.9 without type")
        << "" << QByteArray() << QByteArray(R"({"face.glasses": {"probability": 0.9}})") << "glasses"
        << false;
    // A null glasses member passes; a reply without glasses data is not read as a face wearing
    // glasses.
    QTest::newRow("glasses null") << "" << QByteArray() << QByteArray(R"({"face.glasses": null})") << "passed"
                                  << false;
    QTest::newRow("illumination at max")
        << "" << QByteArray() << QByteArray(R"({"face.quality.illumination": 300})") << "passed" << false;
    // Both illumination limits are inclusive: 300 and 80 pass, while 300.1 and 79.9 fail.
    QTest::newRow("illumination over max")
        << "" << QByteArray() << QByteArray(R"({"face.quality.illumination": 300.1})") << "tooBright"
        << false;
    QTest::newRow("illumination at min")
        << "" << QByteArray() << QByteArray(R"({"face.quality.illumination": 80})") << "passed" << false;
    QTest::newRow("illumination under min")
        << "" << QByteArray() << QByteArray(R"({"face.quality.illumination": 79.9})") << "tooDark" << false;
    // With min 300 above max 80, no value can pass. 150 is over the max and also under the min,
    // and it is reported as tooBright, so the bright test comes first. 80 is not over 80, so only
    // tooDark applies to it.
    QTest::newRow("crossed illumination, between")
        << "illuminationMin=300 illuminationMax=80" << QByteArray()
        << QByteArray(R"({"face.quality.illumination": 150})") << "tooBright" << false;
    QTest::newRow("crossed illumination, low")
        << "illuminationMin=300 illuminationMax=80" << QByteArray()
        << QByteArray(R"({"face.quality.illumination": 80})") << "tooDark" << false;
    QTest::newRow("crossed illumination, high")
        << "illuminationMin=300 illuminationMax=80" << QByteArray()
        << QByteArray(R"({"face.quality.illumination": 300})") << "tooBright" << false;
    // A completeness of 0, null or absent all give tooClose; the only passing value these rows
    // show is goodReply's 1.
    QTest::newRow("completeness 0") << "" << QByteArray() << QByteArray(R"({"face.quality.completeness": 0})")
                                    << "tooClose" << false;
    QTest::newRow("completeness null")
        << "" << QByteArray() << QByteArray(R"({"face.quality.completeness": null})") << "tooClose" << false;
    // Besides completeness, this reply lacks occlusion, glasses probability and the other
    // goodReply members. None of these gaps is a refusal, and the row still ends at tooClose.
    QTest::newRow("completeness absent")
        << ""
        << QByteArray(R"({"result": {"face_num": 1, "face_list": [{"location": )"
                      R"({"left": 250, "top": 230, "width": 240, "height": 240, "rotation": 0}, )"
                      R"("quality": {"blur": 0, "illumination": 150}, "glasses": {"type": "none"}}]}})")
        << QByteArray() << "tooClose" << false;
    // Width and height share one pair of flags: either one over 300 gives faceTooBig and either
    // one under 180 gives faceTooSmall, with every limit inclusive.
    QTest::newRow("height at max") << "" << QByteArray() << QByteArray(R"({"face.location.height": 300})")
                                   << "passed" << false;
    QTest::newRow("height over max") << "" << QByteArray() << QByteArray(R"({"face.location.height": 300.1})")
                                     << "faceTooBig" << false;
    QTest::newRow("width at max") << "" << QByteArray() << QByteArray(R"({"face.location.width": 300})")
                                  << "passed" << false;
    QTest::newRow("width over max") << "" << QByteArray() << QByteArray(R"({"face.location.width": 300.1})")
                                    << "faceTooBig" << false;
    QTest::newRow("height at min") << "" << QByteArray() << QByteArray(R"({"face.location.height": 180})")
                                   << "passed" << false;
    QTest::newRow("height under min")
        << "" << QByteArray() << QByteArray(R"({"face.location.height": 179.9})") << "faceTooSmall" << false;
    QTest::newRow("width at min") << "" << QByteArray() << QByteArray(R"({"face.location.width": 180})")
                                  << "passed" << false;
    QTest::newRow("width under min") << "" << QByteArray() << QByteArray(R"({"face.location.width": 179.9})")
                                     << "faceTooSmall" << false;
    // A null location is not a refusal; its members read as 0. Width 0 < 180 gives faceTooSmall,
    // and the size test runs before the left and top tests, which would also fail at 0.
    QTest::newRow("null location reads as zeros")
        << "" << QByteArray() << QByteArray(R"({"face.location": null})") << "faceTooSmall" << false;
    QTest::newRow("left at max") << "" << QByteArray() << QByteArray(R"({"face.location.left": 300})")
                                 << "passed" << false;
    // left over its maximum asks the user to move right, and left under its minimum asks them to
    // move left.
    QTest::newRow("left over max") << "" << QByteArray() << QByteArray(R"({"face.location.left": 300.1})")
                                   << "moveRight" << false;
    QTest::newRow("left at min") << "" << QByteArray() << QByteArray(R"({"face.location.left": 200})")
                                 << "passed" << false;
    QTest::newRow("left under min") << "" << QByteArray() << QByteArray(R"({"face.location.left": 199.9})")
                                    << "moveLeft" << false;
    QTest::newRow("top at max") << "" << QByteArray() << QByteArray(R"({"face.location.top": 300})")
                                << "passed" << false;
    // top over its maximum gives topTooFar, and top under its minimum gives topTooNear.
    QTest::newRow("top over max") << "" << QByteArray() << QByteArray(R"({"face.location.top": 300.1})")
                                  << "topTooFar" << false;
    QTest::newRow("top at min") << "" << QByteArray() << QByteArray(R"({"face.location.top": 160})")
                                << "passed" << false;
    QTest::newRow("top under min") << "" << QByteArray() << QByteArray(R"({"face.location.top": 159.9})")
                                   << "topTooNear" << false;
    // All seven occlusion parts at exactly 0.2 pass, so each part's limit is inclusive.
    QTest::newRow("every part covered at max")
        << "" << QByteArray()
        << QByteArray(R"({"face.quality.occlusion": {"left_eye": 0.2, "right_eye": 0.2, "nose": 0.2, )"
                      R"("mouth": 0.2, "left_cheek": 0.2, "right_cheek": 0.2, "chin": 0.2}})")
        << "passed" << false;
    // Each part has its own flag, even though all seven share a single threshold.
    QTest::newRow("chin over max") << "" << QByteArray()
                                   << QByteArray(R"({"face.quality.occlusion.chin": 0.21})") << "chinCovered"
                                   << false;
    QTest::newRow("left cheek over max")
        << "" << QByteArray() << QByteArray(R"({"face.quality.occlusion.left_cheek": 0.21})")
        << "leftCheekCovered" << false;
    QTest::newRow("right cheek over max")
        << "" << QByteArray() << QByteArray(R"({"face.quality.occlusion.right_cheek": 0.21})")
        << "rightCheekCovered" << false;
    QTest::newRow("left eye over max")
        << "" << QByteArray() << QByteArray(R"({"face.quality.occlusion.left_eye": 0.21})")
        << "leftEyeCovered" << false;
    QTest::newRow("right eye over max")
        << "" << QByteArray() << QByteArray(R"({"face.quality.occlusion.right_eye": 0.21})")
        << "rightEyeCovered" << false;
    QTest::newRow("nose over max") << "" << QByteArray()
                                   << QByteArray(R"({"face.quality.occlusion.nose": 0.21})") << "noseCovered"
                                   << false;
    QTest::newRow("mouth over max") << "" << QByteArray()
                                    << QByteArray(R"({"face.quality.occlusion.mouth": 0.21})")
                                    << "mouthCovered" << false;
    // occlusionMax is one threshold for all seven parts: raising it to 0.5 lets every part pass at
    // 0.5, while 0.51 on a single part fails.
    QTest::newRow("one occlusion maximum for every part")
        << "occlusionMax=0.5" << QByteArray()
        << QByteArray(R"({"face.quality.occlusion": {"left_eye": 0.5, "right_eye": 0.5, "nose": 0.5, )"
                      R"("mouth": 0.5, "left_cheek": 0.5, "right_cheek": 0.5, "chin": 0.5}})")
        << "passed" << false;
    QTest::newRow("raised occlusion maximum, just over")
        << "occlusionMax=0.5" << QByteArray() << QByteArray(R"({"face.quality.occlusion.mouth": 0.51})")
        << "mouthCovered" << false;
    // Rotation is read from location.rotation; no row changes `angle`. Both limits are inclusive,
    // and going past either one gives the same angleTooLarge.
    QTest::newRow("rotation at max") << "" << QByteArray() << QByteArray(R"({"face.location.rotation": 5})")
                                     << "passed" << false;
    QTest::newRow("rotation over max")
        << "" << QByteArray() << QByteArray(R"({"face.location.rotation": 5.1})") << "angleTooLarge" << false;
    QTest::newRow("rotation at min") << "" << QByteArray() << QByteArray(R"({"face.location.rotation": -5})")
                                     << "passed" << false;
    QTest::newRow("rotation under min")
        << "" << QByteArray() << QByteArray(R"({"face.location.rotation": -5.1})") << "angleTooLarge"
        << false;

    // The order: two faults at once, neighbours in the order of the tests.
    QTest::newRow("blurred and small")
        << "" << QByteArray() << QByteArray(R"({"face.quality.blur": 0.9, "face.location.width": 60})")
        << "blurry" << false;
    // Each row sets two faults and expects only the earlier one. Together the rows show the
    // judge's order: blur, glasses, bright, dark, completeness, big, small, right, left, far,
    // near, chin, left cheek, right cheek, left eye, right eye, nose, mouth, rotation.
    QTest::newRow("blurred and glasses")
        << "" << QByteArray()
        << QByteArray(R"({"face.quality.blur": 0.9, "face.glasses": {"type": "common", "probability": 1}})")
        << "blurry" << false;
    QTest::newRow("glasses and bright")
        << "" << QByteArray()
        << QByteArray(
               R"({"face.quality.illumination": 400, "face.glasses": {"type": "common", "probability": 1}})")
        << "glasses" << false;
    QTest::newRow("bright and incomplete")
        << "" << QByteArray()
        << QByteArray(R"({"face.quality.illumination": 400, "face.quality.completeness": 0})") << "tooBright"
        << false;
    QTest::newRow("dark and incomplete")
        << "" << QByteArray()
        << QByteArray(R"({"face.quality.illumination": 20, "face.quality.completeness": 0})") << "tooDark"
        << false;
    QTest::newRow("incomplete and big")
        << "" << QByteArray()
        << QByteArray(R"({"face.quality.completeness": 0, "face.location.height": 400})") << "tooClose"
        << false;
    // Height 400 is too big and width 100 too small at the same time; faceTooBig wins.
    QTest::newRow("too high and too narrow")
        << "" << QByteArray() << QByteArray(R"({"face.location.height": 400, "face.location.width": 100})")
        << "faceTooBig" << false;
    QTest::newRow("small and right") << "" << QByteArray()
                                     << QByteArray(
                                            R"({"face.location.width": 100, "face.location.left": 400})")
                                     << "faceTooSmall" << false;
    QTest::newRow("right and far") << "" << QByteArray()
                                   << QByteArray(R"({"face.location.left": 400, "face.location.top": 400})")
                                   << "moveRight" << false;
    QTest::newRow("left and near") << "" << QByteArray()
                                   << QByteArray(R"({"face.location.left": 100, "face.location.top": 100})")
                                   << "moveLeft" << false;
    QTest::newRow("far and chin") << "" << QByteArray()
                                  << QByteArray(
                                         R"({"face.location.top": 400, "face.quality.occlusion.chin": 1})")
                                  << "topTooFar" << false;
    QTest::newRow("near and chin") << "" << QByteArray()
                                   << QByteArray(
                                          R"({"face.location.top": 100, "face.quality.occlusion.chin": 1})")
                                   << "topTooNear" << false;
    QTest::newRow("chin and left cheek")
        << "" << QByteArray() << QByteArray(R"({"face.quality.occlusion": {"chin": 1, "left_cheek": 1}})")
        << "chinCovered" << false;
    QTest::newRow("left cheek and right cheek")
        << "" << QByteArray()
        << QByteArray(R"({"face.quality.occlusion": {"left_cheek": 1, "right_cheek": 1}})")
        << "leftCheekCovered" << false;
    QTest::newRow("right cheek and left eye")
        << "" << QByteArray()
        << QByteArray(R"({"face.quality.occlusion": {"right_cheek": 1, "left_eye": 1}})")
        << "rightCheekCovered" << false;
    QTest::newRow("left eye and right eye")
        << "" << QByteArray() << QByteArray(R"({"face.quality.occlusion": {"left_eye": 1, "right_eye": 1}})")
        << "leftEyeCovered" << false;
    QTest::newRow("right eye and nose")
        << "" << QByteArray() << QByteArray(R"({"face.quality.occlusion": {"right_eye": 1, "nose": 1}})")
        << "rightEyeCovered" << false;
    QTest::newRow("nose and mouth") << "" << QByteArray()
                                    << QByteArray(R"({"face.quality.occlusion": {"nose": 1, "mouth": 1}})")
                                    << "noseCovered" << false;
    QTest::newRow("mouth and rotation")
        << "" << QByteArray()
        << QByteArray(R"({"face.quality.occlusion.mouth": 1, "face.location.rotation": 30})")
        << "mouthCovered" << false;

    // Malformed replies: refused as no face, never accepted, never thrown.
    QTest::newRow("reply an array") << "" << QByteArray("[1, 2]") << QByteArray() << "noFace" << true;
    // A refusal gives noFace plus exactly one refusal log line. A member of the wrong JSON type is
    // refused, and so is a null or empty face_list while face_num is 1. A null face_num, location
    // or glasses is not refused.
    QTest::newRow("reply a text") << "" << QByteArray(R"("ok")") << QByteArray() << "noFace" << true;
    QTest::newRow("result a text") << "" << QByteArray(R"({"result": "ok"})") << QByteArray() << "noFace"
                                   << true;
    // Patching "result" replaces the whole result object, so face_num and face_list are removed
    // with it.
    QTest::newRow("result an array") << "" << QByteArray() << QByteArray(R"({"result": [1]})") << "noFace"
                                     << true;
    // face_num must be a JSON number: "1" and true are refused rather than read as 1.
    QTest::newRow("face_num a text") << "" << QByteArray() << QByteArray(R"({"result.face_num": "1"})")
                                     << "noFace" << true;
    QTest::newRow("face_num a boolean")
        << "" << QByteArray() << QByteArray(R"({"result.face_num": true})") << "noFace" << true;
    QTest::newRow("face_list an object")
        << "" << QByteArray() << QByteArray(R"({"result.face_list": {"0": {}}})") << "noFace" << true;
    QTest::newRow("face_list a text")
        << "" << QByteArray() << QByteArray(R"({"result.face_list": "face"})") << "noFace" << true;
    // goodReply still says face_num 1, so an empty or null face_list contradicts the count and is
    // refused.
    QTest::newRow("face_list empty") << "" << QByteArray() << QByteArray(R"({"result.face_list": []})")
                                     << "noFace" << true;
    QTest::newRow("face_list null") << "" << QByteArray() << QByteArray(R"({"result.face_list": null})")
                                    << "noFace" << true;
    QTest::newRow("first face a number")
        << "" << QByteArray() << QByteArray(R"({"result.face_list": [1]})") << "noFace" << true;
    // location must be an object; an array holding the same numbers is refused.
    QTest::newRow("location an array")
        << "" << QByteArray() << QByteArray(R"({"face.location": [250, 230]})") << "noFace" << true;
    QTest::newRow("blur a text") << "" << QByteArray() << QByteArray(R"({"face.quality.blur": "0.1"})")
                                 << "noFace" << true;
    QTest::newRow("width a text") << "" << QByteArray() << QByteArray(R"({"face.location.width": "240"})")
                                  << "noFace" << true;
    QTest::newRow("completeness a boolean")
        << "" << QByteArray() << QByteArray(R"({"face.quality.completeness": true})") << "noFace" << true;
    QTest::newRow("occlusion a number")
        << "" << QByteArray() << QByteArray(R"({"face.quality.occlusion": 0})") << "noFace" << true;
    QTest::newRow("glasses type a number")
        << "" << QByteArray() << QByteArray(R"({"face.glasses.type": 0})") << "noFace" << true;
    // parseJson accepts NaN only because allowSpecialFloats is on. A NaN compares false against
    // both illumination limits and would therefore pass them, but this row expects a refusal.
    QTest::newRow("illumination NaN")
        << "" << QByteArray() << QByteArray(R"({"face.quality.illumination": NaN})") << "noFace" << true;
    // blur 0.9 alone would give blurry, yet the row expects a refusal. The blur failure does not
    // end the check before the malformed glasses type is found.
    QTest::newRow("malformed member after a failing test")
        << "" << QByteArray() << QByteArray(R"({"face.quality.blur": 0.9, "face.glasses.type": ["none"]})")
        << "noFace" << true;
}

// Sets the row's thresholds, builds the reply, judges it, and then checks both the single flag set
// and the number of refusal lines logged.
void TestFaceJudgement::judgement()
{
    QFETCH(QString, settings);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, patch);
    QFETCH(QString, expected);
    QFETCH(bool, refused);

    // Each space-separated part is one name=value pair. SkipEmptyParts makes the empty column of
    // most rows do nothing and also ignores repeated spaces.
    for (const QString &assignment : settings.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        // section(…, 0, 0) is the text before the first '=', and section(…, 1) is everything after
        // it. So "blurMax=0.5" gives "blurMax" and 0.5, while a part with no '=' gives an empty
        // value that fails isNumber.
        const QString name = assignment.section(QLatin1Char('='), 0, 0);
        bool isNumber = false;
        const double value = assignment.section(QLatin1Char('='), 1).toDouble(&isNumber);
        QVERIFY2(isNumber, qPrintable(assignment));
        bool known = false;
        // There is no break: every entry with a matching name is set, which is one entry as long
        // as the names in the table stay unique.
        for (const Threshold &threshold : thresholds) {
            if (name == QLatin1String(threshold.name)) {
                threshold.value->set(value);
                known = true;
            }
        }
        QVERIFY2(known, qPrintable(name));
    }

    // Only an empty column selects goodReply. The "empty object" and "null reply" rows pass
    // non-empty text, so they are judged exactly as written.
    const std::unique_ptr<Json::Value> value = parseJson(reply.isEmpty() ? QByteArray(goodReply) : reply);
    QVERIFY(value);
    if (!patch.isEmpty()) {
        const std::unique_ptr<Json::Value> changes = parseJson(patch);
        QVERIFY(changes);
        // A patch that hits the wrong container on its path fails the row here, before judging, so
        // a mistyped path can't pass as an unchanged good face.
        QVERIFY(applyPatch(*value, *changes));
    }

    // The capture starts after the settings and parsing steps, right before judging. The row
    // expects exactly one refusal line when `refused` is true and none otherwise.
    LogCapture log;
    CheckResult result;
    // Any std::exception from the judge fails the row with its message instead of ending the test
    // run. The malformed rows depend on this to show that nothing is thrown.
    try {
        result = tolvane::judgeDetectResult(*value);
    } catch (const std::exception &e) {
        QFAIL(e.what());
    }
    // QStringList {expected} has one element, so a result with no flag set or with two flags set
    // fails here, and the failure output lists every name that was set.
    QCOMPARE(setFlags(result), QStringList {expected});
    QCOMPARE(log.linesWith(QStringLiteral("Face detection reply refused")).size(), refused ? 1 : 0);
}

void TestFaceJudgement::pageMessage_data()
{
    QTest::addColumn<QStringList>("set");
    QTest::addColumn<QString>("expected");

    // Each reason alone, with its message byte for byte.
    QTest::newRow("tooBright") << QStringList {"tooBright"} << QStringLiteral("光线过亮,请调暗一点");
    // Each message must match exactly, punctuation included, so any change to a prompt's text has
    // to be made in these rows too.
    QTest::newRow("tooDark") << QStringList {"tooDark"} << QStringLiteral("光线不够,请调亮一点");
    QTest::newRow("blurry") << QStringList {"blurry"} << QStringLiteral("人脸不清晰,请离摄像头近一点");
    QTest::newRow("chinCovered") << QStringList {"chinCovered"} << QStringLiteral("下巴有遮挡,清理后重试");
    QTest::newRow("noseCovered") << QStringList {"noseCovered"} << QStringLiteral("鼻子有遮挡,清理后重试");
    QTest::newRow("mouthCovered") << QStringList {"mouthCovered"} << QStringLiteral("嘴巴有遮挡,清理后重试");
    QTest::newRow("leftCheekCovered")
        << QStringList {"leftCheekCovered"} << QStringLiteral("左脸有遮挡,清理后重试");
    QTest::newRow("rightCheekCovered")
        << QStringList {"rightCheekCovered"} << QStringLiteral("右脸有遮挡,清理后重试");
    QTest::newRow("faceTooBig") << QStringList {"faceTooBig"} << QStringLiteral("人脸太大,请离摄像头远一点");
    QTest::newRow("faceTooSmall") << QStringList {"faceTooSmall"}
                                  << QStringLiteral("人脸太小,请离摄像头近一点");
    QTest::newRow("glasses") << QStringList {"glasses"} << QStringLiteral("请摘下眼镜,在试一次");
    QTest::newRow("moveRight") << QStringList {"moveRight"} << QStringLiteral("位置不对,请向右边移动一点");
    QTest::newRow("moveLeft") << QStringList {"moveLeft"} << QStringLiteral("位置不对,请向左边移动一点");
    QTest::newRow("topTooFar") << QStringList {"topTooFar"}
                               << QStringLiteral("头顶距离顶部太远了,请离近一点");
    QTest::newRow("topTooNear") << QStringList {"topTooNear"}
                                << QStringLiteral("头顶距离顶部太近了,请离远一点");
    QTest::newRow("tooClose") << QStringList {"tooClose"} << QStringLiteral("离摄像头太近,后退一点");
    QTest::newRow("leftEyeCovered") << QStringList {"leftEyeCovered"}
                                    << QStringLiteral("左眼有遮挡,清理后重试");
    QTest::newRow("rightEyeCovered") << QStringList {"rightEyeCovered"}
                                     << QStringLiteral("右眼有遮挡,清理后重试");
    QTest::newRow("angleTooLarge") << QStringList {"angleTooLarge"}
                                   << QStringLiteral("人脸偏转角度过大,请把头竖直");
    QTest::newRow("noFace") << QStringList {"noFace"} << QStringLiteral("未检测到人脸");
    QTest::newRow("tooManyFailures") << QStringList {"tooManyFailures"}
                                     << QStringLiteral("采集失败次数过多,请重新开始采集");
    // Both "nothing set" and "passed" alone give a null QString; pageMessage checks that it is
    // null and not merely empty.
    QTest::newRow("nothing set") << QStringList() << QString();
    QTest::newRow("passed") << QStringList {"passed"} << QString();

    // The page's precedence: each reason against the one after it.
    QTest::newRow("noFace before blurry")
        << QStringList {"blurry", "noFace"} << QStringLiteral("未检测到人脸");
    // Each row pairs a reason with the next one in the page's order, and listing them in either
    // order gives the same result. That order is noFace, blurry, tooClose, faceTooBig,
    // faceTooSmall, moveRight, moveLeft, topTooFar, topTooNear, tooDark, tooBright, chin, right
    // eye, left eye, right cheek, left cheek, mouth, nose, glasses, angleTooLarge,
    // tooManyFailures. It differs from the judge's order, for example dark before bright and eyes
    // before cheeks.
    QTest::newRow("blurry before tooClose")
        << QStringList {"blurry", "tooClose"} << QStringLiteral("人脸不清晰,请离摄像头近一点");
    QTest::newRow("tooClose before faceTooBig")
        << QStringList {"faceTooBig", "tooClose"} << QStringLiteral("离摄像头太近,后退一点");
    QTest::newRow("faceTooBig before faceTooSmall")
        << QStringList {"faceTooBig", "faceTooSmall"} << QStringLiteral("人脸太大,请离摄像头远一点");
    QTest::newRow("faceTooSmall before moveRight")
        << QStringList {"faceTooSmall", "moveRight"} << QStringLiteral("人脸太小,请离摄像头近一点");
    QTest::newRow("moveRight before moveLeft")
        << QStringList {"moveRight", "moveLeft"} << QStringLiteral("位置不对,请向右边移动一点");
    QTest::newRow("moveLeft before topTooFar")
        << QStringList {"moveLeft", "topTooFar"} << QStringLiteral("位置不对,请向左边移动一点");
    QTest::newRow("topTooFar before topTooNear")
        << QStringList {"topTooFar", "topTooNear"} << QStringLiteral("头顶距离顶部太远了,请离近一点");
    QTest::newRow("topTooNear before tooDark")
        << QStringList {"tooDark", "topTooNear"} << QStringLiteral("头顶距离顶部太近了,请离远一点");
    QTest::newRow("tooDark before tooBright")
        << QStringList {"tooBright", "tooDark"} << QStringLiteral("光线不够,请调亮一点");
    QTest::newRow("tooBright before chinCovered")
        << QStringList {"tooBright", "chinCovered"} << QStringLiteral("光线过亮,请调暗一点");
    QTest::newRow("chinCovered before rightEyeCovered")
        << QStringList {"chinCovered", "rightEyeCovered"} << QStringLiteral("下巴有遮挡,清理后重试");
    QTest::newRow("rightEyeCovered before leftEyeCovered")
        << QStringList {"leftEyeCovered", "rightEyeCovered"} << QStringLiteral("右眼有遮挡,清理后重试");
    QTest::newRow("leftEyeCovered before rightCheekCovered")
        << QStringList {"leftEyeCovered", "rightCheekCovered"} << QStringLiteral("左眼有遮挡,清理后重试");
    QTest::newRow("rightCheekCovered before leftCheekCovered")
        << QStringList {"leftCheekCovered", "rightCheekCovered"} << QStringLiteral("右脸有遮挡,清理后重试");
    QTest::newRow("leftCheekCovered before mouthCovered")
        << QStringList {"leftCheekCovered", "mouthCovered"} << QStringLiteral("左脸有遮挡,清理后重试");
    QTest::newRow("mouthCovered before noseCovered")
        << QStringList {"noseCovered", "mouthCovered"} << QStringLiteral("嘴巴有遮挡,清理后重试");
    QTest::newRow("noseCovered before glasses")
        << QStringList {"noseCovered", "glasses"} << QStringLiteral("鼻子有遮挡,清理后重试");
    QTest::newRow("glasses before angleTooLarge")
        << QStringList {"glasses", "angleTooLarge"} << QStringLiteral("请摘下眼镜,在试一次");
    QTest::newRow("angleTooLarge before tooManyFailures")
        << QStringList {"angleTooLarge", "tooManyFailures"} << QStringLiteral("人脸偏转角度过大,请把头竖直");
    // passed does not hide a reason: with tooManyFailures also set, that reason's message is
    // returned.
    QTest::newRow("a reason beside passed")
        << QStringList {"passed", "tooManyFailures"} << QStringLiteral("采集失败次数过多,请重新开始采集");
}

// Sets only the named flags on a default-constructed CheckResult and checks which message is
// chosen; an unknown name fails the row instead of being ignored.
void TestFaceJudgement::pageMessage()
{
    QFETCH(QStringList, set);
    QFETCH(QString, expected);

    CheckResult result;
    for (const QString &name : set) {
        bool known = false;
        for (const Flag &flag : flags) {
            if (name == QLatin1String(flag.name)) {
                result.*flag.member = true;
                known = true;
            }
        }
        QVERIFY2(known, qPrintable(name));
    }
    const QString message = tolvane::checkResultMessage(result);
    QCOMPARE(message, expected);
    // QString's == treats null and empty as equal, so this separate check makes "no message" a
    // null string, and an empty "" where none is expected fails here.
    QCOMPARE(message.isNull(), expected.isNull());
}

void TestFaceJudgement::checkInfo_data()
{
    // Each reply must be a JSON object; checkInfo compares its parse error with NoError before the
    // reply is read.
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("passed");
    QTest::addColumn<QString>("message");

    // passed is true only when checkInfo is exactly the string "yes"; the message is
    // checkInfo_text whenever that member is a string.
    QTest::newRow("yes") << QByteArray(R"({"checkInfo": "yes", "checkInfo_text": "通过"})") << true
                         << QStringLiteral("通过");
    // The comparison is case-sensitive: "YES" is not a pass, though its text is still returned.
    QTest::newRow("YES, case counts")
        << QByteArray(R"({"checkInfo": "YES", "checkInfo_text": "通过"})") << false << QStringLiteral("通过");
    QTest::newRow("no") << QByteArray(R"({"checkInfo": "no", "checkInfo_text": "人脸不清晰"})") << false
                        << QStringLiteral("人脸不清晰");
    // A missing checkInfo means not passed, while the text is still returned, so the message does
    // not depend on the verdict.
    QTest::newRow("checkInfo absent")
        << QByteArray(R"({"checkInfo_text": "服务繁忙"})") << false << QStringLiteral("服务繁忙");
    QTest::newRow("empty object") << QByteArray("{}") << false << QString();
    // A boolean true is not the string "yes", and neither is a list holding "yes".
    QTest::newRow("checkInfo true") << QByteArray(R"({"checkInfo": true, "checkInfo_text": "x"})") << false
                                    << QStringLiteral("x");
    QTest::newRow("checkInfo a list holding yes")
        << QByteArray(R"({"checkInfo": ["yes"]})") << false << QString();
    // passed and message are read separately: a valid "yes" with a numeric checkInfo_text still
    // passes, with a null message.
    QTest::newRow("checkInfo_text a number")
        << QByteArray(R"({"checkInfo": "yes", "checkInfo_text": 1})") << true << QString();
}

void TestFaceJudgement::checkInfo()
{
    QFETCH(QByteArray, reply);
    QFETCH(bool, passed);
    QFETCH(QString, message);

    QJsonParseError error;
    // Qt's JSON parser is used here, not jsoncpp, because parseCheckInfo takes a QJsonObject.
    const QJsonDocument document = QJsonDocument::fromJson(reply, &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    // object() gives an empty object when the document holds no object; every row here is an
    // object, so none depends on that.
    const MsgResult result = tolvane::parseCheckInfo(document.object());
    QCOMPARE(result.passed, passed);
    // This comparison treats a null and an empty message as equal, so unlike pageMessage,
    // "checkInfo_text": "" would match a row that expects no message.
    QCOMPARE(result.message, message);
}

// Runs the class under a QCoreApplication with no GUI. The .moc include after it supplies the
// Q_OBJECT code for a class declared in this .cpp file.
QTEST_GUILESS_MAIN(TestFaceJudgement)
#include "tst_facejudgement.moc"
