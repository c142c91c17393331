/*
 * Qt Test cases for the message form, the four-button form, the error box and its headline, the
 * guard that catches errors, and the touch keypad. Each test gets fresh real dialogs, a
 * DialogsOverride over them and an owner widget; init sets these up and cleanup tears them down in
 * reverse order. A modal dialog blocks its caller, so WhenModal queues its checks with a zero
 * timer. They run inside the dialog's own loop and must close it, by a button or cancelAll, or the
 * call under test never returns.
 */
#include "app/PickError.h"
#include "app/SettingsFile.h"
#include "app/forms/ButtonFunc_Un.h"
#include "app/forms/ErrorGuard.h"
#include "app/forms/Msg_Un.h"
#include "app/forms/QtDialogs.h"
#include "app/forms/TouchKeyboard.h"
#include "rpc/Client.h"
#include "tests/support/ScriptedDialogs.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {
// Runs `act` on the modal dialog once it is open.
void WhenModal(std::function<void(QWidget*)> act) {
    // The lambda owns act because WhenModal returns long before the timer fires inside the
    // dialog's loop.
    QTimer::singleShot(0, [act = std::move(act)] {
        QWidget* modal = QApplication::activeModalWidget();
        // A failed QVERIFY here returns only from this lambda; the failure is still recorded
        // against the test.
        QVERIFY(modal);
        act(modal);
    });
}

void SendKey(QWidget* to, Qt::Key key) {
    QTest::keyClick(to, key);
    // Processes events so that a close the key causes has taken effect before the caller checks
    // isVisible.
    QApplication::processEvents();
}

// Throws the error a handler lets out.
using Thrower = std::function<void()>;
} // namespace

// Needed so that Thrower can be a QTest data column.
Q_DECLARE_METATYPE(Thrower)

class TestDialogs : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void msgLayout_data();
    void msgLayout();
    void msgKeys_data();
    void msgKeys();
    void msgCancelledWhileOpen();
    void dialogsOwnedByWorkFormCentredOverHiddenMainForm();

    void btnResults_data();
    void btnResults();
    void btnCancelledWhileOpen();

    void errorBoxText_data();
    void errorBoxText();
    void guardShowsErrorAndKeepsWhatRan();
    void guardHeadline_data();
    void guardHeadline();
    void boxLayout_data();
    void boxLayout();

    void keypadTypesIntoFocusedField();

private:
    // Real dialogs of their own, so that cancelling them leaves the next test alone.
    std::unique_ptr<QtDialogs> Real;
    std::unique_ptr<DialogsOverride> InPlace;
    std::unique_ptr<QWidget> Owner;
};

void TestDialogs::init() {
    Real = std::make_unique<QtDialogs>();
    // InPlace refers to Real, so it is built after Real and reset before it in cleanup.
    InPlace = std::make_unique<DialogsOverride>(*Real);
    Owner = std::make_unique<QWidget>();
    setDialogOwner(Owner.get());
}

void TestDialogs::cleanup() {
    // The owner is cleared before its widget is destroyed, so no dialog is parented to a deleted
    // widget.
    setDialogOwner(nullptr);
    Owner.reset();
    InPlace.reset();
    Real.reset();
}

void TestDialogs::msgLayout_data() {
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("fsize");
    QTest::addColumn<int>("okX");
    QTest::addColumn<QString>("cancelCaption");
    QTest::addColumn<int>("pointSize");
    QTest::addColumn<bool>("cancelPicture");

    // fsize 30 keeps 30 points; 0 and -5 fall back to the design font, set by pixels, so pointSize
    // is -1. OK sits at x 165 alone and at 93 beside a second button.
    QTest::newRow("ok alone") << false << "" << 30 << 165 << "" << 30 << true;
    QTest::newRow("design font") << false << "" << 0 << 165 << "" << -1 << true;
    QTest::newRow("negative size") << false << "" << -5 << 165 << "" << -1 << true;
    // Without an own caption the second button shows its default caption.
    QTest::newRow("second button") << true << "" << 36 << 93 << " Н Е" << 36 << true;
    QTest::newRow("short own caption") << true << "Да" << 36 << 93 << "Да" << 36 << true;
    // A caption that needs the whole button goes without the picture.
    QTest::newRow("long own caption")
        << true << "Продължи" << 28 << 93 << "Продължи" << 28 << false;
    // An own caption without the second button changes nothing visible: OK stays at 165.
    QTest::newRow("caption without button") << false << "Продължи" << 20 << 165 << "" << 20 << true;
}

