/*
 * Tests the credentials dialog on its own and as the main window opens it from the menu or on a
 * manager's need_cred request. The window comes from WindowFixture and talks over the framed link
 * to a scripted manager. Modal openings are handled by answerNextModal and answerEveryModal
 * callbacks, which inspect the dialog and close it from inside its modal loop. What was sent is
 * read with manager->takeRequest, and what was stored is read back through ClientSettings. Before
 * each test, init sets up the manager and listens for the client, and cleanup tears both down
 * afterwards.
 */
#include "accessibilityrecorder.h"
#include "clientsettings.h"
#include "creddialog.h"
#include "frame.h"
#include "listenerprocess.h"
#include "modalanswer.h"
#include "scriptedmanager.h"
#include "velmovpn.h"
#include "windowfixture.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QStatusBar>
#include <QTimer>
#include <QtTest>

namespace {

// Both status labels show this text right after Ok sends credentials.
const QString Configuring = QStringLiteral("Настройка...");

// The four widgets that the Advanced button shows and hides together; both helpers below walk this
// list and assume every name resolves to a child.
QStringList profileRow()
{
  return {QStringLiteral("label_profile"), QStringLiteral("comboBox_profile"),
          QStringLiteral("label_hint1"), QStringLiteral("label_hint2")};
}

// isVisible is true only when the widget and all its ancestors are shown, so this helper is
// meaningful only after the dialog itself is shown.
bool profileRowVisible(QWidget *dialog)
{
  for (const QString &name : profileRow()) {
    if (!dialog->findChild<QWidget *>(name)->isVisible())
      return false;
  }
  return true;
}

// isHidden reports only a widget's own explicit hide, so it also works on a dialog that is not yet
// on screen. It is therefore not the negation of profileRowVisible, because both helpers can
// return false for the same dialog.
bool profileRowHidden(QWidget *dialog)
{
  for (const QString &name : profileRow()) {
    if (!dialog->findChild<QWidget *>(name)->isHidden())
      return false;
  }
  return true;
}

// Clicking a standard button of the dialog's buttonBox is how the modal callbacks end the dialog's
// modal loop.
void press(QWidget *dialog, QDialogButtonBox::StandardButton which)
{
  dialog->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(which)->click();
}

// Counts how often the dialog is shown.
class ShowCounter : public QObject {
 public:
  using QObject::QObject;
  int shows = 0;

 protected:
  // Returns false so the Show event still reaches the dialog, and each reopening of the same
  // instance adds one.
  bool eventFilter(QObject *, QEvent *event) override
  {
    if (event->type() == QEvent::Show)
      ++shows;
    return false;
  }
};

}  // namespace

// Each test works on the fixture's window and manager; dialog() finds the window's single
// CredDialog, and the same instance is reused across openings, since one ShowCounter sees several
// shows.
class TestCredDialog : public WindowFixture {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void form_data();
  void form();
  void advancedShowsProfileRow();
  void needCredOpensDialogOnce();
  void cancelledDialogIsNotForcedAgain();
  void fieldsAreNamedByTheirLabels_data();
  void fieldsAreNamedByTheirLabels();
  void okSendsAndStores_data();
  void okSendsAndStores();
  void cancelSendsAndStoresNothing();
  void hideOnConnectOptionIsStored();
  void everyOpeningFocusesFirstFieldToFill_data();
  void everyOpeningFocusesFirstFieldToFill();
  void passwordGoesOnlyToTrustedListener_data();
  void passwordGoesOnlyToTrustedListener();

 private:
  void startWindow();
  // The window's poll timer; tests check that it is stopped while the dialog is open and restarted
  // at 10000 ms afterwards.
  QTimer *statusTimer() const { return window->findChild<QTimer *>(QStringLiteral("statusTimer")); }
  CredDialog *dialog() const { return window->findChild<CredDialog *>(); }
};

void TestCredDialog::init()
{
  setUpManager();
  listenForClient();
}

void TestCredDialog::cleanup()
{
  tearDown();
}

void TestCredDialog::startWindow()
{
  openWindow();
  // Taking status request number 1 here means a test's own first request from the window carries
  // msg_id 2.
  takeFirstStatusRequest();
}

