/*
 * Drives the VPN client's main window end to end against a scripted manager that plays the other
 * side of its socket. Before each test, init clears the settings, starts the manager listening,
 * stores its port, opens the window and consumes the window's first status request; cleanup
 * deletes window and manager. Tests push JSON frames with manager->reply and then read back label
 * texts and stylesheets, the tray icon, tooltip and context menu, accessibility text and events,
 * and the requests the window sends. Because init has used msg_id 1, the first request a test
 * provokes carries msg_id 2.
 */
#include "accessibilityrecorder.h"
#include "clientsettings.h"
#include "modalanswer.h"
#include "scriptedmanager.h"
#include "velmovpn.h"
#include "windowfixture.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFrame>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QSystemTrayIcon>
#include <QtTest>

namespace {

const QString Unknown = QStringLiteral("неизвестно");
const QString Connecting = QStringLiteral("Подключение...");
const QString Connected = QStringLiteral("Подключено");
const QString Offline = QStringLiteral("Отключено");
const QString Disconnecting = QStringLiteral("Отключение...");
const QString NoRoutes = QStringLiteral("Подключено, маршруты не получены");
// Stylesheet the window sets on a status label only when its text is the translated connected
// word; every other text leaves the stylesheet empty, as the comparisons below assume.
const QString BoldGreen = QStringLiteral("QLabel {font-weight: bold; color : green; }");

// Builds a status frame with a fixed msg_id of 3; the "status pushed unasked" row shows the id is
// not matched against a request. Example: statusReply("Connected", "Offline") yields
// {"action":"status","msg_id":3,"status1":"Connected","status2":"Offline"}.
QString statusReply(const QString &status1, const QString &status2)
{
  return QStringLiteral(R"({"action":"status","msg_id":3,"status1":"%1","status2":"%2"})")
      .arg(status1, status2);
}

// QIcon has no equality, so both icons are rendered at 48 px and the images compared pixel for
// pixel.
bool showsIcon(const QIcon &icon, const QString &path)
{
  return icon.pixmap(48).toImage() == QIcon(path).pixmap(48).toImage();
}

}  // namespace

// Relies on the fixture for window, manager and label(); every test runs on a freshly built
// window.
class TestVelmoVPN : public WindowFixture {
  Q_OBJECT

 private slots:
  // The order matters: the manager's port must be in the settings before the window is
  // constructed, and the first status request must be taken so later takeRequest calls see only
  // what the test provokes.
  void init();
  void cleanup();

  void formMatches_data();
  void formMatches();
  void menusAndFrames();
  void shellIconResource();
  void statusReplySetsLabels_data();
  void statusReplySetsLabels();
  void statusWordShownAsItCame_data();
  void statusWordShownAsItCame();
  void clicksSetTransientLabels();
  void hideOnConnect_data();
  void hideOnConnect();
  void hidesOncePerTransitionIntoConnected();
  void trayActivationToggles_data();
  void trayActivationToggles();
  void hideAndShowRestoreGeometry();
  void closingHidesToTray();
  void aboutBox();
  void trayToolTipFollowsLines();
  void tabReachesButtonsInOrder();
  void keysPressFocusedButton_data();
  void keysPressFocusedButton();
  void trayMenuActsAsButtons_data();
  void trayMenuActsAsButtons();
  void screenReaderHearsStates();
  void routesFrameMarksLine_data();
  void routesFrameMarksLine();

 private:
  // Returns nullptr when the window has no tray icon; menusAndFrames checks it before other tests
  // dereference it.
  QSystemTrayIcon *tray() const { return window->findChild<QSystemTrayIcon *>(); }
  // Finds a tray context-menu item by its exact text, or nullptr.
  QAction *trayAction(const QString &text) const;
};

void TestVelmoVPN::init()
{
  setUpManager();
  listenForClient();
  openWindow();
  takeFirstStatusRequest();
}

void TestVelmoVPN::cleanup()
{
  tearDown();
}

// Linear search by exact text. Because the hide/show item renames itself, a nullptr here is how
// hideOnConnect tells whether the window is currently hidden.
QAction *TestVelmoVPN::trayAction(const QString &text) const
{
  const QList<QAction *> actions = tray()->contextMenu()->actions();
  for (QAction *action : actions) {
    if (action->text() == text)
      return action;
  }
  return nullptr;
}

