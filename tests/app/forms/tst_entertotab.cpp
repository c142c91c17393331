/*
 * Checks that EnterToTab leaves a non-Enter key and the focus as they were, while a carriage
 * return is cleared to a null character and the focus moves from the first line edit to the
 * second, the next one in tab order.
 */
#include "app/forms/EnterToTab.h"

#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>
#include <QtTest>

class TestEnterToTab : public QObject {
    Q_OBJECT

private slots:
    void enterMovesFocusOn() {
        QWidget form;
        auto* layout = new QVBoxLayout(&form);
        auto* first = new QLineEdit;
        auto* second = new QLineEdit;
        layout->addWidget(first);
        layout->addWidget(second);
        form.show();
        // Focus changes are only reliable once the window is exposed on screen.
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        first->setFocus();

        QChar key = u'5';
        EnterToTab(&form, key);
        QCOMPARE(key, QChar(u'5'));
        QCOMPARE(form.focusWidget(), first);

        key = u'\r';
        EnterToTab(&form, key);
        QCOMPARE(key, QChar(u'\0'));
        QCOMPARE(form.focusWidget(), second);
    }
};

QTEST_MAIN(TestEnterToTab)
#include "tst_entertotab.moc"