void TestDialogs::msgLayout() {
    QFETCH(bool, cancel);
    QFETCH(QString, caption);
    QFETCH(int, fsize);
    QFETCH(int, okX);
    QFETCH(QString, cancelCaption);
    QFETCH(int, pointSize);
    QFETCH(bool, cancelPicture);

    TMsg_Frm frm(nullptr);
    frm.Prepare(QStringLiteral("Тази заявка вече е изпълнена !!!"), fsize, cancel, caption);

    QCOMPARE(frm.windowTitle(), QStringLiteral("Съобщение"));
    QCOMPARE(frm.size(), QSize(482, 225));
    QCOMPARE(frm.MsgCap->geometry(), QRect(8, 8, 464, 161));
    QCOMPARE(frm.MsgCap->text(), QStringLiteral("Тази заявка вече е изпълнена !!!"));
    QCOMPARE(frm.MsgCap->font().pointSize(), pointSize);
    // A point size of -1 means the font was set in pixels.
    if (pointSize < 0)
        QCOMPARE(frm.MsgCap->font().pixelSize(), 24);
    QVERIFY(frm.MsgCap->font().bold());
    QCOMPARE(frm.OkBtn->geometry(), QRect(okX, 180, 145, 40));
    QCOMPARE(frm.OkBtn->text(), QStringLiteral(" O K"));
    QCOMPARE(frm.CancelBtn->isHidden(), !cancel);
    // The cancel button's place is fixed even when it is hidden.
    QCOMPARE(frm.CancelBtn->geometry(), QRect(242, 180, 145, 40));
    if (cancel)
        QCOMPARE(frm.CancelBtn->text(), cancelCaption);
    QCOMPARE(!frm.CancelBtn->icon().isNull(), cancelPicture);
    // Without a close button the dialog can only be ended through its buttons or keys.
    QVERIFY(!(frm.windowFlags() & Qt::WindowCloseButtonHint));
}

void TestDialogs::msgKeys_data() {
    QTest::addColumn<bool>("cancel");
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<int>("result"); // 0: the key leaves the dialog open

    // With OK alone no key closes the dialog; with two buttons Enter and Esc both return 2, while
    // space leaves it open.
    QTest::newRow("ok alone, Enter") << false << Qt::Key_Return << 0;
    QTest::newRow("ok alone, keypad Enter") << false << Qt::Key_Enter << 0;
    QTest::newRow("ok alone, Esc") << false << Qt::Key_Escape << 0;
    QTest::newRow("ok alone, space") << false << Qt::Key_Space << 0;
    QTest::newRow("two buttons, Enter") << true << Qt::Key_Return << 2;
    QTest::newRow("two buttons, Esc") << true << Qt::Key_Escape << 2;
    QTest::newRow("two buttons, space") << true << Qt::Key_Space << 0;
}

void TestDialogs::msgKeys() {
    QFETCH(bool, cancel);
    QFETCH(Qt::Key, key);
    QFETCH(int, result);

    bool openAfterKey = false;
    WhenModal([&](QWidget* dialog) {
        SendKey(dialog, key);
        openAfterKey = dialog->isVisible();
        // A key that left the dialog open must be followed by an OK click, or ShowMsg would never
        // return.
        if (openAfterKey)
            static_cast<TMsg_Frm*>(dialog)->OkBtn->click();
    });
    const int shown = ShowMsg(QStringLiteral("Сигурни ли сте???"), 36, cancel);

    QCOMPARE(openAfterKey, result == 0);
    // "ok alone, Esc" expects the dialog open after the key and 1 from the click; "two buttons,
    // Enter" expects 2 from the key.
    QCOMPARE(shown, result == 0 ? 1 : result);
}

