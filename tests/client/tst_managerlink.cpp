/*
 * Tests the link between the main window and a scripted manager. Covers the first poll, the
 * requests sent by the buttons, a manager that is down, lost or silent, a connect that is not yet
 * accepted, and frames that are merged, of a foreign type or oversized. Tests start the window
 * through startWindow, which arms a watcher that closes any message box and records it; cleanup
 * then fails the test if one appeared. Status text, tray icon and tooltip are read back to see
 * what the window claims about the link.
 */
#include "clientsettings.h"
#include "frame.h"
#include "fulllistener.h"
#include "managerlink.h"
#include "modalanswer.h"
#include "scriptedmanager.h"
#include "testpaths.h"
#include "velmovpn.h"
#include "windowfixture.h"

#include <QApplication>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QTcpSocket>
#include <QPushButton>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QtEndian>
#include <QtTest>

namespace {

// Both status labels show this text while there is no link.
const QString NoLink = QStringLiteral("Нет связи со службой");
// The status bar shows this when the connection is refused or lost.
const QString NotRunning = QStringLiteral("Служба VelmoVPN не запущена. Окно обновится само.");
// The status bar shows this when polls go unanswered on a link that is still open.
const QString NotAnswering = QStringLiteral("Служба VelmoVPN не отвечает. Окно обновится само.");

// QIcon has no equality test, so the rendered 48-pixel images are compared.
bool showsIcon(const QIcon &icon, const QString &path)
{
  return icon.pixmap(48).toImage() == QIcon(path).pixmap(48).toImage();
}

// Every reply carries msg_id 1 whatever request it answers, and the tests still see it applied.
QString statusReply(const QString &status1, const QString &status2)
{
  return QStringLiteral(R"({"action":"status","msg_id":1,"status1":"%1","status2":"%2"})")
      .arg(status1, status2);
}

// Builds a frame by hand: a big-endian length of LengthSize bytes, then the header padded with
// zero bytes to HeaderSize, then the UTF-8 text. The length counts the header and the text but not
// itself; a 10-byte text gives HeaderSize + 10. The header must not be longer than HeaderSize.
QByteArray frameWithHeader(const QByteArray &header, const QString &text)
{
  QByteArray block = header;
  block.append(QByteArray(Frame::HeaderSize - header.size(), '\0'));
  block.append(text.toUtf8());
  QByteArray frame(Frame::LengthSize, '\0');
  qToBigEndian(quint32(block.size()), frame.data());
  return frame + block;
}

}  // namespace

class TestManagerLink : public WindowFixture {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void firstRequestIsStatusNumberOne();
  void buttonsSendRequests_data();
  void buttonsSendRequests();
  void managerDownShowsNotReadyAndPollReconnects();
  void linkRefusesWriteWhileNotConnected();
  void windowAnswersWhileManagerDoesNotAccept();
  void lostLinkShowsNotReady();
  void deadManagerLeavesNoStaleState();
  void silentManagerLeavesNoStaleState();
  void twoRepliesInOneSegmentInOrder();
  void frameOfOtherTypeIsDropped_data();
  void frameOfOtherTypeIsDropped();
  void oversizeFrameClosesLink();

 private:
  void startWindow();
  // A window linked to the scripted manager, its first status request taken.
  void startLinkedWindow();
  QString statusText() const { return window->statusBar()->currentMessage(); }
  QString statusTip() const { return window->statusBar()->toolTip(); }
  QSystemTrayIcon *tray() const { return window->findChild<QSystemTrayIcon *>(); }
  // Both lines claim nothing, and the tray and the status bar say why.
  void verifyNoLink(const QString &reason);

  // Set by the watcher whenever a modal box appears; checked in cleanup.
  bool boxShown = false;
  QPointer<QTimer> boxWatch;
};

void TestManagerLink::init()
{
  setUpManager();
  boxShown = false;
}

void TestManagerLink::cleanup()
{
  tearDown();
  // The watcher is deleted only after tearDown, so a box raised while the window closes is still
  // answered and counted.
  delete boxWatch;
  QVERIFY(!boxShown);
}

