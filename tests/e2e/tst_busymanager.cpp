/*
 * Runs a real velmovpnman process against a local route server under slow route and vpncmd runs.
 * Each test starts its own ManagerProcess, talks to it through FrameClient connections and judges
 * it by its replies, the route frames it pushes, its route log, its installed-routes.json record
 * and its own log. The route server is started once for the suite and serves a 400-route document
 * for hub operator-vpn and a 2-route one for hub two.
 */
#include "frameclient.h"
#include "managerprocess.h"
#include "routeserver.h"
#include "testpaths.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

#include <memory>
#include <signal.h>

namespace {

// The update request numbered 1, naming hub, login and password; its reply is how startSetUp knows
// the manager took it.
const QString Setup = QStringLiteral(
    "{\"action\":\"update\",\"hub\":\"operator-vpn\",\"login\":\"79001234567\",\"msg_id\":1,"
    "\"pwd\":\"s3cret\"}");
const QString Connect1 =
    QStringLiteral(R"({"action":"connect","hub":"operator-vpn","id":1,"msg_id":2})");
// At 20-50 ms each, 400 route runs add up to 8-20 seconds if they run one after another.
const int ManyRoutes = 400;

QByteArray document(int count)
{
  QStringList entries;
  for (int i = 0; i < count; ++i)
    entries.append(QString(R"({"net":"10.%1.%2.0/24"})").arg(i / 256).arg(i % 256));
  return QString(R"({"gw":"192.0.2.9","routes":[%1]})").arg(entries.join(',')).toUtf8();
}

QStringList destinations(const QStringList &routeLog, const QString &verb)
{
  QStringList found;
  for (const QString &line : routeLog) {
    // Takes the text between the third and fourth quote marks, and the result is sorted so that
    // lists compare whatever the order of the commands.
    if (line.startsWith("route '" + verb + "'"))
      found.append(line.section('\'', 3, 3));
  }
  found.sort();
  return found;
}

}  // namespace

// A real velmovpnman with realistic tool costs (each route run 20-50 ms, each vpncmd run
// 100-300 ms where reading matters): it answers while it installs, a stop ends what it was
// adding, a later run removes what an earlier one added, readings are shared, and the log
// stays honest.
class TestBusyManager : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void statusAnsweredWhileRoutesInstall();
  void stopAddsNoMoreAndNextRunRemoves();
  void routesOfACrashedRunRemovedAtStart();
  void tenStatusRequestsShareReadings();
  void requestLoggedHonestly();

 private:
  // A manager fetching its route lists from `server`, set up through `client`, with route
  // commands that take their time.
  bool startSetUp(ManagerProcess *manager, FrameClient *client);
  QStringList recorded(const ManagerProcess &manager) const;

  RouteServer server;
};

void TestBusyManager::initTestCase()
{
  QVERIFY2(server.start(), qPrintable(server.errorString()));
  server.setDocument("operator-vpn", document(ManyRoutes));
  server.setDocument("two", document(2));
}

bool TestBusyManager::startSetUp(ManagerProcess *manager, FrameClient *client)
{
  manager->environment().insert("VELMOVPN_ROUTE_SERVERS",
                                server.address() + "," + server.address());
  manager->environment().insert("VELMOVPN_ROUTE_DELAY_MS", "20-50");
  if (!manager->start() || !client->connectTo(manager->port()))
    return false;
  client->send(Setup);
  // True only if the reply to the setup request numbered 1 comes back.
  return client->takeMessage().contains("\"msg_id\":1");
}

QStringList TestBusyManager::recorded(const ManagerProcess &manager) const
{
  QFile file(QDir(manager.dataDir()).filePath("installed-routes.json"));
  if (!file.open(QIODevice::ReadOnly))
    return {};
  QStringList routes;
  for (const QJsonValue &value :
       QJsonDocument::fromJson(file.readAll()).object().value("1").toArray())
    routes.append(value.toString());
  routes.sort();
  return routes;
}