// Each row names a form object by objectName, its expected Qt class and its visible text with any
// '&' mnemonic marker stripped.
void TestVelmoVPN::formMatches_data()
{
  // clang-format off
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("className");
  QTest::addColumn<QString>("text");

  QTest::newRow("label_2") << "label_2" << "QLabel" << "vpn №1:";
  QTest::newRow("label_status1") << "label_status1" << "QLabel" << "неизвестно";
  QTest::newRow("label_3") << "label_3" << "QLabel" << "vpn №2:";
  QTest::newRow("label_status2") << "label_status2" << "QLabel" << "неизвестно";
  QTest::newRow("pushButton_connect1") << "pushButton_connect1" << "QPushButton" << "Подключить №1";
  QTest::newRow("pushButton_connect2") << "pushButton_connect2" << "QPushButton" << "Подключить №2";
  QTest::newRow("pushButton_disconnect") << "pushButton_disconnect" << "QPushButton" << "Отключить";
  QTest::newRow("action_cred") << "action_cred" << "QAction" << "Логин / Пароль";
  QTest::newRow("option_hide_on_connect")
      << "option_hide_on_connect" << "QAction" << "Сворачивать при подключении";
  QTest::newRow("action_about") << "action_about" << "QAction" << "О программе";
  QTest::newRow("menu") << "menu" << "QMenu" << "Настройка";
  QTest::newRow("menu_2") << "menu_2" << "QMenu" << "?";
  // clang-format on
}

void TestVelmoVPN::formMatches()
{
  QFETCH(QString, name);
  QFETCH(QString, className);
  QFETCH(QString, text);

  QObject *object = window->findChild<QObject *>(name);
  QVERIFY2(object, qPrintable(name));
  QCOMPARE(QString::fromLatin1(object->metaObject()->className()), className);
  // QMenu has no text property; its caption lives in title.
  const char *property = className == QLatin1String("QMenu") ? "title" : "text";
  const QString shown = object->property(property).toString();
  // Menus and their items carry a mnemonic, marked in the text but not shown.
  QCOMPARE(QString(shown).remove(QLatin1Char('&')), text);
  // Buttons must take focus by Tab and by click, be enabled and drawn raised;
  // tabReachesButtonsInOrder relies on the focus policy.
  if (auto *button = qobject_cast<QPushButton *>(object)) {
    QCOMPARE(button->focusPolicy(), Qt::StrongFocus);
    QVERIFY(button->isEnabled());
    QVERIFY(!button->isFlat());
  } else if (qobject_cast<QLabel *>(object) == nullptr) {
    // Menus and actions must carry a mnemonic. QKeySequence::mnemonic returns an empty sequence
    // when the text has no '&' marker, so an item written without one fails here.
    QVERIFY2(!QKeySequence::mnemonic(shown).isEmpty(), qPrintable(shown));
  }
}

// Checks the window's size and icon, the menu bar layout and item states, the two frames, and the
// tray icon's initial tooltip, icon and menu.
void TestVelmoVPN::menusAndFrames()
{
  QCOMPARE(window->objectName(), QStringLiteral("VelmoVPN"));
  QCOMPARE(window->windowTitle(), QStringLiteral("VelmoVPN"));
  // The form asks for 412 x 182; the layout may make it taller to fit the fonts at hand.
  QCOMPARE(window->width(), 412);
  QVERIFY(window->height() >= 182);
  // The SVG icon needs the SVG image plugin at run time.
  QVERIFY(!window->windowIcon().pixmap(32).isNull());

  // Each top-level menu appears on the menu bar as an action whose menu() is the QMenu itself.
  const QList<QAction *> menus = window->menuBar()->actions();
  QCOMPARE(menus.size(), 2);
  QCOMPARE(menus.at(0)->menu()->objectName(), QStringLiteral("menu"));
  QCOMPARE(menus.at(1)->menu()->objectName(), QStringLiteral("menu_2"));
  const QList<QAction *> settingsItems = menus.at(0)->menu()->actions();
  QCOMPARE(settingsItems.size(), 3);
  QCOMPARE(settingsItems.at(0)->objectName(), QStringLiteral("action_cred"));
  QCOMPARE(settingsItems.at(0)->toolTip(), QStringLiteral("Логин / Пароль"));
  QVERIFY(!settingsItems.at(0)->isCheckable());
  QCOMPARE(settingsItems.at(1)->objectName(), QStringLiteral("option_hide_on_connect"));
  QVERIFY(settingsItems.at(1)->isCheckable());
  // Checked in the form, but the absent setting reads as false.
  QVERIFY(!settingsItems.at(1)->isChecked());
  QCOMPARE(settingsItems.at(2)->objectName(), QStringLiteral("option_notifications"));
  QVERIFY(settingsItems.at(2)->isCheckable());
  QVERIFY(settingsItems.at(2)->isChecked());

  // The frames are dereferenced unchecked, so a renamed frame crashes here instead of failing
  // cleanly.
  for (const char *name : {"frame_1", "frame_2"}) {
    auto *frame = window->findChild<QFrame *>(QLatin1String(name));
    QCOMPARE(frame->frameShape(), QFrame::NoFrame);
    QCOMPARE(frame->frameShadow(), QFrame::Sunken);
  }
  QCOMPARE(label("label_2")->alignment(), Qt::AlignRight | Qt::AlignTrailing | Qt::AlignVCenter);

  QVERIFY(tray());
  // The tooltip is a header line followed by one line per connection, "vpn №N: " plus that label's
  // current text.
  QCOMPARE(tray()->toolTip(),
           QStringLiteral("Corvane VPN\nvpn №1: неизвестно\nvpn №2: неизвестно"));
  // Both icons are checked so the test also fails if the lock and unlock resources render
  // identically.
  QVERIFY(showsIcon(tray()->icon(), QStringLiteral(":icons/locks/unlock")));
  QVERIFY(!showsIcon(tray()->icon(), QStringLiteral(":icons/locks/lock")));
  const QList<QAction *> trayItems = tray()->contextMenu()->actions();
  // Six items including the separator; the hide/show toggle at index 4 reads "Скрыть окно" while
  // the window is shown.
  QCOMPARE(trayItems.size(), 6);
  QCOMPARE(trayItems.at(0)->text(), QStringLiteral("Подключить №1"));
  QCOMPARE(trayItems.at(1)->text(), QStringLiteral("Подключить №2"));
  QCOMPARE(trayItems.at(2)->text(), QStringLiteral("Отключить"));
  QVERIFY(trayItems.at(3)->isSeparator());
  QCOMPARE(trayItems.at(4)->text(), QStringLiteral("Скрыть окно"));
  QCOMPARE(trayItems.at(5)->text(), QStringLiteral("Выход"));
}

