/*
 * Tests the text helpers. Field splitting is checked by comparing QuToSL, QstrLength and Qstr on
 * the same rows, which must agree. mamdecode is checked against its "@@" sequences, StrToValueDef
 * and StrToValue under both decimal separators, and BestRound on half-to-even rounding driven by a
 * format mask. Failures are expected as PickError, and some rows check the exact message. The
 * decimal separator is process-wide state, so cleanup puts it back to '.' after each test
 * function.
 */
#include "app/PickError.h"
#include "app/TextHelpers.h"

#include <QtTest>

#include <cfenv>

using namespace Qt::Literals::StringLiterals;

class TestTextHelpers : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { setDecimalSeparator(u'.'); }

    void fields_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QChar>("delimiter");
        QTest::addColumn<QStringList>("fields");
        const QChar comma = u',';
        const QChar nul = u'\0';
        // Empty text yields no fields at all, not one empty field.
        QTest::newRow("empty") << QString() << comma << QStringList();
        QTest::newRow("one") << u"a"_s << comma << QStringList{u"a"_s};
        QTest::newRow("two") << u"a,b"_s << comma << QStringList{u"a"_s, u"b"_s};
        // A delimiter ends a field, so a final delimiter opens no new one: "a,b," gives two
        // fields, while ",a" and "a,,b" keep their empty fields.
        QTest::newRow("trailing comma adds nothing")
            << u"a,b,"_s << comma << QStringList{u"a"_s, u"b"_s};
        QTest::newRow("x and comma") << u"x,"_s << comma << QStringList{u"x"_s};
        QTest::newRow("leading empty") << u",a"_s << comma << QStringList{QString(), u"a"_s};
        QTest::newRow("middle empty")
            << u"a,,b"_s << comma << QStringList{u"a"_s, QString(), u"b"_s};
        QTest::newRow("spaces kept") << u" a , b"_s << comma << QStringList{u" a "_s, u" b"_s};
        // CR LF counts as one break and a lone CR or LF as one break each, all acting like the
        // delimiter; LF followed by CR is two breaks and so leaves an empty field between them.
        QTest::newRow("line break also splits")
            << u"a\r\nb,c\rd\ne"_s << comma << QStringList{u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s};
        QTest::newRow("LF CR is two breaks")
            << u"a\n\rb"_s << comma << QStringList{u"a"_s, QString(), u"b"_s};
        // The _s literal keeps the embedded NUL, so the text really holds it; with a comma
        // delimiter the NUL ends the input and ",c" is never read.
        QTest::newRow("NUL cuts off the rest")
            << u"a,b\0,c"_s << comma << QStringList{u"a"_s, u"b"_s};
        // With NUL as the delimiter the final NUL closes "b" instead of opening a field, and the
        // double NUL keeps an empty value.
        QTest::newRow("NUL list, empty values kept")
            << u"a\0\0b\0"_s << nul << QStringList{u"a"_s, QString(), u"b"_s};
        QTest::newRow("NUL list, line break inside a value")
            << u"a\0x\r\ny\0b\0"_s << nul << QStringList{u"a"_s, u"x"_s, u"y"_s, u"b"_s};
        QTest::newRow("CR as delimiter")
            << u"a\rb"_s << QChar(u'\r') << QStringList{u"a"_s, u"b"_s};
        QTest::newRow("server version")
            << u"2.1@build 7"_s << QChar(u'@') << QStringList{u"2.1"_s, u"build 7"_s};
    }

    void fields() {
        QFETCH(QString, text);
        QFETCH(QChar, delimiter);
        QFETCH(QStringList, fields);
        // Starts non-empty so that a QuToSL that appended instead of replacing would fail the
        // compare.
        QStringList list{u"old"_s};
        QuToSL(list, text, delimiter, QString());
        QCOMPARE(list, fields);
        // The count and each indexed field must match the list, so the three helpers split alike.
        QCOMPARE(QstrLength(text, delimiter), fields.size());
        for (int i = 0; i < fields.size(); ++i)
            QCOMPARE(Qstr(text, i, delimiter), fields.at(i));
    }

    void addedTextFollowsEveryBreak() {
        QStringList list;
        // The added text goes in front of every field after the first: "a,b,c" with "#" gives a,
        // #b, #c.
        QuToSL(list, u"a,b,c"_s, u',', u"#"_s);
        QCOMPARE(list, (QStringList{u"a"_s, u"#b"_s, u"#c"_s}));
    }

    void delimiterThatNeverFinishes_data() {
        QTest::addColumn<QChar>("delimiter");
        QTest::addColumn<QString>("added");
        QTest::newRow("LF") << QChar(u'\n') << QString();
        QTest::newRow("delimiter in added text") << QChar(u'#') << u"x#"_s;
    }

    // With LF as the delimiter, or with added text that contains the delimiter, QuToSL throws even
    // for "ab", which holds no delimiter.
    void delimiterThatNeverFinishes() {
        QFETCH(QChar, delimiter);
        QFETCH(QString, added);
        QStringList list;
        QVERIFY_THROWS_EXCEPTION(PickError,
                                 QuToSL(list, u"a"_s + delimiter + u"b"_s, delimiter, added));
        QVERIFY_THROWS_EXCEPTION(PickError, QuToSL(list, u"ab"_s, delimiter, added));
    }

    void qstrIndexOutOfBounds_data() {
        QTest::addColumn<int>("index");
        QTest::newRow("past the end") << 2;
        QTest::newRow("negative") << -1;
    }

    void qstrIndexOutOfBounds() {
        QFETCH(int, index);
        try {
            // Two fields exist, so index 2 and index -1 both throw, and the message carries the
            // index as passed.
            Qstr(u"a,b"_s, index, u',');
            QFAIL("no error for a field that does not exist");
        } catch (const PickError& e) {
            QCOMPARE(e.message(), u"List index out of bounds (%1)"_s.arg(index));
        }
    }

    void mamdecode_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("decoded");
        QTest::newRow("empty") << QString() << QString();
        // Each "@@" becomes CR LF and a pair at the very end also adds a space, so "a@@b@@" gives
        // "a\r\nb\r\n ". Three at signs are one pair plus a kept "@", four are two pairs, and a
        // lone "@" stays as it is.
        QTest::newRow("pairs and trailing pair") << u"a@@b@@"_s << u"a\r\nb\r\n "_s;
        QTest::newRow("three at signs") << u"a@@@b"_s << u"a\r\n@b"_s;
        QTest::newRow("four at signs") << u"x@@@@"_s << u"x\r\n\r\n "_s;
        QTest::newRow("single at sign") << u"a@b@"_s << u"a@b@"_s;
    }

    void mamdecode() {
        QFETCH(QString, text);
        QFETCH(QString, decoded);
        ::mamdecode(text);
        QCOMPARE(text, decoded);
    }

    void strToValueDef_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QChar>("separator");
        QTest::addColumn<double>("defaultValue");
        QTest::addColumn<double>("expected");
        // Every row here runs once with each separator setting, and the results are the same under
        // both. A lone "." or "," reads as the decimal point and spaces inside are dropped. A
        // number after leading junk is still read ("x-5" gives 5), as is one before a trailing
        // unit ("12 kg" gives 12). Text with no digits gives 0, but mixed separators, three parts
        // or a lone minus give the default 7.
        for (const QChar sep : {QChar(u'.'), QChar(u',')}) {
            const QByteArray s = sep == u'.' ? " [.]" : " [,]";
            QTest::newRow("comma decimal" + s) << u"12,5"_s << sep << 7.0 << 12.5;
            QTest::newRow("point decimal" + s) << u"12.5"_s << sep << 7.0 << 12.5;
            QTest::newRow("space inside" + s) << u"1 234,5"_s << sep << 7.0 << 1234.5;
            QTest::newRow("letters" + s) << u"abc"_s << sep << 7.0 << 0.0;
            QTest::newRow("two separators" + s) << u"1.234,5"_s << sep << 7.0 << 7.0;
            QTest::newRow("three parts" + s) << u"1.2.3"_s << sep << 7.0 << 7.0;
            QTest::newRow("lone minus" + s) << u"-"_s << sep << 7.0 << 7.0;
            QTest::newRow("minus not first" + s) << u"x-5"_s << sep << 7.0 << 5.0;
            QTest::newRow("unit after" + s) << u"12 kg"_s << sep << 7.0 << 12.0;
            QTest::newRow("empty" + s) << QString() << sep << 7.0 << 0.0;
            QTest::newRow("exponent without digits" + s) << u"1e+"_s << sep << 7.0 << 1.0;
            QTest::newRow("exponent" + s) << u"-2E3"_s << sep << 7.0 << -2000.0;
            QTest::newRow("spaces around, plus" + s) << u"  +42  "_s << sep << 7.0 << 42.0;
            QTest::newRow("tab is no space" + s) << u"\t5"_s << sep << 7.0 << 5.0;
        }
        // These rows hold for one separator only: a lone point gives 0, a comma number takes an
        // exponent, and "1,234.5" gets the default because thousands grouping is not accepted.
        QTest::newRow("lone separator") << u"."_s << QChar(u'.') << 7.0 << 0.0;
        QTest::newRow("separator and exponent") << u"-1,5e-1"_s << QChar(u',') << 7.0 << -0.15;
        QTest::newRow("no thousands separators") << u"1,234.5"_s << QChar(u'.') << 7.0 << 7.0;
    }

    void strToValueDef() {
        QFETCH(QString, text);
        QFETCH(QChar, separator);
        QFETCH(double, defaultValue);
        QFETCH(double, expected);
        // Changes process-wide state; cleanup restores '.' after the test function.
        setDecimalSeparator(separator);
        QCOMPARE(double(StrToValueDef(text, defaultValue)), expected);
    }

    void strToValueBadExponent_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("letter after sign")
            << u"1e+x"_s << u"'1e+x' is not a valid floating point value"_s;
        // The message quotes the text with its spaces removed: "1 E- 2 x" is reported as '1E-2x'.
        QTest::newRow("spaces are gone from the text")
            << u"1 E- 2 x"_s << u"'1E-2x' is not a valid floating point value"_s;
    }

    void strToValueBadExponent() {
        QFETCH(QString, text);
        QFETCH(QString, message);
        try {
            // A malformed exponent throws instead of returning the default 7 that other bad text
            // gets.
            StrToValueDef(text, 7);
            QFAIL("no conversion error");
        } catch (const PickError& e) {
            QCOMPARE(e.message(), message);
        }
    }

    void strToValueMarksNoNumber() {
        QCOMPARE(double(StrToValue(QString())), 0.0);
        // Without a default, empty text gives 0 but a lone minus gives the NoValue marker.
        QCOMPARE(double(StrToValue(u"-"_s)), NoValue);
        QCOMPARE(double(StrToValue(u"3,25"_s)), 3.25);
    }

    void bestRound_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("mask");
        QTest::addColumn<double>("expected");
        // Halves round to even. 0.125 and 0.375 are exact in binary, so their rows test the tie
        // rule itself and not a representation error.
        QTest::newRow("half down to even") << 2.5 << u"0."_s << 2.0;
        QTest::newRow("half up to even") << 3.5 << u"0."_s << 4.0;
        QTest::newRow("negative half") << -2.5 << u"0."_s << -2.0;
        QTest::newRow("not a half") << 2.6 << u"0."_s << 3.0;
        QTest::newRow("two decimals, half to even down") << 0.125 << u"0.00"_s << 0.12;
        QTest::newRow("two decimals, half to even up") << 0.375 << u"0.00"_s << 0.38;
        // The number of decimals is the count of characters after the point, whatever they are:
        // "#,##0.000" gives three, so 1.23456 becomes 1.235.
        QTest::newRow("grouped mask") << 1.23456 << u"#,##0.000"_s << 1.235;
        // Without a point the decimals are the mask length minus one: "00" gives one (1.25 to
        // 1.2), "12345" gives four (1.23456 to 1.2346), "0" gives none (7.6 to 8).
        QTest::newRow("no point: length minus one") << 1.25 << u"00"_s << 1.2;
        QTest::newRow("five digits") << 1.23456 << u"12345"_s << 1.2346;
        QTest::newRow("point only") << 2.5 << u"."_s << 2.0;
        QTest::newRow("point first") << 1.25 << u".0"_s << 1.2;
        QTest::newRow("one character") << 7.6 << u"0"_s << 8.0;
        // An empty mask returns the value untouched, and twenty decimals is still accepted, while
        // twenty-one throws in bestRoundTooManyDecimals.
        QTest::newRow("empty mask unchanged") << 1.23456789 << QString() << 1.23456789;
        QTest::newRow("twenty decimals") << 0.5 << u"0."_s + QString(20, u'0') << 0.5;
    }

    void bestRound() {
        QFETCH(double, value);
        QFETCH(QString, mask);
        QFETCH(double, expected);
        QCOMPARE(double(BestRound(value, mask)), expected);
    }

    void bestRoundTooManyDecimals() {
        QVERIFY_THROWS_EXCEPTION(PickError, BestRound(1, u"0."_s + QString(21, u'0')));
    }

    // Under FE_UPWARD, 2.5 must still round to 2 and the mode must still be FE_UPWARD afterwards.
    // The old mode is restored before the compares because a failed QCOMPARE returns at once and
    // would leave the process rounding upward.
    void bestRoundKeepsRoundingMode() {
        const int before = std::fegetround();
        std::fesetround(FE_UPWARD);
        const long double rounded = BestRound(2.5L, u"0."_s);
        const int after = std::fegetround();
        std::fesetround(before);
        QCOMPARE(after, FE_UPWARD);
        QCOMPARE(double(rounded), 2.0);
    }
};

QTEST_GUILESS_MAIN(TestTextHelpers)
#include "tst_texthelpers.moc"