void TestManagerLink::startWindow()
{
  // A message box here would be a fault of its own; answer it so that the test goes on to say so.
  boxWatch = answerNextModal([this](QWidget *modal) {
    boxShown = true;
    modal->close();
  });
  openWindow();
}

void TestManagerLink::startLinkedWindow()
{
  listenForClient();
  startWindow();
  takeFirstStatusRequest();
}

void TestManagerLink::firstRequestIsStatusNumberOne()
{
  listenForClient();
  startWindow();

  // The first request is status number 1 over a single connection, and the port in use is written
  // to the settings.
  QCOMPARE(manager->takeRequest(), QStringLiteral(R"({"action":"status","msg_id":1})"));
  QCOMPARE(manager->connectionCount, 1);
  QCOMPARE(statusText(), QString());
  auto *timer = window->findChild<QTimer *>(QStringLiteral("statusTimer"));
  QVERIFY(timer->isActive());
  QCOMPARE(timer->interval(), 10000);
  QCOMPARE(ClientSettings().value(QStringLiteral("system/port")).toInt(), int(manager->port()));

  QMetaObject::invokeMethod(window, "onStatusTimer");
  QCOMPARE(manager->takeRequest(), QStringLiteral(R"({"action":"status","msg_id":2})"));
  // The poll reuses the same connection rather than opening another.
  QCOMPARE(manager->connectionCount, 1);
}

void TestManagerLink::buttonsSendRequests_data()
{
  // clang-format off
  QTest::addColumn<QString>("hub");
  QTest::addColumn<QString>("button");
  QTest::addColumn<QString>("request");

  // A null hub leaves the setting unwritten: the default operator-vpn is sent, but the stored hub
  // stays empty after the click.
  QTest::newRow("connect 1, default hub")
      << QString() << "pushButton_connect1"
      << R"({"action":"connect","hub":"operator-vpn","id":1,"msg_id":2})";
  QTest::newRow("connect 2, stored hub")
      << "operator-xweb" << "pushButton_connect2"
      << R"({"action":"connect","hub":"operator-xweb","id":2,"msg_id":2})";
  QTest::newRow("disconnect") << "operator-xweb" << "pushButton_disconnect"
                              << R"({"action":"disconnect","msg_id":2})";
  // clang-format on
}

void TestManagerLink::buttonsSendRequests()
{
  QFETCH(QString, hub);
  QFETCH(QString, button);
  QFETCH(QString, request);

  listenForClient();
  if (!hub.isNull())
    ClientSettings().setValue(QStringLiteral("user/hub"), hub);
  startWindow();
  // Takes the first status request so that the click's request carries msg_id 2.
  QVERIFY(!manager->takeRequest().isEmpty());

  QTest::mouseClick(window->findChild<QPushButton *>(button), Qt::LeftButton);
  QCOMPARE(manager->takeRequest(), request);
  QCOMPARE(ClientSettings().value(QStringLiteral("user/hub")).toString(), hub);
}

void TestManagerLink::managerDownShowsNotReadyAndPollReconnects()
{
  const quint16 port = TestPaths::freePort();
  ClientSettings().setValue(QStringLiteral("system/port"), port);
  startWindow();
  QTRY_COMPARE(statusText(), NotRunning);
  // When the connection is refused, the tooltip adds the socket's error text to the not-ready
  // text.
  QCOMPARE(statusTip(), QStringLiteral("Не готов к работе: Connection refused"));

  // A click while the manager is down loses its request, and the line goes on showing what it
  // showed: nothing is on its way.
  auto *socket = window->findChild<QTcpSocket *>(QStringLiteral("socket"));
  QSignalSpy failures(socket, &QAbstractSocket::errorOccurred);
  QTest::mouseClick(window->findChild<QPushButton *>("pushButton_connect1"), Qt::LeftButton);
  // Waits for the failed connect the click set off; the label keeps its no-link text and the
  // status bar its earlier reason.
  QVERIFY(failures.wait());
  QCOMPARE(label("label_status1")->text(), NoLink);
  QCOMPARE(statusText(), NotRunning);

  QVERIFY(manager->listen(port));
  QMetaObject::invokeMethod(window, "onStatusTimer");
  // After the manager starts listening on the same port, the poll reconnects, and the first
  // request the manager gets is status number 1.
  QCOMPARE(manager->takeRequest(), QStringLiteral(R"({"action":"status","msg_id":1})"));
  QCOMPARE(statusText(), QString());

  manager->reply(statusReply("Offline", "Connecting"));
  QTRY_COMPARE(label("label_status2")->text(), QStringLiteral("Подключение..."));
  QCOMPARE(label("label_status1")->text(), QStringLiteral("Отключено"));
}