void TestDialogs::msgCancelledWhileOpen() {
    // cancelAll while the message is open makes ShowMsg return 2.
    WhenModal([&](QWidget*) { dialogs().cancelAll(); });
    QCOMPARE(ShowMsg(QStringLiteral("Докумета е записан успешно!"), 38), 2);
    // The run is ending: a later message does not wait for the storekeeper.
    QCOMPARE(ShowMsg(QStringLiteral("Възникна грешка при запис"), 36), 2);
    // The second message was never shown, so no modal is left.
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

void TestDialogs::dialogsOwnedByWorkFormCentredOverHiddenMainForm() {
    QWidget mainForm;
    // The anchor is a hidden local form; the dialog is still centred over its frame, while its
    // parent is the owner set in init.
    setDialogAnchor(&mainForm);
    mainForm.setGeometry(200, 150, 475, 165);
    QVERIFY(mainForm.isHidden());

    QWidget* parent = nullptr;
    QRect placed;
    WhenModal([&](QWidget* dialog) {
        parent = dialog->parentWidget();
        placed = dialog->geometry();
        static_cast<TMsg_Frm*>(dialog)->OkBtn->click();
    });
    ShowMsg(QStringLiteral("Няма връзка със сървъра!"), 30);
    // Cleared before mainForm goes out of scope, so no later dialog is centred over a destroyed
    // widget.
    setDialogAnchor(nullptr);

    QCOMPARE(parent, Owner.get());
    QCOMPARE(placed.center(), mainForm.frameGeometry().center());
}

void TestDialogs::btnResults_data() {
    QTest::addColumn<int>("button"); // 1..4; 0 for a key
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<int>("tag");

    // Buttons 1 to 4 return 100 to 400; Esc returns the same 400 as the last button, and Enter on
    // the first button returns 100.
    QTest::newRow("print") << 1 << Qt::Key_unknown << 100;
    QTest::newRow("second") << 2 << Qt::Key_unknown << 200;
    QTest::newRow("third") << 3 << Qt::Key_unknown << 300;
    QTest::newRow("back") << 4 << Qt::Key_unknown << 400;
    QTest::newRow("Esc") << 0 << Qt::Key_Escape << 400;
    QTest::newRow("Enter on the first button") << 0 << Qt::Key_Return << 100;
}

void TestDialogs::btnResults() {
    QFETCH(int, button);
    QFETCH(Qt::Key, key);
    QFETCH(int, tag);

    WhenModal([&](QWidget* dialog) {
        auto* frm = static_cast<TButtonFunc_Frm*>(dialog);
        const QList<QPushButton*> buttons{frm->BitBtn1, frm->BitBtn2, frm->BitBtn3, frm->BitBtn4};
        if (button > 0)
            QTest::mouseClick(buttons[button - 1], Qt::LeftButton);
        else
            SendKey(QApplication::focusWidget() ? QApplication::focusWidget() : dialog, key);
    });
    QCOMPARE(ShowBtn(), tag);
}

void TestDialogs::btnCancelledWhileOpen() {
    WhenModal([&](QWidget* dialog) {
        // The button form is frameless and 440 by 123; a cancelAll here makes ShowBtn return 0,
        // not the 2 that ShowMsg gives.
        QVERIFY(dialog->windowFlags() & Qt::FramelessWindowHint);
        QCOMPARE(dialog->size(), QSize(440, 123));
        dialogs().cancelAll();
    });
    QCOMPARE(ShowBtn(), 0);
}

void TestDialogs::errorBoxText_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");

    // The rows expect a full stop after a final letter (Cyrillic too), digit or slash, none after
    // a full stop, bracket or exclamation mark, and empty text kept empty.
    QTest::newRow("letter") << "Connection closed"
                            << "Connection closed.";
    QTest::newRow("digit") << "List index out of bounds (15"
                           << "List index out of bounds (15.";
    QTest::newRow("cyrillic") << "Грешка"
                              << "Грешка.";
    QTest::newRow("full stop") << "Done."
                               << "Done.";
    QTest::newRow("bracket") << "List index out of bounds (15)"
                             << "List index out of bounds (15)";
    QTest::newRow("exclamation") << "Грешка!"
                                 << "Грешка!";
    QTest::newRow("slash, code 47") << "a/"
                                    << "a/.";
    QTest::newRow("empty") << ""
                           << "";
}