void TestBusyManager::statusAnsweredWhileRoutesInstall()
{
  ManagerProcess manager;
  FrameClient client;
  QVERIFY(startSetUp(&manager, &client));
  FrameClient other;
  QVERIFY(other.connectTo(manager.port()));
  client.send(Connect1);
  QVERIFY(client.takeMessage().contains("\"msg_id\":2"));
  // At least five route commands have run, so the install has begun.
  QTRY_VERIFY_WITH_TIMEOUT(manager.routeLog().size() >= 5, 30000);

  other.send(R"({"action":"status","msg_id":3})");
  QString answer;
  // Route frames and other messages may come first; the loop stops at the reply numbered 3 or at
  // an empty take.
  do
    answer = other.takeMessage();
  while (!answer.isEmpty() && !answer.contains("\"msg_id\":3"));
  QVERIFY(!answer.isEmpty());
  // Fewer than 400 route lines at the time of the answer shows the reply did not wait for the
  // whole install.
  QVERIFY2(manager.routeLog().size() < ManyRoutes, "the answer waited for every route");
  // The other client also gets the "installing" frame of connection 1, with msg_id 0, though it
  // did not ask for the connect.
  QVERIFY(other.routeFrames.contains(
      R"({"action":"routes","count":0,"id":1,"msg_id":0,"state":"installing"})"));

  const QString installed =
      QStringLiteral(R"({"action":"routes","count":%1,"id":1,"msg_id":0,"state":"installed"})")
          .arg(ManyRoutes);
  QTRY_VERIFY_WITH_TIMEOUT(other.routeFrames.contains(installed), 120000);
  QCOMPARE(destinations(manager.routeLog(), "add").size(), ManyRoutes);
  QVERIFY(manager.stop());
}

// A stop ends the queue: what had not started is never added, and the record holds exactly
// what was. The next run, the connection still up, deletes those at its disconnect.
void TestBusyManager::stopAddsNoMoreAndNextRunRemoves()
{
  ManagerProcess manager;
  FrameClient client;
  QVERIFY(startSetUp(&manager, &client));
  client.send(Connect1);
  QVERIFY(client.takeMessage().contains("\"msg_id\":2"));
  QTRY_VERIFY_WITH_TIMEOUT(manager.routeLog().size() >= 20, 30000);
  QVERIFY(manager.stop());
  // Read after the stop, the log lists every route that was added.
  const QStringList added = destinations(manager.routeLog(), "add");
  QVERIFY(added.size() < ManyRoutes);
  QCOMPARE(recorded(manager), added);

  FrameClient again;
  QVERIFY(manager.start());
  QVERIFY(again.connectTo(manager.port()));
  // At start the manager reports how many routes of connection 1 it found recorded.
  QVERIFY(manager.log().contains(
      QString("== %1 routes of connection 1 recorded by an earlier run: deleted at its "
              "disconnect ==")
          .arg(added.size())));
  again.send(R"({"action":"disconnect","msg_id":3})");
  QVERIFY(again.takeMessage().contains("\"msg_id\":3"));
  QTRY_COMPARE_WITH_TIMEOUT(destinations(manager.routeLog(), "delete"), added, 60000);
  QTRY_COMPARE(recorded(manager), QStringList());
  QVERIFY(manager.stop());
}