// Each row is an object name, its exact class name and its expected text; the '&' mnemonic markers
// are stripped before the comparison.
void TestCredDialog::form_data()
{
  // clang-format off
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("className");
  QTest::addColumn<QString>("text");

  QTest::newRow("label") << "label" << "QLabel" << "Номер оператора";
  QTest::newRow("label_2") << "label_2" << "QLabel" << "Пароль от лк/xweb";
  QTest::newRow("lineEdit_login") << "lineEdit_login" << "QLineEdit" << "";
  QTest::newRow("lineEdit_pwd") << "lineEdit_pwd" << "QLineEdit" << "";
  QTest::newRow("pushButton_advanced") << "pushButton_advanced" << "QPushButton" << "Дополнительно";
  QTest::newRow("label_profile") << "label_profile" << "QLabel" << "Профиль";
  QTest::newRow("label_hint1") << "label_hint1" << "QLabel" << "* operator-vpn -  для обычной работы";
  QTest::newRow("label_hint2")
      << "label_hint2" << "QLabel" << "* operator-xweb - только в случае проблем со звуком";
  // clang-format on
}

void TestCredDialog::form()
{
  QFETCH(QString, name);
  QFETCH(QString, className);
  QFETCH(QString, text);

  // Built on its own, with no window around it, to check the static form.
  CredDialog dialog;
  QCOMPARE(dialog.objectName(), QStringLiteral("CredDialog"));
  QCOMPARE(dialog.windowTitle(), QStringLiteral("Настройки"));
  QVERIFY(dialog.isModal());
  QVERIFY(!dialog.windowIcon().pixmap(32).isNull());
  QObject *object = dialog.findChild<QObject *>(name);
  QVERIFY2(object, qPrintable(name));
  // An exact class name match, so a subclass of QLabel or QLineEdit would fail this row.
  QCOMPARE(QString::fromLatin1(object->metaObject()->className()), className);
  // A field's label carries the mnemonic of its shortcut, marked in the text but not shown.
  QCOMPARE(object->property("text").toString().remove(QLatin1Char('&')), text);
  // Only the two hint labels get the palette and word-wrap checks.
  if (name.startsWith(QLatin1String("label_hint"))) {
    auto *hint = qobject_cast<QLabel *>(object);
    // Greyed as disabled text is, yet read as text rather than as an unavailable item.
    QVERIFY(hint->isEnabled());
    QCOMPARE(hint->palette().color(QPalette::Active, QPalette::WindowText),
             hint->palette().color(QPalette::Disabled, QPalette::WindowText));
    QVERIFY(hint->wordWrap());
  }
}

void TestCredDialog::advancedShowsProfileRow()
{
  CredDialog dialog;
  auto *frame = dialog.findChild<QFrame *>(QStringLiteral("frame"));
  QCOMPARE(frame->frameShape(), QFrame::Box);
  QCOMPARE(frame->frameShadow(), QFrame::Sunken);
  // The password field shows its characters only while it is being edited.
  QCOMPARE(dialog.findChild<QLineEdit *>(QStringLiteral("lineEdit_pwd"))->echoMode(),
           QLineEdit::PasswordEchoOnEdit);
  auto *profile = dialog.findChild<QComboBox *>(QStringLiteral("comboBox_profile"));
  QVERIFY(profile->isEditable());
  QCOMPARE(profile->count(), 2);
  QCOMPARE(profile->itemText(0), QStringLiteral("operator-vpn"));
  QCOMPARE(profile->itemText(1), QStringLiteral("operator-xweb"));
  // With nothing chosen, profile() returns the first item.
  QCOMPARE(dialog.profile(), QStringLiteral("operator-vpn"));
  auto *advanced = dialog.findChild<QPushButton *>(QStringLiteral("pushButton_advanced"));
  QVERIFY(advanced->isCheckable());
  QVERIFY(advanced->isFlat());
  // Not autoDefault, so taking focus does not make it the default button that Enter would press.
  QVERIFY(!advanced->autoDefault());

  // The row must be shown before profileRowVisible can report true, because that helper relies on
  // isVisible.
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  QVERIFY(profileRowHidden(&dialog));
  QTest::mouseClick(advanced, Qt::LeftButton);
  QVERIFY(advanced->isChecked());
  QVERIFY(profileRowVisible(&dialog));
  QTest::mouseClick(advanced, Qt::LeftButton);
  QVERIFY(profileRowHidden(&dialog));

  // Checked once more so that resetAdvanced has something to undo; this is the state the dialog
  // must lose between openings.
  QTest::mouseClick(advanced, Qt::LeftButton);
  dialog.resetAdvanced();
  QVERIFY(!advanced->isChecked());
  QVERIFY(profileRowHidden(&dialog));
}

