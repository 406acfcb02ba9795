#include "commandrunner.h"
#include "routetable.h"
#include "statusprobe.h"
#include "statuswatch.h"
#include "testpaths.h"
#include "vpnaccounts.h"

#include <QFile>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// A vpncmd whose account list gives one listing per run, in turn, and the last one from then on;
// it counts its runs. Readings written as "status1/status2"; an empty text lists neither account.
class ScriptedAccountList {
 public:
  explicit ScriptedAccountList(const QStringList &readings)
  {
    const QString program = dir.filePath("vpncmd");
    QFile script(program);
    if (!script.open(QIODevice::WriteOnly))
      return;
    script.write(
        "#!/bin/sh\n"
        "dir=$(dirname \"$0\")\n"
        "n=$(($(cat \"$dir/runs\" 2>/dev/null || echo 0) + 1))\n"
        "echo $n > \"$dir/runs\"\n"
        "[ $n -le $(cat \"$dir/last\") ] || n=$(cat \"$dir/last\")\n"
        "cat \"$dir/list.$n\"\n");
    script.close();
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    for (int i = 0; i < readings.size(); ++i)
      write(QStringLiteral("list.%1").arg(i + 1), listing(readings.at(i)));
    write("last", QByteArray::number(readings.size()));
  }

  QString path() const { return dir.path(); }
  int runs() const
  {
    QFile file(dir.filePath("runs"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed().toInt() : 0;
  }

 private:
  static QByteArray listing(const QString &pair)
  {
    QByteArray text = "VPN Connection Setting Name,Status\n";
    const QStringList statuses = pair.split(QLatin1Char('/'));
    if (statuses.size() == 2)
      text += QStringLiteral("Corvane_1,%1\nCorvane_2,%2\n")
                  .arg(statuses.at(0), statuses.at(1))
                  .toUtf8();
    return text;
  }
  void write(const QString &name, const QByteArray &bytes)
  {
    QFile file(dir.filePath(name));
    if (file.open(QIODevice::WriteOnly))
      file.write(bytes);
  }

  QTemporaryDir dir;
};

QJsonObject reply(const QString &pair, int msgId = 7)
{
  const QStringList statuses = pair.split(QLatin1Char('/'));
  return QJsonObject{{"action", "status"},
                     {"msg_id", msgId},
                     {"status1", statuses.value(0)},
                     {"status2", statuses.value(1)}};
}

QString pushed(const QString &status1, const QString &status2)
{
  return QStringLiteral(
             "{\"action\":\"status\",\"msg_id\":0,\"status1\":\"%1\",\"status2\":\"%2\"}")
      .arg(status1, status2);
}

QString pushed(const QString &pair)
{
  const QStringList statuses = pair.split(QLatin1Char('/'));
  return pushed(statuses.value(0), statuses.value(1));
}

QStringList textsOf(const QSignalSpy &spy)
{
  QStringList texts;
  for (const QList<QVariant> &arguments : spy)
    texts.append(arguments.at(0).toString());
  return texts;
}

}  // namespace

// The watch that follows the accounts after a request has started a transition: against a
// scripted account list, and against the simulated VPN client with its connect delay.
class TestStatusWatch : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void followsTransition_data();
  void followsTransition();
  void settledReplyEndsWatch();
  void endsAfterTimeLimit();
  void repeatedRequestKeepsOneWatch();
  void simulatedClientConnects();
};

void TestStatusWatch::initTestCase()
{
  // A route download must never leave this machine.
  qputenv("VELMOVPN_ROUTE_SERVERS", "127.0.0.1:9,127.0.0.1:9");
}

void TestStatusWatch::followsTransition_data()
{
  // clang-format off
  QTest::addColumn<QString>("action");
  QTest::addColumn<QString>("replied");
  // What the VPN client's account list says at each reading, in turn.
  QTest::addColumn<QStringList>("readings");
  QTest::addColumn<QStringList>("pushes");

  QTest::newRow("connect 1 comes up")
      << "connect" << "Connecting/Offline" << QStringList{"Connecting/Offline", "Connected/Offline"}
      << QStringList{pushed("Connected/Offline")};
  QTest::newRow("connect 2 comes up")
      << "connect" << "Offline/Connecting" << QStringList{"Offline/Connected"}
      << QStringList{pushed("Offline/Connected")};
  QTest::newRow("connect falls back to offline")
      << "connect" << "Connecting/Offline" << QStringList{"Offline/Offline"}
      << QStringList{pushed("Offline/Offline")};
  QTest::newRow("both move, one at a time")
      << "connect" << "Connecting/Connecting"
      << QStringList{"Connected/Connecting", "Connected/Connecting", "Connected/Offline"}
      << QStringList{pushed("Connected/Connecting"), pushed("Connected/Offline")};
  QTest::newRow("accounts gone from the list")
      << "delete" << "Connecting/Offline" << QStringList{""}
      << QStringList{pushed("unknown", "unknown")};
  QTest::newRow("disconnect") << "disconnect" << "Connecting/Offline"
                              << QStringList{"Offline/Offline"}
                              << QStringList{pushed("Offline/Offline")};
  QTest::newRow("create") << "create" << "Connecting/Offline" << QStringList{"Offline/Offline"}
                          << QStringList{pushed("Offline/Offline")};
  QTest::newRow("update") << "update" << "Connecting/Offline" << QStringList{"Offline/Offline"}
                          << QStringList{pushed("Offline/Offline")};
  QTest::newRow("reply already settled")
      << "connect" << "Connected/Offline" << QStringList{} << QStringList{};
  QTest::newRow("status request starts nothing")
      << "status" << "Connecting/Offline" << QStringList{} << QStringList{};
  QTest::newRow("unknown action starts nothing")
      << "reboot" << "Connecting/Offline" << QStringList{} << QStringList{};
  // clang-format on
}

