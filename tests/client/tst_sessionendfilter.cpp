/*
 * Exercises the native event filter that ends the client when Windows ends the session or closes
 * the client from outside. Table rows feed single MSG structures straight to a filter whose
 * callback counts endings. The filter must act only on windows_generic_MSG, swallow the message
 * with result 0 when it ends the client, and let a WM_CLOSE through when the window's own close
 * command came first. Two further tests drive the full client window from WindowFixture. They
 * check that the filter sits on the event dispatcher and that the title-bar close only hides the
 * client, leaving its tray icon.
 */
#include "scriptedmanager.h"
#include "sessionendfilter.h"
#include "velmovpn.h"
#include "windowfixture.h"
#include "windowmessage.h"

#include <QAbstractEventDispatcher>
#include <QSystemTrayIcon>
#include <QtTest>
#include <qpa/qwindowsysteminterface.h>

namespace {

// The whole MSG is zero-initialised so its other fields are defined; only the message number and
// its two parameters are set.
MSG message(unsigned int number, quintptr wParam = 0, qintptr lParam = 0)
{
  MSG msg{};
  msg.message = number;
  msg.wParam = wParam;
  msg.lParam = lParam;
  return msg;
}

}  // namespace

class TestSessionEndFilter : public WindowFixture {
  Q_OBJECT

 private slots:
  void endsWhenWindowsAsks_data();
  void endsWhenWindowsAsks();
  void installedInTheClient();
  void ownCloseCommandHidesTheClient();
};

void TestSessionEndFilter::endsWhenWindowsAsks_data()
{
  QTest::addColumn<QByteArray>("eventType");
  QTest::addColumn<bool>("closeCommandFirst");
  QTest::addColumn<uint>("number");
  QTest::addColumn<quintptr>("wParam");
  QTest::addColumn<qintptr>("lParam");
  QTest::addColumn<bool>("ends");

  const QByteArray window = "windows_generic_MSG";
  QTest::newRow("Restart Manager's end of session")
      << window << false << WM_ENDSESSION << quintptr(1) << ENDSESSION_CLOSEAPP << true;
  QTest::newRow("logoff") << window << false << WM_ENDSESSION << quintptr(1) << ENDSESSION_LOGOFF
                          << true;
  QTest::newRow("shutdown") << window << false << WM_ENDSESSION << quintptr(1) << qintptr(0)
                            << true;
  // A wParam of 0 says the end was called off, so even the Restart Manager reason must not end the
  // client.
  QTest::newRow("session goes on after all")
      << window << false << WM_ENDSESSION << quintptr(0) << ENDSESSION_CLOSEAPP << false;
  QTest::newRow("close from outside")
      << window << false << WM_CLOSE << quintptr(0) << qintptr(0) << true;
  QTest::newRow("the window's own close command")
      << window << true << WM_CLOSE << quintptr(0) << qintptr(0) << false;
  QTest::newRow("another message")
      << window << false << 0x0Fu << quintptr(0) << qintptr(0) << false;
  // A posted message reaches the window procedure after the dispatcher: it counts there.
  QTest::newRow("seen by the dispatcher") << QByteArray("windows_dispatcher_MSG") << false
                                          << WM_CLOSE << quintptr(0) << qintptr(0) << false;
  QTest::newRow("another platform's event")
      << QByteArray("xcb_generic_event_t") << false << WM_ENDSESSION << quintptr(1)
      << ENDSESSION_LOGOFF << false;
}

void TestSessionEndFilter::endsWhenWindowsAsks()
{
  QFETCH(QByteArray, eventType);
  QFETCH(bool, closeCommandFirst);
  QFETCH(uint, number);
  QFETCH(quintptr, wParam);
  QFETCH(qintptr, lParam);
  QFETCH(bool, ends);

  int endings = 0;
  SessionEndFilter filter([&endings] { ++endings; });
  // Starts at -1 so a swallowed message visibly sets it to 0.
  long result = -1;
  if (closeCommandFirst) {
    // Windows uses the low four bits of a system command's wParam itself, so the 0x2 checks that
    // they are ignored when the close command is recognised.
    MSG command = message(WM_SYSCOMMAND, SC_CLOSE | 0x2);
    // The close command itself is never swallowed; it only marks the next WM_CLOSE as the window's
    // own.
    QVERIFY(!filter.nativeEventFilter("windows_generic_MSG", &command, &result));
  }
  MSG msg = message(number, wParam, lParam);
  QCOMPARE(filter.nativeEventFilter(eventType, &msg, &result), ends);
  QCOMPARE(endings, ends ? 1 : 0);
  if (ends)
    QCOMPARE(result, 0L);

  // A close command is spent by the close it causes.
  MSG later = message(WM_CLOSE);
  // The first WM_CLOSE after the command was let through above, so this second one must end the
  // client again, showing the mark is cleared.
  if (closeCommandFirst)
    QVERIFY(filter.nativeEventFilter("windows_generic_MSG", &later, &result));
}

void TestSessionEndFilter::installedInTheClient()
{
  setUpManager();
  listenForClient();
  openWindow();
  QVERIFY(window->findChild<QSystemTrayIcon *>());

  MSG msg = message(WM_ENDSESSION, 1, ENDSESSION_CLOSEAPP);
  long result = -1;
  // Runs the dispatcher's filters as Qt's Windows event loop would, so this passes only if the
  // client installed its filter there.
  QVERIFY(QAbstractEventDispatcher::instance()->filterNativeEvent("windows_generic_MSG", &msg,
                                                                  &result));
  // Ended as through the tray's exit entry: the icon gone, the window closed.
  QVERIFY(!window->isVisible());
  QVERIFY(!window->findChild<QSystemTrayIcon *>());
  tearDown();
}

void TestSessionEndFilter::ownCloseCommandHidesTheClient()
{
  setUpManager();
  listenForClient();
  openWindow();

  // The title-bar button's command is sent to the window, which alone sees it; the WM_CLOSE it
  // causes then passes the application's filters.
  MSG command = message(WM_SYSCOMMAND, SC_CLOSE | 0x2);
  long result = -1;
  // Goes through the window's own native event path, where the client has to note the command
  // before the WM_CLOSE reaches the application's filters.
  QWindowSystemInterface::handleNativeEvent(window->windowHandle(), "windows_generic_MSG", &command,
                                            &result);
  MSG close = message(WM_CLOSE);
  QVERIFY(!QAbstractEventDispatcher::instance()->filterNativeEvent("windows_generic_MSG", &close,
                                                                   &result));
  // The tray icon still being there shows the client was hidden rather than ended.
  QVERIFY(window->findChild<QSystemTrayIcon *>());
  tearDown();
}

QTEST_MAIN(TestSessionEndFilter)
#include "tst_sessionendfilter.moc"