// A need_cred opens the dialog; while it is open, a second need_cred and a status reply arrive,
// and neither may reopen it after Cancel.
void TestCredDialog::needCredOpensDialogOnce()
{
  startWindow();
  ShowCounter counter;
  dialog()->installEventFilter(&counter);
  const QString needCred = QStringLiteral(R"({"action":"need_cred","msg_id":1})");

  // QVERIFY inside a callback would only return from the lambda, so results are recorded in these
  // flags and checked after the dialog closes.
  bool timerStopped = false;
  bool repliesHandledBehind = false;
  bool reopened = false;
  QPointer<QTimer> reopenWatch;
  // Deletes the reopen watcher even when a check fails early, so it cannot answer modals in a
  // later test; a QPointer already nulled makes this a no-op.
  const auto withdraw = qScopeGuard([&] { delete reopenWatch; });
  answerNextModal([&](QWidget *modal) {
    timerStopped = !statusTimer()->isActive();
    // While it is open, a further request for credentials is ignored and status replies are
    // handled behind it.
    manager->reply(needCred);
    manager->reply(QStringLiteral(
        R"({"action":"status","msg_id":2,"status1":"Offline","status2":"Connecting"})"));
    // Spins the event loop inside the modal, so a changed status label shows that replies are
    // still being processed behind the dialog.
    repliesHandledBehind = QTest::qWaitFor(
        [&] { return label("label_status2")->text() == QStringLiteral("Подключение..."); });
    press(modal, QDialogButtonBox::Cancel);
    // Should it open again, it is closed so as not to block.
    reopenWatch = answerEveryModal([&](QWidget *again) {
      reopened = true;
      press(again, QDialogButtonBox::Cancel);
    });
  });
  // Two need_cred frames are sent in one write, so both are parsed from a single read and must
  // still yield only one opening.
  manager->replyRaw(Frame::encode(needCred) + Frame::encode(needCred));
  // QTRY is used because the dialog opens from the event loop once the frames are read.
  QTRY_VERIFY(counter.shows > 0);
  QTRY_VERIFY(!dialog()->isVisible());
  QVERIFY(timerStopped);
  QVERIFY(repliesHandledBehind);
  QVERIFY(statusTimer()->isActive());
  QCOMPARE(statusTimer()->interval(), 10000);

  // A round trip later nothing has reopened it.
  QMetaObject::invokeMethod(window, "onStatusTimer");
  QCOMPARE(manager->takeRequest(), QStringLiteral(R"({"action":"status","msg_id":2})"));
  manager->reply(
      QStringLiteral(R"({"action":"status","msg_id":2,"status1":"Offline","status2":"Offline"})"));
  QTRY_COMPARE(label("label_status2")->text(), QStringLiteral("Отключено"));
  QVERIFY(!reopened);
  // One show in total: neither the duplicate in the segment nor the one sent while the dialog was
  // open led to another opening.
  QCOMPARE(counter.shows, 1);
}

void TestCredDialog::cancelledDialogIsNotForcedAgain()
{
  startWindow();
  ShowCounter counter;
  dialog()->installEventFilter(&counter);
  const QString needCred = QStringLiteral(R"({"action":"need_cred","msg_id":1})");
  const QString hint = QStringLiteral("Нужны логин и пароль: меню «Настройка» → «Логин / Пароль»");
  const auto statusText = [this] { return window->statusBar()->currentMessage(); };
  // Every modal that appears during this test is cancelled at once.
  QPointer<QTimer> canceller =
      answerEveryModal([](QWidget *modal) { press(modal, QDialogButtonBox::Cancel); });
  const auto withdraw = qScopeGuard([&] { delete canceller; });

  manager->reply(needCred);
  QTRY_COMPARE(counter.shows, 1);
  QTRY_VERIFY(!dialog()->isVisible());
  // The first cancel leaves the status bar empty; the hint appears only when the manager asks
  // again.
  QCOMPARE(statusText(), QString());

  // The manager asks at every poll: the user is told where to go, and keeps the keyboard.
  for (int poll = 0; poll < 3; ++poll) {
    QMetaObject::invokeMethod(window, "onStatusTimer");
    // Only checks that a poll went out; the manager answers each poll with need_cred.
    QVERIFY(!manager->takeRequest().isEmpty());
    manager->reply(needCred);
    QTRY_COMPARE(statusText(), hint);
  }
  QCOMPARE(counter.shows, 1);

  // Opened from the menu it comes; cancelled there, the manager's requests still do not force it.
  window->findChild<QAction *>(QStringLiteral("action_cred"))->trigger();
  QCOMPARE(counter.shows, 2);
  QCOMPARE(statusText(), QString());
  manager->reply(needCred);
  QTRY_COMPARE(statusText(), hint);
  QCOMPARE(counter.shows, 2);

  // Once the manager has stopped asking, the hint goes, and a later request opens the dialog.
  manager->reply(
      QStringLiteral(R"({"action":"status","msg_id":2,"status1":"Offline","status2":"Offline"})"));
  QTRY_COMPARE(statusText(), QString());
  manager->reply(needCred);
  QTRY_COMPARE(counter.shows, 3);
}