// Reads client/CMakeLists.txt, finds the ICON argument of the velmovpn_windows_resources call and
// checks that the named file decodes as a Windows icon.
void TestVelmoVPN::shellIconResource()
{
  // The program's resources are generated at build time; the icon they carry is named where
  // the client's build asks for them.
  const QString clientDir = QStringLiteral(VELMOVPN_TEST_SOURCE_DIR "/client");
  QFile build(clientDir + QStringLiteral("/CMakeLists.txt"));
  QVERIFY(build.open(QIODevice::ReadOnly));
  // The pattern needs the call at the start of a line, at least one argument between "velmovpn"
  // and ICON, and captures the next whitespace-free token. Example:
  // "velmovpn_windows_resources(velmovpn RC ICON res/app.ico )" captures "res/app.ico". Since
  // [^)]* crosses newlines, arguments may span lines.
  const QRegularExpressionMatch icon =
      QRegularExpression(QStringLiteral(
                             "^velmovpn_windows_resources\\(velmovpn\\s[^)]*\\sICON\\s+(\\S+)"),
                         QRegularExpression::MultilineOption)
          .match(QString::fromUtf8(build.readAll()));
  QVERIFY(icon.hasMatch());

  // The format is forced to "ico", so a file in some other image format reports no images instead
  // of being read as that format.
  QImageReader reader(clientDir + QLatin1Char('/') + icon.captured(1), "ico");
  QVERIFY(reader.imageCount() > 0);
  QVERIFY(!reader.read().isNull());
}

// Rows give the frame, the texts both labels should end with, and whether the tray shows the
// locked icon. Only the exact words "Connected" and "Offline" are translated; case or a trailing
// blank leaves a word untranslated and unlocked. Missing fields empty the labels, while a frame
// that is not JSON or has another action leaves both at Unknown.
void TestVelmoVPN::statusReplySetsLabels_data()
{
  // clang-format off
  QTest::addColumn<QString>("reply");
  QTest::addColumn<QString>("label1");
  QTest::addColumn<QString>("label2");
  QTest::addColumn<bool>("locked");

  QTest::newRow("connected and offline")
      << statusReply("Connected", "Offline") << Connected << Offline << true;
  QTest::newRow("connecting") << statusReply("Offline", "Connecting") << Offline << Connecting
                              << false;
  QTest::newRow("second connected") << statusReply("Offline", "Connected") << Offline << Connected
                                    << true;
  QTest::newRow("untranslated words as they came")
      << statusReply("unknown", "Connected ") << "unknown" << "Connected " << false;
  QTest::newRow("case matters") << statusReply("connected", "OFFLINE") << "connected"
                                << "OFFLINE" << false;
  QTest::newRow("missing words empty the labels")
      << QStringLiteral(R"({"action":"status","msg_id":3})") << "" << "" << false;
  QTest::newRow("not JSON is ignored") << QStringLiteral("status Connected") << Unknown << Unknown
                                       << false;
  QTest::newRow("other action is ignored")
      << QStringLiteral(R"({"action":"stat","status1":"Connected","status2":"Connected"})")
      << Unknown << Unknown << false;
  QTest::newRow("status pushed unasked")
      << QStringLiteral(R"({"action":"status","msg_id":0,"status1":"Offline","status2":"Connected"})")
      << Offline << Connected << true;
  QTest::newRow("Cyrillic word from UTF-8")
      << statusReply("Ожидание", "Offline") << "Ожидание" << Offline << false;
  // clang-format on
}