void TestManagerLink::linkRefusesWriteWhileNotConnected()
{
  QVERIFY(manager->listen());
  ManagerLink link;
  const QJsonObject status{{QStringLiteral("action"), QStringLiteral("status")}};
  // Refused with no connection at all.
  QVERIFY(!link.sendJson(status));

  // Open but still connecting: the frame would be lost.
  link.startConnecting(manager->port());
  QVERIFY(!link.isConnected());
  QVERIFY(!link.sendJson(status));

  QSignalSpy connected(&link, &ManagerLink::connected);
  QVERIFY(connected.wait());
  QVERIFY(link.sendJson(status));
  // Each call takes a msg_id even when refused; after two refusals, the frame that goes out
  // carries 3.
  QCOMPARE(manager->takeRequest(), QStringLiteral(R"({"action":"status","msg_id":3})"));
}

void TestManagerLink::windowAnswersWhileManagerDoesNotAccept()
{
  FullListener listener;
  QVERIFY(listener.isValid());
  ClientSettings().setValue(QStringLiteral("system/port"), listener.port());
  int ticks = 0;
  QTimer ticker;
  // Ticks every 10 ms; reaching 20 ticks shows the event loop kept running while the connect hung.
  connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
  ticker.start(10);

  startWindow();
  auto *socket = window->findChild<QTcpSocket *>(QStringLiteral("socket"));
  QSignalSpy socketStates(socket, &QAbstractSocket::stateChanged);
  QTRY_VERIFY(ticks >= 20);
  auto *menu = window->findChild<QMenu *>(QStringLiteral("menu"));
  // Opening and closing the menu shows that the window still handles input.
  menu->popup(window->mapToGlobal(QPoint(0, 0)));
  QTRY_VERIFY(menu->isVisible());
  menu->close();
  // Polls and a click while the attempt is under way wait for it; none starts another.
  QMetaObject::invokeMethod(window, "onStatusTimer");
  QTest::mouseClick(window->findChild<QPushButton *>("pushButton_connect1"), Qt::LeftButton);
  // The poll and the click neither restart nor abort the pending connect, since the socket changed
  // state zero times.
  QCOMPARE(socket->state(), QAbstractSocket::ConnectingState);
  QCOMPARE(socketStates.count(), 0);
  QCOMPARE(label("label_status1")->text(), QStringLiteral("неизвестно"));
  QCOMPARE(statusText(), QString());

  // The manager starts accepting: what was asked for goes out, in order.
  QVERIFY(manager->server.setSocketDescriptor(listener.takeDescriptor()));
  // The generous wait covers the pending connect being accepted; the queued requests then arrive
  // numbered 1, 2 and 3 in the order they were made.
  QCOMPARE(manager->takeRequest(20000), QStringLiteral(R"({"action":"status","msg_id":1})"));
  QCOMPARE(manager->takeRequest(), QStringLiteral(R"({"action":"status","msg_id":2})"));
  QCOMPARE(manager->takeRequest(),
           QStringLiteral(R"({"action":"connect","hub":"operator-vpn","id":1,"msg_id":3})"));
  QCOMPARE(label("label_status1")->text(), QStringLiteral("Подключение..."));
  QCOMPARE(statusText(), QString());
}

