#include "clientsettings.h"
#include "managerprocess.h"
#include "routeserver.h"
#include "modalanswer.h"
#include "velmovpn.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QtTest>

namespace {

const QString BoldGreen = QStringLiteral("QLabel {font-weight: bold; color : green; }");

// QIcon has no equality operator, so the two icons are compared as rendered 48-pixel images.
bool showsIcon(const QIcon &icon, const QString &path)
{
  return icon.pixmap(48).toImage() == QIcon(path).pixmap(48).toImage();
}

}  // namespace

// The client against the real manager and the simulated VPN client, from a fresh machine to a
// connection and back.
class TestClientEndToEnd : public QObject {
  Q_OBJECT

 private slots:
  void firstUseConnectAndDisconnect();

 private:
  // Polls as the status timer would, until the label shows `text`.
  bool pollUntil(VelmoVPN *window, QLabel *label, const QString &text);
};

bool TestClientEndToEnd::pollUntil(VelmoVPN *window, QLabel *label, const QString &text)
{
  // Up to 60 rounds of 500 ms, about 30 s in all. Between rounds the status timer slot is invoked
  // by name, so a new status request goes out without waiting for the real timer.
  for (int attempt = 0; attempt < 60; ++attempt) {
    if (QTest::qWaitFor([&] { return label->text() == text; }, 500))
      return true;
    QMetaObject::invokeMethod(window, "onStatusTimer");
  }
  return label->text() == text;
}

void TestClientEndToEnd::firstUseConnectAndDisconnect()
{
  // A route list that installs, as on a working network: the line then settles on the plain
  // connected state.
  RouteServer routeServer;
  QVERIFY2(routeServer.start(), qPrintable(routeServer.errorString()));
  routeServer.setDocument(QStringLiteral("operator-vpn"),
                          R"({"gw":"192.0.2.1","routes":[{"net":"198.51.100.0/24"}]})");
  ManagerProcess manager;
  manager.environment().insert("VELMOVPN_ROUTE_SERVERS",
                               routeServer.address() + ',' + routeServer.address());
  QVERIFY2(manager.start(), qPrintable(manager.log() + manager.errorOutput()));
  // Cleared settings leave the client with no stored login, and the test then expects a
  // credentials prompt.
  ClientSettings().clear();
  ClientSettings().setValue(QStringLiteral("system/port"), manager.port());

  bool asked = false;
  // Registered before the window exists, so the poll is already running whenever the credentials
  // dialog opens.
  answerNextModal([&](QWidget *modal) {
    asked = true;
    modal->findChild<QLineEdit *>(QStringLiteral("lineEdit_login"))
        ->setText(QStringLiteral("79001234567"));
    modal->findChild<QLineEdit *>(QStringLiteral("lineEdit_pwd"))
        ->setText(QStringLiteral("s3cret"));
    modal->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
  });
  VelmoVPN window;
  window.show();
  auto *label1 = window.findChild<QLabel *>(QStringLiteral("label_status1"));
  auto *label2 = window.findChild<QLabel *>(QStringLiteral("label_status2"));
  auto *tray = window.findChild<QSystemTrayIcon *>();
  QCOMPARE(window.statusBar()->currentMessage(), QString());

  QTRY_VERIFY_WITH_TIMEOUT(asked, 30000);
  QVERIFY(pollUntil(&window, label2, QStringLiteral("Отключено")));
  QCOMPARE(label1->text(), QStringLiteral("Отключено"));
  QVERIFY(manager.log().contains(QStringLiteral("need_cred")));
  QCOMPARE(ClientSettings().value(QStringLiteral("user/login")).toString(),
           QStringLiteral("79001234567"));

  QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("pushButton_connect1")),
                    Qt::LeftButton);
  QVERIFY(pollUntil(&window, label1, QStringLiteral("Подключено")));
  QCOMPARE(label1->styleSheet(), BoldGreen);
  QCOMPARE(label2->text(), QStringLiteral("Отключено"));
  QVERIFY(showsIcon(tray->icon(), QStringLiteral(":icons/locks/lock")));
  QVERIFY(window.isVisible());

  QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("pushButton_disconnect")),
                    Qt::LeftButton);
  QVERIFY(pollUntil(&window, label1, QStringLiteral("Отключено")));
  QCOMPARE(label2->text(), QStringLiteral("Отключено"));
  QCOMPARE(label1->styleSheet(), QString());
  QVERIFY(showsIcon(tray->icon(), QStringLiteral(":icons/locks/unlock")));

  // stop() must succeed; otherwise the manager's error output becomes the failure message.
  QVERIFY2(manager.stop(), qPrintable(manager.errorOutput()));
}

QTEST_MAIN(TestClientEndToEnd)
#include "tst_client_e2e.moc"