void TestVelmoVPN::statusReplySetsLabels()
{
  QFETCH(QString, reply);
  QFETCH(QString, label1);
  QFETCH(QString, label2);
  QFETCH(bool, locked);

  manager->reply(reply);
  QTRY_COMPARE(label("label_status2")->text(), label2);
  QCOMPARE(label("label_status1")->text(), label1);
  QCOMPARE(label("label_status1")->styleSheet(), label1 == Connected ? BoldGreen : QString());
  QCOMPARE(label("label_status2")->styleSheet(), label2 == Connected ? BoldGreen : QString());
  QVERIFY(showsIcon(tray()->icon(), locked ? QStringLiteral(":icons/locks/lock")
                                           : QStringLiteral(":icons/locks/unlock")));
  // With hide-on-connect unchecked, which the cleared settings give, no status reply hides the
  // window.
  QVERIFY(window->isVisible());
}

// Markup in a status word is shown literally: the label is expected to hold the raw text, and only
// the exact known words are translated.
void TestVelmoVPN::statusWordShownAsItCame_data()
{
  // clang-format off
  QTest::addColumn<QString>("word");
  QTest::addColumn<QString>("shown");

  QTest::newRow("bold markup") << "<b>x</b>" << "<b>x</b>";
  QTest::newRow("markup around a status word") << "<i>Connected</i>" << "<i>Connected</i>";
  QTest::newRow("image tag") << "<img src=x>" << "<img src=x>";
  QTest::newRow("entity") << "<p>a &amp; b</p>" << "<p>a &amp; b</p>";
  QTest::newRow("connected") << "Connected" << Connected;
  QTest::newRow("offline") << "Offline" << Offline;
  QTest::newRow("plain unknown word") << "unknown" << "unknown";
  // clang-format on
}

void TestVelmoVPN::statusWordShownAsItCame()
{
  QFETCH(QString, word);
  QFETCH(QString, shown);

  // Built with QJsonObject so that the markup is JSON-escaped by Qt and reaches the window intact.
  QJsonObject reply{{"action", "status"}, {"msg_id", 3}, {"status1", word}, {"status2", "Offline"}};
  manager->reply(QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact)));
  QTRY_COMPARE(label("label_status2")->text(), Offline);
  QCOMPARE(label("label_status1")->text(), shown);
  // What is read out of the label is what it displays: the markup itself, not its rendering.
  QAccessibleInterface *readOut = QAccessible::queryAccessibleInterface(label("label_status1"));
  QVERIFY(readOut);
  QCOMPARE(readOut->text(QAccessible::Description), shown);
  QCOMPARE(label("label_status1")->styleSheet(), shown == Connected ? BoldGreen : QString());
}

void TestVelmoVPN::clicksSetTransientLabels()
{
  manager->reply(statusReply("Connected", "Offline"));
  QTRY_COMPARE(label("label_status1")->text(), Connected);

  QTest::mouseClick(window->findChild<QPushButton *>("pushButton_connect2"), Qt::LeftButton);
  QCOMPARE(label("label_status1")->text(), Connected);
  QCOMPARE(label("label_status2")->text(), Connecting);
  QVERIFY(showsIcon(tray()->icon(), QStringLiteral(":icons/locks/lock")));

  QTest::mouseClick(window->findChild<QPushButton *>("pushButton_connect1"), Qt::LeftButton);
  QCOMPARE(label("label_status1")->text(), Connecting);
  QCOMPARE(label("label_status1")->styleSheet(), QString());
  QVERIFY(showsIcon(tray()->icon(), QStringLiteral(":icons/locks/unlock")));

  QTest::mouseClick(window->findChild<QPushButton *>("pushButton_disconnect"), Qt::LeftButton);
  QCOMPARE(label("label_status1")->text(), Disconnecting);
  QCOMPARE(label("label_status2")->text(), Disconnecting);
}