void TestManagerLink::lostLinkShowsNotReady()
{
  startLinkedWindow();

  manager->dropClients();
  QTRY_COMPARE(statusText(), NotRunning);
  // A lost link gives the bare not-ready tooltip, without an error text.
  QCOMPARE(statusTip(), QStringLiteral("Не готов к работе"));

  QMetaObject::invokeMethod(window, "onStatusTimer");
  QCOMPARE(manager->takeRequest(), QStringLiteral(R"({"action":"status","msg_id":2})"));
  // The poll opens a second connection, and numbering goes on from 2.
  QCOMPARE(manager->connectionCount, 2);
  QCOMPARE(statusText(), QString());
}

void TestManagerLink::verifyNoLink(const QString &reason)
{
  // Only the first check waits; the other labels, the tray and the status bar are expected to have
  // changed together with it.
  QTRY_COMPARE(label("label_status1")->text(), NoLink);
  QCOMPARE(label("label_status2")->text(), NoLink);
  QCOMPARE(label("label_status1")->styleSheet(), QString());
  QCOMPARE(label("label_status2")->styleSheet(), QString());
  QVERIFY(showsIcon(tray()->icon(), QStringLiteral(":icons/locks/nolink")));
  QVERIFY(!showsIcon(tray()->icon(), QStringLiteral(":icons/locks/lock")));
  QVERIFY(!showsIcon(tray()->icon(), QStringLiteral(":icons/locks/unlock")));
  QCOMPARE(tray()->toolTip(), QStringLiteral("Corvane VPN\nНет связи со службой"));
  QCOMPARE(statusText(), reason);
}

void TestManagerLink::deadManagerLeavesNoStaleState()
{
  startLinkedWindow();
  const quint16 port = manager->port();
  manager->reply(statusReply("Connected", "Offline"));
  QTRY_COMPARE(label("label_status1")->text(), QStringLiteral("Подключено"));

  manager->close();
  verifyNoLink(NotRunning);

  // Clicks still send what they can, and show nothing that is not known.
  auto *socket = window->findChild<QTcpSocket *>(QStringLiteral("socket"));
  QSignalSpy failures(socket, &QAbstractSocket::errorOccurred);
  QTest::mouseClick(window->findChild<QPushButton *>("pushButton_disconnect"), Qt::LeftButton);
  QVERIFY(failures.wait());
  verifyNoLink(NotRunning);

  // Back again: connected, but the lines wait for what the manager says.
  QVERIFY(manager->listen(port));
  QMetaObject::invokeMethod(window, "onStatusTimer");
  QCOMPARE(manager->takeRequest(), QStringLiteral(R"({"action":"status","msg_id":2})"));
  QTRY_COMPARE(manager->clients.size(), 1);
  // Once connected again, the labels keep the no-link text until a status reply arrives.
  QCOMPARE(label("label_status1")->text(), NoLink);
  manager->reply(statusReply("Offline", "Connected"));
  QTRY_COMPARE(label("label_status2")->text(), QStringLiteral("Подключено"));
  QCOMPARE(label("label_status1")->text(), QStringLiteral("Отключено"));
  // With one line connected, the tray shows the lock icon.
  QVERIFY(showsIcon(tray()->icon(), QStringLiteral(":icons/locks/lock")));
  QCOMPARE(tray()->toolTip(), QStringLiteral("Corvane VPN\nvpn №1: Отключено\nvpn №2: Подключено"));
  QCOMPARE(statusText(), QString());
}