void TestDialogs::errorBoxText() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(::errorBoxText(message), shown);
}

void TestDialogs::guardShowsErrorAndKeepsWhatRan() {
    // The script records each box in Shown instead of showing it.
    ScriptedDialogs script;
    int steps = 0;
    runGuarded([&] {
        ++steps;
        throw PickError(QStringLiteral("'x' is not a valid floating point value"));
    });
    // The first guarded call's error is caught, so this one still runs and steps reaches 2.
    runGuarded([&] { ++steps; });

    QCOMPARE(steps, 2);
    QCOMPARE(script.Shown.size(), 1);
    const ShownDialog& box = script.Shown.front();
    QCOMPARE(box.Kind, ShownDialog::Box);
    QCOMPARE(box.Icon, QMessageBox::Critical);
    QCOMPARE(box.Text, QStringLiteral("'x' is not a valid floating point value."));
    QCOMPARE(box.Caption, appTitle());
    QCOMPARE(box.Buttons, QStringList{QStringLiteral(" O K")});
}

void TestDialogs::guardHeadline_data() {
    QTest::addColumn<Thrower>("thrower");
    QTest::addColumn<QString>("shown");

    // The rows expect the headline to follow the error type: a kindless RemoteError with socket
    // text gets one headline, while a RemoteError with a kind gets another even when its text
    // starts with "Socket error".
    QTest::newRow("connection lost")
        << Thrower([] {
               throw rpc::RemoteError(QStringLiteral("Socket error (10060): Connection to the "
                                                     "server was lost (Socket is not connected)"));
           })
        << "Няма връзка със сървъра\nSocket error (10060): Connection to the server was lost "
           "(Socket is not connected)";
    // Ends with a digit, so a full stop is added; the previous row ends with a bracket and gets
    // none.
    QTest::newRow("server not reached") << Thrower([] {
        throw rpc::RemoteError(
            QStringLiteral("Socket error (10061): Connection refused by localhost:211"));
    }) << "Няма връзка със сървъра\nSocket error (10061): Connection refused by localhost:211.";
    QTest::newRow("database error") << Thrower([] {
        throw rpc::RemoteError(QStringLiteral("deadlock\nupdate conflicts"),
                               QStringLiteral("EDatabaseError"));
    }) << "Грешка на сървъра\ndeadlock\nupdate conflicts.";
    QTest::newRow("server text that looks like a socket error") << Thrower([] {
        throw rpc::RemoteError(QStringLiteral("Socket error (1): in a method"),
                               QStringLiteral("Exception"));
    }) << "Грешка на сървъра\nSocket error (1): in a method.";
    // Already ends with a full stop, so nothing is added.
    QTest::newRow("invalid answer") << Thrower([] {
        throw rpc::RemoteError(QStringLiteral("Invalid answer from the server to NoToName."));
    }) << "Грешка на сървъра\nInvalid answer from the server to NoToName.";
    QTest::newRow("settings file")
        << Thrower([] {
               throw SettingsFileError(
                   QStringLiteral("Cannot read the settings file /x/pick.ini: Permission denied"));
           })
        << "Грешка във файла с настройки\nCannot read the settings file /x/pick.ini: "
           "Permission denied.";
    // The client's own PickError is shown without a headline line.
    QTest::newRow("the client's own error")
        << Thrower([] { throw PickError(QStringLiteral("Грешка при достъп до базата!!!")); })
        << "Грешка при достъп до базата!!!";
}

void TestDialogs::guardHeadline() {
    QFETCH(Thrower, thrower);
    QFETCH(QString, shown);
    ScriptedDialogs script;
    runGuarded(thrower);

    QCOMPARE(script.Shown.size(), 1);
    const ShownDialog& box = script.Shown.front();
    QCOMPARE(box.Text, shown);
    QCOMPARE(box.Icon, QMessageBox::Critical);
    QCOMPARE(box.Font.pixelSize(), 24);
    QCOMPARE(box.Buttons, QStringList{QStringLiteral(" O K")});
}