// The window hides only when the option is checked and at least one word is exactly "Connected".
void TestVelmoVPN::hideOnConnect_data()
{
  QTest::addColumn<bool>("option");
  QTest::addColumn<QString>("reply");
  QTest::addColumn<bool>("hides");

  QTest::newRow("checked, first connects") << true << statusReply("Connected", "Offline") << true;
  QTest::newRow("checked, second connects") << true << statusReply("Offline", "Connected") << true;
  QTest::newRow("unchecked") << false << statusReply("Connected", "Connected") << false;
  QTest::newRow("checked, nothing connected")
      << true << statusReply("Connecting", "Offline") << false;
  QTest::newRow("checked, trailing blank is not connected")
      << true << statusReply("Connected ", "Offline") << false;
}

void TestVelmoVPN::hideOnConnect()
{
  QFETCH(bool, option);
  QFETCH(QString, reply);
  QFETCH(bool, hides);

  auto *item = window->findChild<QAction *>("option_hide_on_connect");
  // Settings start cleared, so the option starts unchecked; triggering a checkable action toggles
  // it.
  if (item->isChecked() != option)
    item->trigger();
  QCOMPARE(item->isChecked(), option);

  manager->reply(reply);
  QTRY_VERIFY(label("label_status1")->text() != Unknown);
  QCOMPARE(window->isVisible(), !hides);
  // The tray toggle reads "Показать окно" only while the window is hidden, so its presence mirrors
  // the hidden state.
  QCOMPARE(trayAction(QStringLiteral("Показать окно")) != nullptr, hides);
}

// Hiding fires on the transition from no connected line to some connected line, not on every
// Connected reply. Trace: the first Connected hides; once the window is shown again, a repeated
// Connected and a Connected/Connecting frame leave it visible; after Offline/Offline, an
// Offline/Connected frame hides it again. With user/hub unset, the connect request uses hub
// "operator-vpn".
void TestVelmoVPN::hidesOncePerTransitionIntoConnected()
{
  window->findChild<QAction *>("option_hide_on_connect")->trigger();
  QPushButton *connect1 = window->findChild<QPushButton *>("pushButton_connect1");
  QTest::mouseClick(connect1, Qt::LeftButton);
  QCOMPARE(manager->takeRequest(),
           QStringLiteral(R"({"action":"connect","hub":"operator-vpn","id":1,"msg_id":2})"));

  manager->reply(statusReply("Connected", "Offline"));
  QTRY_VERIFY(!window->isVisible());
  QCOMPARE(label("label_status1")->text(), Connected);

  trayAction(QStringLiteral("Показать окно"))->trigger();
  QVERIFY(window->isVisible());
  manager->reply(statusReply("Connected", "Offline"));
  manager->reply(statusReply("Connected", "Connecting"));
  QTRY_COMPARE(label("label_status2")->text(), Connecting);
  QVERIFY(window->isVisible());

  manager->reply(statusReply("Offline", "Offline"));
  QTRY_COMPARE(label("label_status1")->text(), Offline);
  manager->reply(statusReply("Offline", "Connected"));
  QTRY_VERIFY(!window->isVisible());
}

// Only a single click (Trigger) toggles the window. Each case activates twice, so the window ends
// visible whether or not the reason toggles.
void TestVelmoVPN::trayActivationToggles_data()
{
  QTest::addColumn<int>("reason");
  QTest::addColumn<bool>("toggles");

  QTest::newRow("single click") << int(QSystemTrayIcon::Trigger) << true;
  QTest::newRow("double click") << int(QSystemTrayIcon::DoubleClick) << false;
  QTest::newRow("context menu") << int(QSystemTrayIcon::Context) << false;
  QTest::newRow("middle click") << int(QSystemTrayIcon::MiddleClick) << false;
  QTest::newRow("unknown") << int(QSystemTrayIcon::Unknown) << false;
}

void TestVelmoVPN::trayActivationToggles()
{
  QFETCH(int, reason);
  QFETCH(bool, toggles);

  // Emitting the signal directly stands in for a click on the tray icon, which a test cannot
  // perform.
  emit tray()->activated(QSystemTrayIcon::ActivationReason(reason));
  QCOMPARE(window->isVisible(), !toggles);
  emit tray()->activated(QSystemTrayIcon::ActivationReason(reason));
  QVERIFY(window->isVisible());
}

// Hiding through the tray and showing again must restore the same position and size. QTRY waits
// because the window manager applies geometry asynchronously.
void TestVelmoVPN::hideAndShowRestoreGeometry()
{
  const QRect placed(130, 90, 500, 240);
  window->setGeometry(placed);
  QTRY_COMPARE(window->geometry(), placed);

  QAction *toggle = trayAction(QStringLiteral("Скрыть окно"));
  toggle->trigger();
  QVERIFY(!window->isVisible());
  QCOMPARE(toggle->text(), QStringLiteral("Показать окно"));

  toggle->trigger();
  QVERIFY(window->isVisible());
  QCOMPARE(toggle->text(), QStringLiteral("Скрыть окно"));
  QTRY_COMPARE(window->geometry(), placed);
}