void TestManagerLink::silentManagerLeavesNoStaleState()
{
  startLinkedWindow();
  manager->reply(statusReply("Connected", "Offline"));
  QTRY_COMPARE(label("label_status1")->text(), QStringLiteral("Подключено"));

  // The manager goes on accepting frames and answers none: one poll without a reply is not yet
  // news, two in a row are.
  QMetaObject::invokeMethod(window, "onStatusTimer");
  QCOMPARE(manager->takeRequest(), QStringLiteral(R"({"action":"status","msg_id":2})"));
  QMetaObject::invokeMethod(window, "onStatusTimer");
  QCOMPARE(manager->takeRequest(), QStringLiteral(R"({"action":"status","msg_id":3})"));
  QCOMPARE(label("label_status1")->text(), QStringLiteral("Подключено"));
  QMetaObject::invokeMethod(window, "onStatusTimer");
  QCOMPARE(manager->takeRequest(), QStringLiteral(R"({"action":"status","msg_id":4})"));
  verifyNoLink(NotAnswering);
  // Still one connection: silence does not make the window reconnect.
  QCOMPARE(manager->connectionCount, 1);

  // A reply that says nothing of the connections takes the claim of no link away, and no more.
  manager->reply(
      QStringLiteral(R"({"action":"routes","count":0,"id":2,"msg_id":0,"state":"removed"})"));
  QTRY_COMPARE(label("label_status1")->text(), QStringLiteral("неизвестно"));
  QCOMPARE(label("label_status2")->text(), QStringLiteral("неизвестно"));
  manager->reply(statusReply("Connected", "Offline"));
  QTRY_COMPARE(label("label_status1")->text(), QStringLiteral("Подключено"));
}

void TestManagerLink::twoRepliesInOneSegmentInOrder()
{
  ClientSettings().setValue(QStringLiteral("hide_on_connect"), true);
  startLinkedWindow();

  // Only the first reply hides the window; only the second leaves both lines offline.
  manager->replyRaw(Frame::encode(statusReply("Connected", "Offline")) +
                    Frame::encode(statusReply("Offline", "Offline")));
  QTRY_COMPARE(label("label_status1")->text(), QStringLiteral("Отключено"));
  QVERIFY(!window->isVisible());
}

void TestManagerLink::frameOfOtherTypeIsDropped_data()
{
  QTest::addColumn<QByteArray>("header");

  // The type match is case-sensitive, and the type must open the header.
  QTest::newRow("another type") << QByteArray("fileType:attachment,fileName:a.txt,fileSize:80;");
  QTest::newRow("capital M") << QByteArray("fileType:Message,fileName:null,fileSize:80;");
  QTest::newRow("no type") << QByteArray(",fileType:message");
}

void TestManagerLink::frameOfOtherTypeIsDropped()
{
  QFETCH(QByteArray, header);

  ClientSettings().setValue(QStringLiteral("hide_on_connect"), true);
  startLinkedWindow();

  // Had this frame been applied, it would have hidden the window and set both lines connected; the
  // ordinary reply after it shows that reading goes on past the dropped frame.
  manager->replyRaw(frameWithHeader(header, statusReply("Connected", "Connected")));
  manager->reply(statusReply("Offline", "Connecting"));
  QTRY_COMPARE(label("label_status2")->text(), QStringLiteral("Подключение..."));
  QCOMPARE(label("label_status1")->text(), QStringLiteral("Отключено"));
  QVERIFY(window->isVisible());
}

void TestManagerLink::oversizeFrameClosesLink()
{
  startLinkedWindow();

  QByteArray announcement(Frame::LengthSize, '\0');
  // Announces a block one byte over the limit, followed by far fewer bytes; the link must close on
  // the announcement without waiting for the block.
  qToBigEndian(quint32(Frame::MaxBlockSize + 1), announcement.data());
  manager->replyRaw(announcement + QByteArray(4096, 'x'));
  QTRY_COMPARE(statusText(), NotRunning);
  QTRY_COMPARE(manager->clients.size(), 0);

  QMetaObject::invokeMethod(window, "onStatusTimer");
  // The next poll reconnects, and the numbering goes on from 2.
  QCOMPARE(manager->takeRequest(), QStringLiteral(R"({"action":"status","msg_id":2})"));
  manager->reply(statusReply("Offline", "Offline"));
  QTRY_COMPARE(label("label_status1")->text(), QStringLiteral("Отключено"));
}

QTEST_MAIN(TestManagerLink)
#include "tst_managerlink.moc"
