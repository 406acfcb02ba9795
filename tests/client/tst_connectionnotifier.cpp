/*
 * Drives the window through scripted status replies and button clicks and records what the
 * ConnectionNotifier emits. The tests check which changes of each line raise a notice and with
 * what text. Each step waits for the window's newMessage signal, or for the request a click sends,
 * before the next step, so replies are handled in order. The last test switches notices off in the
 * menu and checks that the choice is stored and holds for a new window.
 */
#include "clientsettings.h"
#include "connectionnotifier.h"
#include "scriptedmanager.h"
#include "velmovpn.h"
#include "windowfixture.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

namespace {

QString statusReply(const QString &status1, const QString &status2, int msgId = 3)
{
  // Fills status1, status2 and msg_id: statusReply("Connected", "Offline") gives msg_id 3, and the
  // row for an unasked push passes 0.
  return QStringLiteral(R"({"action":"status","msg_id":%3,"status1":"%1","status2":"%2"})")
      .arg(status1, status2)
      .arg(msgId);
}

}  // namespace

class TestConnectionNotifier : public WindowFixture {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void changesAreTold_data();
  void changesAreTold();
  void switchedOffInTheMenu();

 private:
  // Each step a status reply the manager sends, or "click <button>".
  void play(const QStringList &steps);
  ConnectionNotifier *notifier() const { return window->findChild<ConnectionNotifier *>(); }
};

void TestConnectionNotifier::init()
{
  setUpManager();
  listenForClient();
  openWindow();
  takeFirstStatusRequest();
}

void TestConnectionNotifier::cleanup()
{
  tearDown();
}

void TestConnectionNotifier::play(const QStringList &steps)
{
  for (const QString &step : steps) {
    if (step.startsWith(QLatin1String("click "))) {
      // mid(6) strips "click " to leave the button's object name. The click must send a request,
      // which is taken here so that later takeRequest calls stay in step.
      QTest::mouseClick(window->findChild<QPushButton *>(step.mid(6)), Qt::LeftButton);
      QVERIFY(!manager->takeRequest().isEmpty());
      continue;
    }
    // The spy is created before the reply is sent, so the signal cannot be missed.
    QSignalSpy handled(window, SIGNAL(newMessage(QString)));
    manager->reply(step);
    QVERIFY(handled.wait());
  }
}

void TestConnectionNotifier::changesAreTold_data()
{
  // clang-format off
  QTest::addColumn<QStringList>("steps");
  QTest::addColumn<QStringList>("told");

  QTest::newRow("first status after start-up")
      << QStringList{statusReply("Connected", "Offline")} << QStringList{};
  QTest::newRow("comes up")
      << QStringList{statusReply("Offline", "Offline"), statusReply("Connecting", "Offline"),
                     statusReply("Connected", "Offline")}
      << QStringList{"vpn №1: Подключено"};
  QTest::newRow("pushed unasked")
      << QStringList{statusReply("Offline", "Offline"), statusReply("Offline", "Connected", 0)}
      << QStringList{"vpn №2: Подключено"};
  QTest::newRow("drops without being asked")
      << QStringList{statusReply("Connected", "Offline"), statusReply("Offline", "Offline")}
      << QStringList{"vpn №1: Соединение прервано"};
  QTest::newRow("disconnected when asked")
      << QStringList{statusReply("Connected", "Offline"), "click pushButton_disconnect",
                     statusReply("Offline", "Offline")}
      << QStringList{"vpn №1: Отключено"};
  QTest::newRow("the other's connect takes it down")
      << QStringList{statusReply("Connected", "Offline"), "click pushButton_connect2",
                     statusReply("Offline", "Connecting"), statusReply("Offline", "Connected")}
      << QStringList{"vpn №1: Отключено", "vpn №2: Подключено"};
  // A disconnect clicked while the line was already offline must not make a later unasked drop
  // read as asked for.
  QTest::newRow("an old disconnect does not cover a later drop")
      << QStringList{statusReply("Offline", "Offline"), "click pushButton_disconnect",
                     statusReply("Offline", "Offline"), statusReply("Connected", "Offline"),
                     statusReply("Offline", "Offline")}
      << QStringList{"vpn №1: Подключено", "vpn №1: Соединение прервано"};
  QTest::newRow("the same state again")
      << QStringList{statusReply("Connected", "Offline"), statusReply("Connected", "Offline")}
      << QStringList{};
  // clang-format on
}

void TestConnectionNotifier::changesAreTold()
{
  QFETCH(QStringList, steps);
  QFETCH(QStringList, told);

  QSignalSpy notices(notifier(), &ConnectionNotifier::notify);
  play(steps);
  QStringList texts;
  for (const QList<QVariant> &notice : qAsConst(notices)) {
    // Every notice has VelmoVPN as its first argument; only the texts are compared, in order.
    QCOMPARE(notice.at(0).toString(), QStringLiteral("VelmoVPN"));
    texts << notice.at(1).toString();
  }
  QCOMPARE(texts, told);
}

void TestConnectionNotifier::switchedOffInTheMenu()
{
  auto *option = window->findChild<QAction *>(QStringLiteral("option_notifications"));
  QVERIFY(option->isChecked());
  option->trigger();
  QCOMPARE(ClientSettings().value(QStringLiteral("notifications")).toBool(), false);

  QSignalSpy notices(notifier(), &ConnectionNotifier::notify);
  play({statusReply("Offline", "Offline"), statusReply("Connected", "Offline")});
  QCOMPARE(notices.count(), 0);

  // The choice holds at the next start.
  delete window;
  window = nullptr;
  openWindow();
  option = window->findChild<QAction *>(QStringLiteral("option_notifications"));
  QVERIFY(!option->isChecked());
  // Triggering the option again switches notices back on and stores true.
  option->trigger();
  QCOMPARE(ClientSettings().value(QStringLiteral("notifications")).toBool(), true);
}

QTEST_MAIN(TestConnectionNotifier)
#include "tst_connectionnotifier.moc"