void TestVelmoVPN::closingHidesToTray()
{
  // close() returns false because the close event is refused; the window only hides, and the
  // application is set not to quit when its last window closes.
  QVERIFY(!window->close());
  QVERIFY(!window->isVisible());
  QVERIFY(tray());
  QVERIFY(trayAction(QStringLiteral("Показать окно")));
  QVERIFY(!QApplication::quitOnLastWindowClosed());

  // Still polling and handling replies while hidden.
  QMetaObject::invokeMethod(window, "onStatusTimer");
  QCOMPARE(manager->takeRequest(), QStringLiteral(R"({"action":"status","msg_id":2})"));
  manager->reply(statusReply("Offline", "Offline"));
  QTRY_COMPARE(label("label_status1")->text(), Offline);
}

// The about box is modal, so trigger() blocks until it closes. answerNextModal runs the lambda
// once the box is up; the lambda records the texts and clicks Ok. The texts are compared after
// trigger returns, because a failing QCOMPARE inside the lambda would only leave the lambda.
void TestVelmoVPN::aboutBox()
{
  QString title;
  QString text;
  answerNextModal([&](QWidget *modal) {
    auto *box = qobject_cast<QMessageBox *>(modal);
    QVERIFY(box);
    title = box->windowTitle();
    text = box->text();
    QCOMPARE(box->parentWidget(), window);
    QCOMPARE(box->standardButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    box->button(QMessageBox::Ok)->click();
  });
  window->findChild<QAction *>("action_about")->trigger();
  QCOMPARE(title, QStringLiteral("О программе"));
  QCOMPARE(text, QStringLiteral("Velmo VPN\nv.1.2"));
  QVERIFY(window->isVisible());
}

// The tooltip repeats each label's raw text, markup included, and follows label changes made by
// clicks as well as by replies.
void TestVelmoVPN::trayToolTipFollowsLines()
{
  manager->reply(statusReply("Connected", "<b>x</b>"));
  QTRY_COMPARE(tray()->toolTip(),
               QStringLiteral("Corvane VPN\nvpn №1: Подключено\nvpn №2: <b>x</b>"));

  QTest::mouseClick(window->findChild<QPushButton *>("pushButton_connect2"), Qt::LeftButton);
  QCOMPARE(tray()->toolTip(),
           QStringLiteral("Corvane VPN\nvpn №1: Подключено\nvpn №2: Подключение..."));
  QTest::mouseClick(window->findChild<QPushButton *>("pushButton_disconnect"), Qt::LeftButton);
  QCOMPARE(tray()->toolTip(),
           QStringLiteral("Corvane VPN\nvpn №1: Отключение...\nvpn №2: Отключение..."));
}

void TestVelmoVPN::tabReachesButtonsInOrder()
{
  // Key focus needs an active window. Focus is expected to start on connect 1, and Tab cycles
  // through the three buttons in form order, wrapping back to the first; Backtab steps back.
  QApplication::setActiveWindow(window);
  QVERIFY(QTest::qWaitForWindowActive(window));
  auto *connect1 = window->findChild<QPushButton *>("pushButton_connect1");
  auto *connect2 = window->findChild<QPushButton *>("pushButton_connect2");
  auto *disconnect = window->findChild<QPushButton *>("pushButton_disconnect");
  QTRY_COMPARE(QApplication::focusWidget(), connect1);
  // Rendering before focus is kept to prove that the focused button is drawn differently.
  const QImage unfocused = connect2->grab().toImage();

  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), connect2);
  // The button shows that it has the focus.
  QVERIFY(connect2->grab().toImage() != unfocused);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), disconnect);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), connect1);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
  QCOMPARE(QApplication::focusWidget(), disconnect);
}

// Space, keypad Enter and Return each press the focused button; the request carries msg_id 2 as
// the first one after init.
void TestVelmoVPN::keysPressFocusedButton_data()
{
  // clang-format off
  QTest::addColumn<QString>("button");
  QTest::addColumn<int>("key");
  QTest::addColumn<QString>("request");

  QTest::newRow("Space on connect 1") << "pushButton_connect1" << int(Qt::Key_Space) << R"({"action":"connect","hub":"operator-vpn","id":1,"msg_id":2})";
  QTest::newRow("Enter on connect 2") << "pushButton_connect2" << int(Qt::Key_Enter) << R"({"action":"connect","hub":"operator-vpn","id":2,"msg_id":2})";
  QTest::newRow("Return on disconnect") << "pushButton_disconnect" << int(Qt::Key_Return) << R"({"action":"disconnect","msg_id":2})";
  // clang-format on
}

