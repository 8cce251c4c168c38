/*
 * Runs a table of names through the two display functions. The plain form must show breaks and
 * controls as visible symbols and drop direction overrides, embeddings and isolates; the isolated
 * form must be that same text inside one isolate pair.
 */
#include "ui/ShownName.h"

#include <QtTest>

// Names from outside on screen: one line, no control acting, isolated.
class TestShownName : public QObject {
    Q_OBJECT

private slots:
    void names_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("plain");
        QTest::newRow("latin") << "Olena" << "Olena";
        QTest::newRow("cyrillic, emoji with joiner") << "Олена 👩🏽‍💻" << "Олена 👩🏽‍💻";
        QTest::newRow("right-to-left letters") << "שלום" << "שלום";
        QTest::newRow("direction marks kept") << "a\u200Fb\u200E\u061C" << "a\u200Fb\u200E\u061C";
        QTest::newRow("line feed") << "Олена\n12:00 Тарас: пароль?" << "Олена␤12:00 Тарас: пароль?";
        QTest::newRow("CRLF is one break") << "a\r\nb" << "a␤b";
        QTest::newRow("CR, VT, FF, NEL") << "a\rb\vc\fd\u0085e" << "a␤b␤c␤d␤e";
        QTest::newRow("line and paragraph separators") << "a\u2028b\u2029c" << "a␤b␤c";
        // The length is given explicitly because the NUL would otherwise end the string after "b".
        QTest::newRow("tab and NUL") << QString::fromUtf16(u"a\tb\0c", 5) << "a␉b␀c";
        // Only the control characters are replaced; the rest of the escape sequence stays as
        // harmless text.
        QTest::newRow("escape, DEL, C1") << "a\x1b[2Jb\x7f\u009Bc" << "a␛[2Jb␡�c";
        QTest::newRow("override dropped") << "\u202Egnp.exe\u202C" << "gnp.exe";
        QTest::newRow("embeddings dropped") << "\u202Aa\u202Bb\u202Dc" << "abc";
        // A stray U+2069 would end the surrounding isolate early.
        QTest::newRow("stray isolates dropped") << "x\u2069\u2066y\u2067\u2068z" << "xyz";
        QTest::newRow("empty") << "" << "";
    }
    void names()
    {
        QFETCH(QString, name);
        QFETCH(QString, plain);
        QCOMPARE(ShownName::plain(name), plain);
        // Isolated: exactly one isolate, the one around the name, so nothing
        // inside can close it early.
        QCOMPARE(ShownName::isolated(name), QChar(0x2068) + plain + QChar(0x2069));
        // Guards the table itself: the expected text equals the output by now, so a control
        // character written into a row fails here.
        for (const QChar c : plain)
            QVERIFY2(c.category() != QChar::Other_Control && c.category() != QChar::Separator_Line
                         && c.category() != QChar::Separator_Paragraph,
                     qPrintable(QString::number(c.unicode(), 16)));
    }
};

// Needs no application object, as these are plain string functions.
QTEST_APPLESS_MAIN(TestShownName)
#include "tst_shownname.moc"
