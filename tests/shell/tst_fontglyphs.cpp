#include "face/QtFaceCollect.h"
#include "idcard/page/QIDCardRead.h"
#include "shell/ConsentDialog.h"
#include "shell/ConsentListDialog.h"
#include "shell/OriginConsent.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QGlyphRun>
#include <QLabel>
#include <QProcess>
#include <QSet>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>

namespace {

// The font packages the Debian package depends on, one of which is enough.
const QStringList fontPackages {QStringLiteral("fonts-wqy-microhei"), QStringLiteral("fonts-noto-cjk"),
    QStringLiteral("fonts-wqy-zenhei")};

// The font files of the first of them that is installed.
QStringList dependencyFontFiles()
{
    for (const QString &package : fontPackages) {
        QProcess listing;
        listing.start(QStringLiteral("dpkg"), {QStringLiteral("-L"), package});
        if (!listing.waitForFinished(10000) || listing.exitCode() != 0)
            continue;
        QStringList files;
        for (const QString &line :
            QString::fromLocal8Bit(listing.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            if (line.endsWith(QLatin1String(".ttc")) || line.endsWith(QLatin1String(".ttf"))
                || line.endsWith(QLatin1String(".otf")))
                files << line;
        }
        if (!files.isEmpty())
            return files;
    }
    return {};
}

// Every text the widget and its children show.
QStringList textsOf(QWidget *top)
{
    QStringList texts {top->windowTitle()};
    for (QLabel *label : top->findChildren<QLabel *>())
        texts << label->text();
    for (QAbstractButton *button : top->findChildren<QAbstractButton *>())
        texts << button->text();
    for (QAction *action : top->findChildren<QAction *>())
        texts << action->text() << action->toolTip();
    for (QTableWidget *table : top->findChildren<QTableWidget *>()) {
        for (int column = 0; column < table->columnCount(); ++column) {
            if (QTableWidgetItem *header = table->horizontalHeaderItem(column))
                texts << header->text();
        }
    }
    texts.removeAll(QString());
    return texts;
}

// The characters of `text` that `font`, with the fonts it falls back on, has
// no glyph for.
QString missingGlyphs(const QString &text, const QFont &font)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    while (layout.createLine().isValid()) { }
    layout.endLayout();
    // Without a font for it a character gets the glyph 0, or the box of no
    // font at all.
    int missing = 0;
    int glyphs = 0;
    for (const QGlyphRun &run : layout.glyphRuns()) {
        for (const quint32 glyph : run.glyphIndexes()) {
            ++glyphs;
            missing += glyph == 0 || run.rawFont().familyName().isEmpty() ? 1 : 0;
        }
    }
    return missing > 0 || glyphs == 0 ? text : QString();
}

} // namespace

// Every label, button and title of the window, its pages and its questions is
// Chinese: with only the fonts the package depends on (fontconfig made to see
// nothing else), each character has its glyph. With none of them, the check
// finds the missing glyphs, which shows it looks.
class tst_FontGlyphs : public QObject
{
    Q_OBJECT

private slots:
    void everyTextHasItsGlyphs();
};

void tst_FontGlyphs::everyTextHasItsGlyphs()
{
    const bool withFont = qEnvironmentVariableIsSet("TOLVANE_WITH_DEPENDENCY_FONT");
    QWidget *windows[]
        = {new QIDCardRead, new QtFaceCollect, new ConsentDialog(QStringLiteral("https://a.example"), 60000)};
    OriginConsent consent;
    ConsentListDialog list(&consent);
    QStringList texts;
    for (QWidget *window : windows)
        texts << textsOf(window);
    texts << textsOf(&list);
    texts << QStringLiteral("身份证人脸信息采集程序") << QStringLiteral("网站授权")
          << QStringLiteral("退出程序");
    QVERIFY(texts.size() > 20);

    QStringList missing;
    const QFont font = QApplication::font();

    for (const QString &text : qAsConst(texts)) {
        const QString without = missingGlyphs(text, font);
        if (!without.isEmpty())
            missing << without;
    }
    if (withFont)
        QVERIFY2(missing.isEmpty(), qPrintable(missing.join(QLatin1String(" | "))));
    else
        QVERIFY2(!missing.isEmpty(), "without a Chinese font every glyph was found: the check sees nothing");
    for (QWidget *window : windows)
        delete window;
}

int main(int argc, char *argv[])
{
    // A fontconfig of the test's own, which knows the dependency's font files
    // or none at all; set before the application reads it.
    QTemporaryDir dir;
    const QStringList files = dependencyFontFiles();
    const bool withFont = !qEnvironmentVariableIsSet("TOLVANE_WITHOUT_FONT");
    QString config = QStringLiteral(
        "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n");
    const QString fontDir = dir.filePath(QStringLiteral("fonts"));
    QDir().mkpath(fontDir);
    if (withFont) {
        for (const QString &file : files)
            QFile::link(file, fontDir + QLatin1Char('/') + QFileInfo(file).fileName());
    }
    config += QStringLiteral("<dir>%1</dir>\n<cachedir>%2</cachedir>\n</fontconfig>\n")
                  .arg(fontDir, dir.filePath(QStringLiteral("cache")));
    QFile configFile(dir.filePath(QStringLiteral("fonts.conf")));
    if (!configFile.open(QIODevice::WriteOnly) || configFile.write(config.toUtf8()) < 0)
        return 2;
    configFile.close();
    qputenv("FONTCONFIG_FILE", QFile::encodeName(configFile.fileName()));
    if (withFont)
        qputenv("TOLVANE_WITH_DEPENDENCY_FONT", "1");
    if (files.isEmpty()) {
        fprintf(stderr, "none of %s is installed\n", qPrintable(fontPackages.join(QLatin1String(", "))));
        return 1;
    }

    QApplication application(argc, argv);
    // The program asks for this family; fontconfig picks what it has.
    QApplication::setFont(QFont(QStringLiteral("Microsoft YaHei"), 10));
    tst_FontGlyphs test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fontglyphs.moc"