void TestStatusWatch::followsTransition()
{
  QFETCH(QString, action);
  QFETCH(QString, replied);
  QFETCH(QStringList, readings);
  QFETCH(QStringList, pushes);

  ScriptedAccountList vpncmd(readings);
  CommandRunner runner(vpncmd.path());
  StatusProbe probe(&runner);
  StatusWatch watch(&probe, 10);
  QSignalSpy frames(&watch, &StatusWatch::statusChanged);

  watch.onStatusSent(reply(replied));
  watch.onRequestDone(action);
  QCOMPARE(watch.isWatching(), !readings.isEmpty());
  QTRY_VERIFY(!watch.isWatching());
  QCOMPARE(vpncmd.runs(), readings.size());
  QCOMPARE(textsOf(frames), pushes);
}

void TestStatusWatch::settledReplyEndsWatch()
{
  ScriptedAccountList vpncmd({"Connecting/Offline"});
  CommandRunner runner(vpncmd.path());
  StatusProbe probe(&runner);
  StatusWatch watch(&probe, 10);
  QSignalSpy frames(&watch, &StatusWatch::statusChanged);

  watch.onStatusSent(reply("Connecting/Offline"));
  watch.onRequestDone("connect");
  QVERIFY(watch.isWatching());
  // A disconnect answered while the connection was still coming up.
  watch.onStatusSent(reply("Offline/Offline", 8));
  QVERIFY(!watch.isWatching());
  watch.onRequestDone("disconnect");
  QVERIFY(!watch.isWatching());
  QCOMPARE(frames.count(), 0);
}

void TestStatusWatch::endsAfterTimeLimit()
{
  ScriptedAccountList vpncmd({"Connecting/Offline"});
  CommandRunner runner(vpncmd.path());
  StatusProbe probe(&runner);
  StatusWatch watch(&probe, 10, 200);
  QSignalSpy frames(&watch, &StatusWatch::statusChanged);

  watch.onStatusSent(reply("Connecting/Offline"));
  watch.onRequestDone("connect");
  QVERIFY(watch.isWatching());
  QTRY_VERIFY_WITH_TIMEOUT(!watch.isWatching(), 30000);
  QVERIFY(vpncmd.runs() >= 1);
  // Nothing changed, so the clients heard nothing.
  QCOMPARE(frames.count(), 0);
}

void TestStatusWatch::repeatedRequestKeepsOneWatch()
{
  ScriptedAccountList vpncmd({"Connecting/Offline", "Connected/Offline"});
  CommandRunner runner(vpncmd.path());
  StatusProbe probe(&runner);
  StatusWatch watch(&probe, 10);
  QSignalSpy frames(&watch, &StatusWatch::statusChanged);

  for (int msgId = 1; msgId <= 3; ++msgId) {
    watch.onStatusSent(reply("Connecting/Offline", msgId));
    watch.onRequestDone("connect");
  }
  QTRY_VERIFY(!watch.isWatching());
  QCOMPARE(vpncmd.runs(), 2);
  QCOMPARE(textsOf(frames), QStringList{pushed("Connected/Offline")});
}

void TestStatusWatch::simulatedClientConnects()
{
  QTemporaryDir state;
  QVERIFY(state.isValid());
  qputenv("VELMOVPN_VPNCLIENT_DIR", state.path().toUtf8());
  // Long enough that the reply to the connect still reads "Connecting" under a sanitizer.
  qputenv("VELMOVPN_VPNCLIENT_CONNECT_DELAY_MS", "1500");
  CommandRunner runner(TestPaths::binDir());
  RouteTable routes(&runner);
  VpnAccounts accounts(&runner, &routes);
  StatusProbe probe(&runner);
  accounts.CMD_NicCreate();
  accounts.CMD_AccountCreate("79001234567", "operator-vpn");
  accounts.CMD_AccountPasswordSet("s3cret");
  accounts.CMD_AccountConnect(1);
  const QJsonObject answered = probe.CMD_get_vpn_status();
  QCOMPARE(answered.value("status1").toString(), QString("Connecting"));

  StatusWatch watch(&probe);
  QSignalSpy frames(&watch, &StatusWatch::statusChanged);
  watch.onStatusSent(answered);
  watch.onRequestDone("connect");
  QVERIFY(frames.wait(30000));
  QCOMPARE(textsOf(frames), QStringList{pushed("Connected/Offline")});
  QVERIFY(!watch.isWatching());
  qunsetenv("VELMOVPN_VPNCLIENT_CONNECT_DELAY_MS");
}

QTEST_GUILESS_MAIN(TestStatusWatch)
#include "tst_statuswatch.moc"