void TestDialogs::boxLayout_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("icon");
    QTest::addColumn<QString>("headline");
    QTest::addColumn<bool>("scrolls");

    // The headline is the text before the first newline and the detail is everything after it, so
    // one-line text leaves the detail empty.
    QTest::newRow("one line, no icon")
        << "Не е намерен файл с настройки" << int(QMessageBox::NoIcon)
        << "Не е намерен файл с настройки" << false;
    QTest::newRow("headline and socket error")
        << "Няма връзка със сървъра\nSocket error (10060): Connection to the server was lost "
           "(Socket is not connected)"
        << int(QMessageBox::Critical) << "Няма връзка със сървъра" << false;
    // Eighty repeats are taller than the detail area, which must then scroll.
    QTest::newRow("long database text")
        << "Грешка на сървъра\n" +
               QStringLiteral("lock conflict on no wait transaction ").repeated(80)
        << int(QMessageBox::Critical) << "Грешка на сървъра" << true;
}

void TestDialogs::boxLayout() {
    QFETCH(QString, text);
    QFETCH(int, icon);
    QFETCH(QString, headline);
    QFETCH(bool, scrolls);
    bool checked = false;
    WhenModal([&](QWidget* modal) {
        auto* box = qobject_cast<TBox_Frm*>(modal);
        QVERIFY(box);
        QCOMPARE(box->MsgCap->text(), headline);
        QCOMPARE(box->MsgCap->font().pixelSize(), 24);
        QCOMPARE(box->DetailCap->text(), text.section(QLatin1Char('\n'), 1));
        QCOMPARE(box->OkBtn->size(), QSize(145, 40));
        QVERIFY(box->rect().contains(box->OkBtn->geometry()));
        QVERIFY(box->MsgCap->geometry().bottom() < box->OkBtn->y());
        // The detail area may be hidden when there is no detail text.
        QVERIFY(box->DetailArea->isHidden() ||
                box->DetailArea->geometry().bottom() < box->OkBtn->y());
        // However long the text, the box never grows past the screen's available height.
        QVERIFY(box->height() <= box->screen()->availableGeometry().height());
        QCOMPARE(box->DetailCap->height() > box->DetailArea->height(), scrolls);
        // Keys a scanner sends do not close it.
        SendKey(box, Qt::Key_Return);
        SendKey(box, Qt::Key_Escape);
        QVERIFY(box->isVisible());
        // Only the OK click closes the box, which lets MessageBox below return.
        QTest::mouseClick(box->OkBtn, Qt::LeftButton);
        checked = true;
    });
    dialogs().MessageBox(text, QMessageBox::Icon(icon));
    QVERIFY(checked);
    // The box is gone once MessageBox returns.
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

void TestDialogs::keypadTypesIntoFocusedField() {
    QWidget form;
    auto* field = new QLineEdit(&form);
    // The keypad is a child of the form, next to the field, and must not take focus from it.
    auto* keypad = new TouchKeyboard(&form);
    keypad->move(0, 50);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QApplication::setActiveWindow(&form);
    field->setFocus();
    QCOMPARE(keypad->size(), QSize(475, 335));

    const auto press = [&](const QString& label) {
        // Finds a key by its caption; each key found must be at least 80 by 55.
        for (QPushButton* key : keypad->findChildren<QPushButton*>())
            if (key->text() == label) {
                QVERIFY(key->width() >= 80 && key->height() >= 55);
                QTest::mouseClick(key, Qt::LeftButton);
                return;
            }
        // QFAIL, like QVERIFY above, returns only from the lambda.
        QFAIL(qPrintable(QStringLiteral("no key ") + label));
    };
    int enters = 0;
    connect(field, &QLineEdit::returnPressed, [&] { ++enters; });
    // "←" deletes the 4, leaving "701", and Enter emits returnPressed once.
    for (const char* label : {"7", "0", "4", "←", "1", "Enter"})
        press(QString::fromUtf8(label));

    QCOMPARE(field->text(), QStringLiteral("701"));
    QCOMPARE(enters, 1);
    // The clicks left focus on the field, not on the keypad's buttons.
    QCOMPARE(QApplication::focusWidget(), field);
}

QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