void TestCredDialog::fieldsAreNamedByTheirLabels_data()
{
  // Each row gives a field, the accessible name expected for it and the object name of the label
  // that captions it.
  QTest::addColumn<QString>("field");
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("label");

  QTest::newRow("login") << "lineEdit_login"
                         << "Номер оператора"
                         << "label";
  QTest::newRow("password") << "lineEdit_pwd"
                            << "Пароль от лк/xweb"
                            << "label_2";
  // Qt on Linux names a combo box after its text and leaves its label to the relation.
#ifdef Q_OS_UNIX
  QTest::newRow("profile") << "comboBox_profile"
                           << "operator-vpn"
                           << "label_profile";
#else
  QTest::newRow("profile") << "comboBox_profile"
                           << "Профиль"
                           << "label_profile";
#endif
}

void TestCredDialog::fieldsAreNamedByTheirLabels()
{
  QFETCH(QString, field);
  QFETCH(QString, name);
  QFETCH(QString, label);

  // Held for the whole test while accessible interfaces are queried.
  AccessibilityRecorder screenReader;
  CredDialog dialog;
  dialog.show();
  QVERIFY(QTest::qWaitForWindowExposed(&dialog));
  // Advanced shows the profile row, since a hidden combo box cannot take focus from a mnemonic.
  dialog.findChild<QPushButton *>(QStringLiteral("pushButton_advanced"))->click();
  auto *widget = dialog.findChild<QWidget *>(field);
  auto *caption = dialog.findChild<QLabel *>(label);
  // The buddy link is what lets the label's mnemonic move focus to the field.
  QCOMPARE(caption->buddy(), widget);
  QAccessibleInterface *read = QAccessible::queryAccessibleInterface(widget);
  QCOMPARE(read->text(QAccessible::Name), name);
  bool labelled = false;
  // Any one Label relation pointing at the caption is enough.
  for (const auto &relation : read->relations(QAccessible::Label))
    labelled = labelled || relation.first->object() == caption;
  QVERIFY(labelled);

  // Alt and the label's underlined letter take the keyboard to the field.
  QApplication::setActiveWindow(&dialog);
  QVERIFY(QTest::qWaitForWindowActive(&dialog));
  // Focus starts on Advanced, so focus landing on the field can only be the mnemonic's doing.
  dialog.findChild<QPushButton *>(QStringLiteral("pushButton_advanced"))->setFocus();
  const QKeySequence shortcut = QKeySequence::mnemonic(caption->text());
  QVERIFY(!shortcut.isEmpty());
  // Cyrillic keys have no ASCII text, which QTest::keyClick would make up.
  const auto key = Qt::Key(shortcut[0] & ~Qt::KeyboardModifierMask);
  const QString text = QString(QChar(key)).toLower();
  QTest::sendKeyEvent(QTest::Press, &dialog, key, text, Qt::AltModifier);
  QTest::sendKeyEvent(QTest::Release, &dialog, key, text, Qt::AltModifier);
  // An editable combo box passes focus to its inner line edit, hence the ancestor check.
  QTRY_VERIFY(widget->hasFocus() || widget->isAncestorOf(QApplication::focusWidget()));

  for (const char *hintName : {"label_hint1", "label_hint2"}) {
    QAccessibleInterface *hint =
        QAccessible::queryAccessibleInterface(dialog.findChild<QLabel *>(hintName));
    QCOMPARE(hint->role(), QAccessible::StaticText);
    QVERIFY(!hint->state().disabled);
    QVERIFY(hint->text(QAccessible::Name).startsWith(QStringLiteral("* operator-")));
  }
}