void TestVelmoVPN::keysPressFocusedButton()
{
  QFETCH(QString, button);
  QFETCH(int, key);
  QFETCH(QString, request);

  QApplication::setActiveWindow(window);
  QVERIFY(QTest::qWaitForWindowActive(window));
  auto *target = window->findChild<QPushButton *>(button);
  target->setFocus(Qt::TabFocusReason);
  QTRY_COMPARE(QApplication::focusWidget(), target);
  QTest::keyClick(target, Qt::Key(key));
  QCOMPARE(manager->takeRequest(), request);
}

// The tray items must send the same requests as the buttons and set the same transient labels,
// while the window stays hidden.
void TestVelmoVPN::trayMenuActsAsButtons_data()
{
  // clang-format off
  QTest::addColumn<QString>("item");
  QTest::addColumn<QString>("request");
  QTest::addColumn<QString>("label1");
  QTest::addColumn<QString>("label2");

  QTest::newRow("connect 1") << "Подключить №1" << R"({"action":"connect","hub":"operator-xweb","id":1,"msg_id":2})" << Connecting << Offline;
  QTest::newRow("connect 2") << "Подключить №2" << R"({"action":"connect","hub":"operator-xweb","id":2,"msg_id":2})" << Offline << Connecting;
  QTest::newRow("disconnect") << "Отключить" << R"({"action":"disconnect","msg_id":2})" << Disconnecting << Disconnecting;
  // clang-format on
}

void TestVelmoVPN::trayMenuActsAsButtons()
{
  QFETCH(QString, item);
  QFETCH(QString, request);
  QFETCH(QString, label1);
  QFETCH(QString, label2);

  // Written after the window is built, yet the expected requests carry "operator-xweb", so the hub
  // must be read when the request is made.
  ClientSettings().setValue(QStringLiteral("user/hub"), QStringLiteral("operator-xweb"));
  // Both lines are first set to Offline so the line a connect item leaves alone has a known text
  // to compare.
  manager->reply(statusReply("Offline", "Offline"));
  QTRY_COMPARE(label("label_status1")->text(), Offline);
  // From the tray, with the window hidden there.
  trayAction(QStringLiteral("Скрыть окно"))->trigger();
  trayAction(item)->trigger();
  QCOMPARE(manager->takeRequest(), request);
  QCOMPARE(label("label_status1")->text(), label1);
  QCOMPARE(label("label_status2")->text(), label2);
  QVERIFY(!window->isVisible());
}

// The status labels carry fixed accessible names, and their description is their current text. A
// status change sends NameChanged for each label and DescriptionChanged for each button; a
// button's description names the connection it acts on, and disconnect's joins both with "; ".
void TestVelmoVPN::screenReaderHearsStates()
{
  AccessibilityRecorder recorder;
  QLabel *line1 = label("label_status1");
  QLabel *line2 = label("label_status2");
  auto *connect1 = window->findChild<QPushButton *>("pushButton_connect1");
  auto *connect2 = window->findChild<QPushButton *>("pushButton_connect2");
  auto *disconnect = window->findChild<QPushButton *>("pushButton_disconnect");
  QAccessibleInterface *line1Read = QAccessible::queryAccessibleInterface(line1);
  QCOMPARE(line1Read->text(QAccessible::Name), QStringLiteral("Состояние vpn №1"));
  QCOMPARE(QAccessible::queryAccessibleInterface(line2)->text(QAccessible::Name),
           QStringLiteral("Состояние vpn №2"));
  QCOMPARE(line1Read->text(QAccessible::Description), Unknown);

  manager->reply(statusReply("Connected", "Offline"));
  QTRY_COMPARE(line1->text(), Connected);
  QCOMPARE(line1Read->text(QAccessible::Description), Connected);
  QVERIFY(recorder.received(line1, QAccessible::NameChanged));
  QVERIFY(recorder.received(line2, QAccessible::NameChanged));
  const auto description = [](QWidget *button) {
    return QAccessible::queryAccessibleInterface(button)->text(QAccessible::Description);
  };
  QCOMPARE(description(connect1), QStringLiteral("vpn №1: Подключено"));
  QCOMPARE(description(connect2), QStringLiteral("vpn №2: Отключено"));
  QCOMPARE(description(disconnect), QStringLiteral("vpn №1: Подключено; vpn №2: Отключено"));
  for (QWidget *button : {static_cast<QWidget *>(connect1), static_cast<QWidget *>(connect2),
                          static_cast<QWidget *>(disconnect)})
    QVERIFY(recorder.received(button, QAccessible::DescriptionChanged));

  // The same state at the next poll is no news.
  recorder.clear();
  // A repeated frame changes no text, so QTRY cannot tell when it is handled; the window's
  // newMessage signal marks handling instead.
  QSignalSpy handled(window, SIGNAL(newMessage(QString)));
  manager->reply(statusReply("Connected", "Offline"));
  QVERIFY(handled.wait());
  QVERIFY(!recorder.received(line1, QAccessible::NameChanged));
  QVERIFY(!recorder.received(connect1, QAccessible::DescriptionChanged));

  // A change the window makes itself is told as well.
  recorder.clear();
  // A click changes the text synchronously, so the events are expected right away without waiting.
  QTest::mouseClick(connect2, Qt::LeftButton);
  QCOMPARE(description(connect2), QStringLiteral("vpn №2: Подключение..."));
  QVERIFY(recorder.received(connect2, QAccessible::DescriptionChanged));
  QVERIFY(recorder.received(line2, QAccessible::NameChanged));
}