void TestBusyManager::routesOfACrashedRunRemovedAtStart()
{
  ManagerProcess manager;
  FrameClient client;
  QVERIFY(startSetUp(&manager, &client));
  client.send(R"({"action":"connect","hub":"two","id":1,"msg_id":2})");
  QVERIFY(client.takeMessage().contains("\"msg_id\":2"));
  QTRY_VERIFY_WITH_TIMEOUT(
      client.routeFrames.contains(
          R"({"action":"routes","count":2,"id":1,"msg_id":0,"state":"installed"})"),
      30000);
  ::kill(manager.process().processId(), SIGKILL);
  // After SIGKILL the manager could delete neither its routes nor its record.
  QVERIFY(manager.process().waitForFinished());
  // The connection went down while no manager watched.
  QProcess vpncmd;
  vpncmd.setProcessEnvironment(manager.environment());
  vpncmd.start(TestPaths::program("vpncmd"),
               {"/CLIENT", "localhost", "/CMD", "AccountDisconnect", "Corvane_1"});
  QVERIFY(vpncmd.waitForFinished());

  QVERIFY(manager.start());
  // The new run must delete exactly what the killed run added, here both routes.
  QTRY_COMPARE_WITH_TIMEOUT(destinations(manager.routeLog(), "delete"),
                            destinations(manager.routeLog(), "add"), 30000);
  QCOMPARE(destinations(manager.routeLog(), "delete").size(), 2);
  QTRY_COMPARE(recorded(manager), QStringList());
  QVERIFY(manager.stop());
}

void TestBusyManager::tenStatusRequestsShareReadings()
{
  ManagerProcess manager;
  manager.environment().insert("VELMOVPN_VPNCLIENT_DELAY_MS", "100-300");
  FrameClient first;
  QVERIFY(startSetUp(&manager, &first));
  std::vector<std::unique_ptr<FrameClient>> clients;
  for (int i = 0; i < 10; ++i) {
    clients.push_back(std::make_unique<FrameClient>());
    QVERIFY(clients.back()->connectTo(manager.port()));
  }
  // Eleven connections, the first client and ten more, must show in the log before readings are
  // counted.
  QTRY_COMPARE_WITH_TIMEOUT(manager.logCount("INFO :: Client connected"), 11, 30000);
  // Readings already made during setup are left out of the count.
  const int readingsBefore = manager.logCount("== CMD_get_vpn_status ==");

  for (int i = 0; i < 10; ++i)
    clients.at(size_t(i))->send(QString(R"({"action":"status","msg_id":%1})").arg(100 + i));
  // The first client receives its setup reply plus a reply to each of the ten requests the other
  // clients sent.
  QVERIFY(first.waitForMessages(1 + 10, 60000));

  QStringList numbers;
  for (const QString &reply : first.messages.mid(1))
    numbers.append(
        QJsonDocument::fromJson(reply.toUtf8()).object().value("msg_id").toVariant().toString());
  numbers.sort();
  QCOMPARE(numbers,
           (QStringList{"100", "101", "102", "103", "104", "105", "106", "107", "108", "109"}));
  // Ten requests may cost at most two readings, so most of them share one.
  QVERIFY(manager.logCount("== CMD_get_vpn_status ==") - readingsBefore <= 2);
  QVERIFY(manager.stop());
}

// A request's text reaches the log as one line: a line break in it cannot start a line of its
// own, and a huge one is cut with its length noted.
void TestBusyManager::requestLoggedHonestly()
{
  ManagerProcess manager;
  QVERIFY(manager.start());
  FrameClient client;
  QVERIFY(client.connectTo(manager.port()));
  // The first request holds a line break followed by text shaped like a log line.
  client.send("junk\n2026-01-01 00:00:00  == forged ==");
  client.send(QString(100000, 'x'));
  client.send(R"({"msg_id":9})");
  // Only the last, well-formed request is waited on; the log is read after its reply.
  QVERIFY(client.waitForMessages(1));

  const QString log = manager.log();
  QVERIFY(!log.contains("\n2026-01-01 00:00:00  == forged =="));
  // The break is written as \x0a, so the request stays on a single line.
  QVERIFY(log.contains(":: CMD junk\\x0a2026-01-01 00:00:00  == forged ==\n"));
  // The huge request is cut to its first 1024 characters, with its full length noted.
  QVERIFY(log.contains(":: CMD " + QString(1024, 'x') + "... (100000 characters in all)\n"));
  QVERIFY(log.size() < 20000);
  QVERIFY(manager.stop());
}

QTEST_GUILESS_MAIN(TestBusyManager)
#include "tst_busymanager.moc"