// Each row gives the entered login, password and profile, the exact JSON request expected and the
// hub that should be stored.
void TestCredDialog::okSendsAndStores_data()
{
  // clang-format off
  QTest::addColumn<QString>("login");
  QTest::addColumn<QString>("pwd");
  QTest::addColumn<QString>("profile");
  QTest::addColumn<QString>("request");
  QTest::addColumn<QString>("storedHub");

  // JSON keys go out in alphabetical order, and the quote inside the password is escaped in the
  // request.
  QTest::newRow("login and password")
      << "79001234567" << "pa ss\"word" << "operator-vpn"
      << R"({"action":"update","hub":"operator-vpn","login":"79001234567","msg_id":2,"pwd":"pa ss\"word"})"
      << "operator-vpn";
  QTest::newRow("password only")
      << "" << "secret" << "operator-xweb"
      << R"({"action":"update","hub":"operator-xweb","login":"","msg_id":2,"pwd":"secret"})"
      << "operator-xweb";
  QTest::newRow("login only") << "anna" << "" << "operator-vpn"
                              << R"({"action":"update","hub":"operator-vpn","login":"anna","msg_id":2,"pwd":""})"
                              << "operator-vpn";
  // With both fields empty, a delete is sent instead of an update, yet the chosen profile is still
  // stored as the hub.
  QTest::newRow("both empty") << "" << "" << "operator-xweb" << R"({"action":"delete","msg_id":2})"
                              << "operator-xweb";
  // An empty profile falls back to operator-vpn, both in the request and in what is stored.
  QTest::newRow("empty profile")
      << "anna" << "pw" << ""
      << R"({"action":"update","hub":"operator-vpn","login":"anna","msg_id":2,"pwd":"pw"})"
      << "operator-vpn";
  QTest::newRow("own profile")
      << "anna" << "pw" << "my-hub"
      << R"({"action":"update","hub":"my-hub","login":"anna","msg_id":2,"pwd":"pw"})" << "my-hub";
  QTest::newRow("Cyrillic login")
      << "Анна" << "пароль" << "operator-vpn"
      << R"({"action":"update","hub":"operator-vpn","login":"Анна","msg_id":2,"pwd":"пароль"})"
      << "operator-vpn";
  // clang-format on
}

void TestCredDialog::okSendsAndStores()
{
  QFETCH(QString, login);
  QFETCH(QString, pwd);
  QFETCH(QString, profile);
  QFETCH(QString, request);
  QFETCH(QString, storedHub);

  startWindow();
  bool timerStopped = false;
  answerNextModal([&](QWidget *modal) {
    timerStopped = !statusTimer()->isActive();
    modal->findChild<QPushButton *>(QStringLiteral("pushButton_advanced"))->click();
    modal->findChild<QLineEdit *>(QStringLiteral("lineEdit_login"))->setText(login);
    modal->findChild<QLineEdit *>(QStringLiteral("lineEdit_pwd"))->setText(pwd);
    // setEditText puts free text in the editable combo box, so a hub outside the list can be used.
    modal->findChild<QComboBox *>(QStringLiteral("comboBox_profile"))->setEditText(profile);
    press(modal, QDialogButtonBox::Ok);
  });
  // The checks that follow use no QTRY: trigger returns only after the modal dialog has closed.
  window->findChild<QAction *>(QStringLiteral("action_cred"))->trigger();

  QVERIFY(timerStopped);
  QCOMPARE(manager->takeRequest(), request);
  // Both lines show the configuring text in place of any earlier status.
  QCOMPARE(label("label_status1")->text(), Configuring);
  QCOMPARE(label("label_status2")->text(), Configuring);
  QVERIFY(statusTimer()->isActive());
  QCOMPARE(statusTimer()->interval(), 10000);

  ClientSettings settings;
  QCOMPARE(settings.value(QStringLiteral("user/login")).toString(), login);
  QCOMPARE(settings.value(QStringLiteral("user/pwd")).toString(), pwd);
  QCOMPARE(settings.value(QStringLiteral("user/hub")).toString(), storedHub);

  // Connect uses the stored hub and takes the next msg_id, 3.
  QTest::mouseClick(window->findChild<QPushButton *>(QStringLiteral("pushButton_connect1")),
                    Qt::LeftButton);
  QCOMPARE(manager->takeRequest(),
           QStringLiteral(R"({"action":"connect","hub":"%1","id":1,"msg_id":3})").arg(storedHub));
}