void TestVelmoVPN::routesFrameMarksLine_data()
{
  // clang-format off
  QTest::addColumn<QStringList>("frames");
  QTest::addColumn<QString>("line1");
  QTest::addColumn<QString>("toolTip");
  QTest::addColumn<bool>("locked");

  const QString connected = statusReply("Connected", "Offline");
  const QString failed = R"({"action":"routes","count":0,"id":1,"msg_id":0,"reason":"HTTP 503 from http://127.0.0.1:9/config/operator-vpn","state":"failed"})";
  const QString installing = R"({"action":"routes","count":0,"id":1,"msg_id":0,"state":"installing"})";
  const QString installed = R"({"action":"routes","count":12,"id":1,"msg_id":0,"state":"installed"})";
  QTest::newRow("failed while connected") << QStringList{connected, failed} << NoRoutes << "HTTP 503 from http://127.0.0.1:9/config/operator-vpn" << true;
  QTest::newRow("failed before connected") << QStringList{statusReply("Connecting", "Offline"), failed, connected} << NoRoutes << "HTTP 503 from http://127.0.0.1:9/config/operator-vpn" << true;
  QTest::newRow("failed without a reason") << QStringList{connected, R"({"action":"routes","count":0,"id":1,"msg_id":0,"state":"failed"})"} << NoRoutes << "" << true;
  QTest::newRow("a retry keeps it") << QStringList{connected, failed, installing, connected} << NoRoutes << "HTTP 503 from http://127.0.0.1:9/config/operator-vpn" << true;
  QTest::newRow("installed at last") << QStringList{connected, failed, installing, installed} << Connected << "" << true;
  QTest::newRow("installing alone") << QStringList{connected, installing} << Connected << "" << true;
  QTest::newRow("the connection goes") << QStringList{connected, failed, statusReply("Offline", "Offline")} << Offline << "" << false;
  QTest::newRow("and comes back") << QStringList{connected, failed, statusReply("Offline", "Offline"), connected} << Connected << "" << true;
  QTest::newRow("the other connection's") << QStringList{connected, QString(failed).replace(R"("id":1)", R"("id":2)")} << Connected << "" << true;
  QTest::newRow("no such connection") << QStringList{connected, QString(failed).replace(R"("id":1)", R"("id":7)")} << Connected << "" << true;
  QTest::newRow("unknown state") << QStringList{connected, QString(failed).replace(R"("failed")", R"("lost")")} << Connected << "" << true;
  QTest::newRow("unknown action") << QStringList{connected, QString(failed).replace(R"("routes")", R"("route")")} << Connected << "" << true;
  // clang-format on
}

void TestVelmoVPN::routesFrameMarksLine()
{
  QFETCH(QStringList, frames);
  QFETCH(QString, line1);
  QFETCH(QString, toolTip);
  QFETCH(bool, locked);

  // The final text can equal an earlier one, so the test counts one newMessage emission per frame
  // to know that all frames were handled.
  QSignalSpy handled(window, SIGNAL(newMessage(QString)));
  for (const QString &frame : frames)
    manager->reply(frame);
  QTRY_COMPARE(handled.count(), frames.size());
  QCOMPARE(label("label_status1")->text(), line1);
  QCOMPARE(label("label_status1")->toolTip(), toolTip);
  QCOMPARE(label("label_status1")->styleSheet(), line1 == Connected ? BoldGreen : QString());
  QVERIFY(showsIcon(tray()->icon(), locked ? QStringLiteral(":icons/locks/lock")
                                           : QStringLiteral(":icons/locks/unlock")));
}

// QTEST_MAIN creates the QApplication that the widgets need; the moc include is required because
// the Q_OBJECT class is declared in this source file.
QTEST_MAIN(TestVelmoVPN)
#include "tst_velmovpn.moc"
