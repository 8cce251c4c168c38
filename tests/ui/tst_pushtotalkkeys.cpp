// The push-to-talk key inside the window: it holds the microphone open and
// never types into a text field while push-to-talk uses it; "Змінити
// клавішу" takes the next key, Escape keeps the old one.
#include "call/VoiceSettings.h"
#include "local/DeviceStateFile.h"
#include "platform/keys/HeldKeys.h"
#include "ui/VoiceControlsState.h"

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtTest>

class TestPushToTalkKeys : public QObject {
    Q_OBJECT

    QQmlEngine m_engine;
    // Declared after m_engine and so destroyed before it: the QML objects must not outlive their
    // engine.
    std::unique_ptr<QQuickWindow> m_window;
    // Owned by the window, so it is not deleted here and is valid only while m_window lives.
    QObject *m_field = nullptr;

private slots:
    void initTestCase()
    {
        QQmlComponent component(&m_engine);
        component.setData("import QtQuick\nimport QtQuick.Controls\nWindow { width: 300; height: 100; visible: true\n"
                          "  TextField { objectName: \"field\"; focus: true; anchors.fill: parent } }",
                          QUrl());
        m_window.reset(qobject_cast<QQuickWindow *>(component.create()));
        QVERIFY2(m_window, qPrintable(component.errorString()));
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        m_field = m_window->findChild<QObject *>("field");
        QVERIFY(m_field);
        m_window->requestActivate();
        // Key events go to the focused item. Without this wait the first press could come before
        // the field has focus, and its text would be missing.
        QTRY_VERIFY(m_window->activeFocusItem());
    }

    // Runs before every data row because the field is shared: the voice activity row leaves "`a"
    // behind, which would spoil the next comparison.
    void init() { m_field->setProperty("text", QString()); }

    void keyHoldsAndNeverTypes_data()
    {
        QTest::addColumn<bool>("pushToTalk");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("changes"); // of the held state
        // One change at the press and one at the release make 2, while the field stays empty.
        QTest::newRow("push-to-talk") << true << "" << 2;
        // With push-to-talk off the same key is ordinary text: one backtick in the field and no
        // change of the held state.
        QTest::newRow("voice activity") << false << "`" << 0;
    }

    void keyHoldsAndNeverTypes()
    {
        QFETCH(bool, pushToTalk);
        QFETCH(QString, typed);
        QFETCH(int, changes);
        DeviceStateFile file{QString()};
        VoiceSettings voice(&file);
        WindowOnlyHeldKeys keys;
        keys.watch(voice.pushToTalkKey());
        VoiceControlsState state(&voice, &keys, nullptr);
        // Set after the controls exist, so they have to follow a mode change made while they are
        // in use.
        voice.setPushToTalk(pushToTalk);
        // Counting starts after the setup, so the total comes from the press and release alone.
        QSignalSpy held(&keys, &HeldKeys::heldChanged);

        QTest::keyPress(m_window.get(), Qt::Key_QuoteLeft, Qt::NoModifier);
        QCOMPARE(keys.isHeld(), pushToTalk);
        QTest::keyRelease(m_window.get(), Qt::Key_QuoteLeft, Qt::NoModifier);
        QCOMPARE(held.count(), changes);
        QCOMPARE(m_field->property("text").toString(), typed);
        QTest::keyClick(m_window.get(), Qt::Key_A, Qt::NoModifier); // other keys still type
        QCOMPARE(m_field->property("text").toString(), typed + "a");
    }

    void choosingTakesTheNextKey_data()
    {
        QTest::addColumn<int>("pressed");
        QTest::addColumn<int>("chosen");
        QTest::newRow("F9") << int(Qt::Key_F9) << int(Qt::Key_F9);
        QTest::newRow("a letter") << int(Qt::Key_V) << int(Qt::Key_V);
        // The backtick is the key a fresh VoiceSettings starts with; nothing in this test sets it.
        QTest::newRow("Escape keeps the old key") << int(Qt::Key_Escape) << int(Qt::Key_QuoteLeft);
    }

    void choosingTakesTheNextKey()
    {
        QFETCH(int, pressed);
        QFETCH(int, chosen);
        DeviceStateFile file{QString()};
        VoiceSettings voice(&file);
        WindowOnlyHeldKeys keys;
        VoiceControlsState state(&voice, &keys, nullptr);
        state.chooseKey();
        QVERIFY(state.choosingKey());
        // The field still has focus, so V would be typed if the choice did not consume it. F9
        // types nothing either way, which makes the letter row the telling one for the empty text
        // below.
        QTest::keyClick(m_window.get(), Qt::Key(pressed), Qt::NoModifier);
        QVERIFY(!state.choosingKey());
        QCOMPARE(voice.pushToTalkKey(), chosen);
        QCOMPARE(m_field->property("text").toString(), QString()); // the key chosen is not typed
        QVERIFY(!state.keyName().isEmpty());
    }
};

QTEST_MAIN(TestPushToTalkKeys)
#include "tst_pushtotalkkeys.moc"