void TestCredDialog::cancelSendsAndStoresNothing()
{
  {
    ClientSettings settings;
    settings.setValue(QStringLiteral("user/login"), QStringLiteral("anna"));
    settings.setValue(QStringLiteral("user/pwd"), QStringLiteral("old"));
    settings.setValue(QStringLiteral("user/hub"), QStringLiteral("operator-xweb"));
  }
  startWindow();

  // The second opening shows whether edits cancelled in the first one leaked back, and whether
  // Advanced was reset.
  for (int opening = 0; opening < 2; ++opening) {
    QString shownLogin;
    QString shownPwd;
    QString shownProfile;
    bool startedHidden = false;
    answerNextModal([&](QWidget *modal) {
      auto *credentials = qobject_cast<CredDialog *>(modal);
      shownLogin = credentials->login();
      shownPwd = credentials->pwd();
      shownProfile = credentials->profile();
      startedHidden = profileRowHidden(modal);
      modal->findChild<QPushButton *>(QStringLiteral("pushButton_advanced"))->click();
      credentials->setLogin(QStringLiteral("changed"));
      credentials->setPwd(QStringLiteral("changed"));
      press(modal, QDialogButtonBox::Cancel);
    });
    window->findChild<QAction *>(QStringLiteral("action_cred"))->trigger();
    QCOMPARE(shownLogin, QStringLiteral("anna"));
    QCOMPARE(shownPwd, QStringLiteral("old"));
    QCOMPARE(shownProfile, QStringLiteral("operator-xweb"));
    QVERIFY(startedHidden);
    QVERIFY(statusTimer()->isActive());
  }

  // msg_id 2 on the next poll shows that neither cancel sent anything, and the status line keeps
  // its untouched value.
  QMetaObject::invokeMethod(window, "onStatusTimer");
  QCOMPARE(manager->takeRequest(), QStringLiteral(R"({"action":"status","msg_id":2})"));
  QCOMPARE(label("label_status1")->text(), QStringLiteral("неизвестно"));
  ClientSettings settings;
  QCOMPARE(settings.value(QStringLiteral("user/login")).toString(), QStringLiteral("anna"));
  QCOMPARE(settings.value(QStringLiteral("user/pwd")).toString(), QStringLiteral("old"));
  QCOMPARE(settings.value(QStringLiteral("user/hub")).toString(), QStringLiteral("operator-xweb"));
}

void TestCredDialog::hideOnConnectOptionIsStored()
{
  startWindow();
  auto *option = window->findChild<QAction *>(QStringLiteral("option_hide_on_connect"));
  QVERIFY(!option->isChecked());
  option->trigger();
  // Triggering the unchecked option writes true at once.
  QCOMPARE(ClientSettings().value(QStringLiteral("hide_on_connect")).toBool(), true);

  // A fresh window has to read the stored option back as checked.
  delete window;
  window = nullptr;
  startWindow();
  option = window->findChild<QAction *>(QStringLiteral("option_hide_on_connect"));
  QVERIFY(option->isChecked());
  option->trigger();
  // The stored value reads back as the string "false" after unchecking.
  QCOMPARE(ClientSettings().value(QStringLiteral("hide_on_connect")).toString(),
           QStringLiteral("false"));
}

void TestCredDialog::everyOpeningFocusesFirstFieldToFill_data()
{
  QTest::addColumn<QString>("storedLogin");
  QTest::addColumn<QString>("focused");

  // With no stored login, focus starts on the login field; with a stored login, it starts on the
  // password field.
  QTest::newRow("no login yet") << QString() << QStringLiteral("lineEdit_login");
  QTest::newRow("login stored") << QStringLiteral("anna") << QStringLiteral("lineEdit_pwd");
}

