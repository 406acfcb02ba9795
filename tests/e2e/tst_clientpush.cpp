#include "clientsettings.h"
#include "frameclient.h"
#include "managerprocess.h"
#include "routeserver.h"
#include "velmovpn.h"

#include <QLabel>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QtTest>

namespace {

const QString BoldGreen = QStringLiteral("QLabel {font-weight: bold; color : green; }");
const QString StatusRequest = QStringLiteral(":: CMD {\"action\":\"status\"");

bool showsIcon(const QIcon &icon, const QString &path)
{
  return icon.pixmap(48).toImage() == QIcon(path).pixmap(48).toImage();
}

}  // namespace

// The desktop client as it is, against the real manager and the simulated VPN client: a
// connection that comes up after the connect has been answered shows in the window as soon as
// the manager sees it, not at the client's next poll.
class TestClientPush : public QObject {
  Q_OBJECT

 private slots:
  void connectShowsWithoutPoll_data();
  void connectShowsWithoutPoll();
};

void TestClientPush::connectShowsWithoutPoll_data()
{
  // clang-format off
  QTest::addColumn<QString>("button");
  QTest::addColumn<QString>("connecting");
  QTest::addColumn<QString>("idle");
  QTest::newRow("connection 1") << "pushButton_connect1" << "label_status1" << "label_status2";
  QTest::newRow("connection 2") << "pushButton_connect2" << "label_status2" << "label_status1";
  // clang-format on
}

void TestClientPush::connectShowsWithoutPoll()
{
  QFETCH(QString, button);
  QFETCH(QString, connecting);
  QFETCH(QString, idle);

  // A route list that installs, so that the line settles on the plain connected state.
  RouteServer routeServer;
  QVERIFY2(routeServer.start(), qPrintable(routeServer.errorString()));
  routeServer.setDocument(QStringLiteral("operator-vpn"),
                          R"({"gw":"192.0.2.1","routes":[{"net":"198.51.100.0/24"}]})");
  ManagerProcess manager;
  manager.environment().insert("VELMOVPN_ROUTE_SERVERS",
                               routeServer.address() + ',' + routeServer.address());
  // Long enough that the reply to the connect still reads "Connecting" under a sanitizer.
  manager.environment().insert("VELMOVPN_VPNCLIENT_CONNECT_DELAY_MS", "1500");
  QVERIFY2(manager.start(), qPrintable(manager.log() + manager.errorOutput()));
  {
    // Set up as the credentials dialog would, so that the window asks for nothing.
    FrameClient setup;
    QVERIFY(setup.connectTo(manager.port()));
    setup.send(
        "{\"action\":\"update\",\"hub\":\"operator-vpn\",\"login\":\"79001234567\","
        "\"msg_id\":1,\"pwd\":\"s3cret\"}");
    QVERIFY(!setup.takeMessage().isEmpty());
  }
  ClientSettings().clear();
  ClientSettings().setValue(QStringLiteral("system/port"), manager.port());

  VelmoVPN window;
  window.show();
  // The next poll an hour away: only a frame the manager sends unasked can change the labels.
  window.findChild<QTimer *>(QStringLiteral("statusTimer"))->start(3600 * 1000);
  auto *connectingLabel = window.findChild<QLabel *>(connecting);
  auto *idleLabel = window.findChild<QLabel *>(idle);
  QTRY_COMPARE_WITH_TIMEOUT(connectingLabel->text(), QStringLiteral("Отключено"), 30000);
  QCOMPARE(manager.logCount(StatusRequest), 1);

  QTest::mouseClick(window.findChild<QPushButton *>(button), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(connectingLabel->text(), QStringLiteral("Подключено"), 30000);
  QCOMPARE(connectingLabel->styleSheet(), BoldGreen);
  QCOMPARE(idleLabel->text(), QStringLiteral("Отключено"));
  QVERIFY(showsIcon(window.findChild<QSystemTrayIcon *>()->icon(),
                    QStringLiteral(":icons/locks/lock")));
  QCOMPARE(manager.logCount(StatusRequest), 1);
  QVERIFY(manager.log().contains(QStringLiteral("\"msg_id\":0,")));

  QVERIFY2(manager.stop(), qPrintable(manager.errorOutput()));
}

QTEST_MAIN(TestClientPush)
#include "tst_clientpush.moc"