void TestCredDialog::everyOpeningFocusesFirstFieldToFill()
{
  QFETCH(QString, storedLogin);
  QFETCH(QString, focused);

  ClientSettings().setValue(QStringLiteral("user/login"), storedLogin);
  startWindow();
  auto *item = window->findChild<QAction *>(QStringLiteral("action_cred"));

  // The user goes to Ok with the keyboard and leaves with Esc.
  QString firstFocus;
  // Esc while Ok has focus must cancel, not press Ok; the next poll's msg_id 2 shows nothing was
  // sent.
  answerNextModal([&](QWidget *modal) {
    firstFocus = modal->focusWidget()->objectName();
    QPushButton *ok = modal->findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))
                          ->button(QDialogButtonBox::Ok);
    ok->setFocus();
    QTest::keyClick(modal, Qt::Key_Escape);
  });
  item->trigger();
  QCOMPARE(firstFocus, focused);

  // On the next opening a Space goes to the field, not to Ok.
  QString secondFocus;
  answerNextModal([&](QWidget *modal) {
    secondFocus = modal->focusWidget()->objectName();
    // A line edit takes the Space as text, so the dialog should still be open; it is cancelled
    // only if it is.
    QTest::keyClick(modal->focusWidget(), Qt::Key_Space);
    if (modal->isVisible())
      press(modal, QDialogButtonBox::Cancel);
  });
  item->trigger();
  QCOMPARE(secondFocus, focused);
  QMetaObject::invokeMethod(window, "onStatusTimer");
  QCOMPARE(manager->takeRequest(), QStringLiteral(R"({"action":"status","msg_id":2})"));
}

void TestCredDialog::passwordGoesOnlyToTrustedListener_data()
{
  QTest::addColumn<int>("owner");
  QTest::addColumn<bool>("sent");

  QTest::newRow("listener of the own user") << int(ListenerProcess::OwnUser) << true;
  QTest::newRow("listener of another user") << int(ListenerProcess::OtherUser) << false;
}

// A real listener process, run as the user or as another account, stands in for the manager; the
// password may go out only in the first case.
void TestCredDialog::passwordGoesOnlyToTrustedListener()
{
  QFETCH(int, owner);
  QFETCH(bool, sent);

  // Running the listener as another user needs rights the test may not have, so that row is
  // skipped.
  if (owner == ListenerProcess::OtherUser && !ListenerProcess::canRunAsOtherUser())
    QSKIP("switching to the user nobody takes root");
  ListenerProcess listener{ListenerProcess::Owner(owner)};
  QVERIFY(listener.start());
  const QString logPath = QDir::homePath() + QStringLiteral("/velmovpn.log");
  // Removed first, so only lines written in this run are found.
  QFile::remove(logPath);
  {
    ClientSettings settings;
    settings.setValue(QStringLiteral("system/port"), listener.port());
    settings.setValue(QStringLiteral("system/log"), true);
    settings.setValue(QStringLiteral("user/login"), QStringLiteral("anna"));
    settings.setValue(QStringLiteral("user/pwd"), QStringLiteral("secret"));
  }

  // The listener asks for credentials at once; one Enter in the dialog answers with the stored.
  answerNextModal([](QWidget *modal) { QTest::keyClick(modal, Qt::Key_Enter); });
  openWindow();
  QVERIFY(listener.waitForRequest(QStringLiteral(R"({"action":"status","msg_id":1})")));
  if (sent) {
    // A substring match: any request carrying the stored password counts.
    QVERIFY(listener.waitForRequest(QStringLiteral(R"("pwd":"secret")")));
    QCOMPARE(label("label_status1")->text(), Configuring);
    return;
  }

  QTRY_COMPARE(window->statusBar()->currentMessage(),
               QStringLiteral("Пароль не отправлен: порт %1 слушает программа другого пользователя")
                   .arg(listener.port()));
  // The status label is left unchanged, because no credentials were sent.
  QCOMPARE(label("label_status1")->text(), QStringLiteral("неизвестно"));
  // A round trip later still nothing carrying the password has come.
  QMetaObject::invokeMethod(window, "onStatusTimer");
  QVERIFY(listener.waitForRequest(QStringLiteral(R"({"action":"status","msg_id":2})")));
  // No request recorded by the listener contains the password, including the status poll sent
  // afterwards.
  QVERIFY(!listener.requests().join('\n').contains(QStringLiteral("secret")));
  QFile log(logPath);
  QVERIFY(log.open(QIODevice::ReadOnly));
  // The log names the port and the uid found holding it, 65534, the uid the other-user listener
  // runs as.
  QVERIFY(log.readAll().contains(QStringLiteral("password not sent: port %1 is held by uid 65534")
                                     .arg(listener.port())
                                     .toUtf8()));
}

QTEST_MAIN(TestCredDialog)
#include "tst_creddialog.moc"
