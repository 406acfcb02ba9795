/*
 * Exercises RouteTable inside this process over a CommandRunner. The test PATH finds the recording
 * route and dhclient first, and they append one line per call to route.log in the temporary
 * directory. data/installed-routes.json there is the table's on-disk record of installed routes,
 * and recorded reads it back per connection. init deletes both files before each test, and cleanup
 * restores the environment that some tests change. Work runs asynchronously on the table's queue,
 * so checks follow waitIdle or QTRY.
 */
#include "commandrunner.h"
#include "httpstub.h"
#include "routeserver.h"
#include "routetable.h"
#include "silentserver.h"
#include "stdoutcapture.h"
#include "testpaths.h"
#include "vpnaccounts.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// The manager's side of route lists, in this process: what a connection's list installs through
// the recording route command, what its disconnect deletes, what is kept on disk, and what a
// download that fails, comes late or never ends leaves behind.
class TestRoutes : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();
  void installRoutes_data();
  void installRoutes();
  void duplicatesCollapsed();
  void disconnectDeletesOnceAndForgets();
  void disconnectWhileAddingAddsNoMore();
  void lateDownloadDropped_data();
  void lateDownloadDropped();
  void recordTakenOver_data();
  void recordTakenOver();
  void endOfTableAddsNoMore();
  void failureVisibleAndRetried();
  void downloadRefused_data();
  void downloadRefused();
  void silentServerTimesOut();
  void timeBlockedInVpncmdIsNotSilence();

 private:
  // Each test builds its own table over the shared runner and record path. Tests pass a short
  // first retry, or a long one to avoid retrying, and a short timeout for the silent server.
  std::unique_ptr<RouteTable> table(int firstRetryMs = RouteTable::FirstRetryMs,
                                    int timeoutMs = FileDownloader::DefaultTimeoutMs);
  QStringList routeLog() const;
  QStringList recorded(int connectionId) const;
  // A route document with `count` routes 10.x.y.0/24 through 192.0.2.9.
  static QString document(int count);
  // Installs routes to `destinations` for `connectionId` and forgets the route command's record
  // of it, so that a test starts from a table that already holds routes.
  void preinstall(RouteTable *routes, int connectionId, const QStringList &destinations);
  static bool waitIdle(RouteTable *routes);

  QTemporaryDir dir;
  CommandRunner runner{QStringLiteral("/nonexistent")};
};

void TestRoutes::initTestCase()
{
  QVERIFY(dir.isValid());
  // Prepends the recording commands' directory, so commands found through PATH are the recording
  // ones.
  qputenv("PATH", QFile::encodeName(TestPaths::recordingBinDir()) + ':' + qgetenv("PATH"));
  // Tells the recording commands where to log, so routeLog reads what they ran.
  qputenv("VELMOVPN_ROUTE_LOG", QFile::encodeName(dir.filePath("route.log")));
  // Gives a default server list for tests that set none. cleanup puts it back after tests that
  // replace it.
  qputenv("VELMOVPN_ROUTE_SERVERS", "127.0.0.1:9,127.0.0.1:9");
}

void TestRoutes::init()
{
  QFile::remove(dir.filePath("route.log"));
  QFile::remove(dir.filePath("data/installed-routes.json"));
}

void TestRoutes::cleanup()
{
  // The delay variable is set only by the tests that need slow commands. Clearing it keeps later
  // tests fast.
  qunsetenv("VELMOVPN_ROUTE_DELAY_MS");
  qputenv("VELMOVPN_ROUTE_SERVERS", "127.0.0.1:9,127.0.0.1:9");
}

std::unique_ptr<RouteTable> TestRoutes::table(int firstRetryMs, int timeoutMs)
{
  return std::make_unique<RouteTable>(&runner, dir.filePath("data/installed-routes.json"),
                                      timeoutMs, firstRetryMs);
}

QStringList TestRoutes::routeLog() const
{
  QFile file(dir.filePath("route.log"));
  if (!file.open(QIODevice::ReadOnly))
    return {};
  // SkipEmptyParts drops the empty piece after the final newline, so a log of n calls gives n
  // lines.
  return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

// The record is a JSON object keyed by the connection id as a string, each key holding an array of
// destinations. A missing file or key gives an empty list.
QStringList TestRoutes::recorded(int connectionId) const
{
  QFile file(dir.filePath("data/installed-routes.json"));
  if (!file.open(QIODevice::ReadOnly))
    return {};
  QStringList routes;
  const QJsonArray list = QJsonDocument::fromJson(file.readAll())
                              .object()
                              .value(QString::number(connectionId))
                              .toArray();
  for (const QJsonValue &value : list)
    routes.append(value.toString());
  return routes;
}

QString TestRoutes::document(int count)
{
  QStringList entries;
  for (int i = 0; i < count; ++i)
    entries.append(QString(R"({"net":"10.%1.%2.0/24"})").arg(i / 256).arg(i % 256));
  return QString(R"({"gw":"192.0.2.9","routes":[%1]})").arg(entries.join(','));
}

bool TestRoutes::waitIdle(RouteTable *routes)
{
  // The table is idle when neither connection has pending work. The wait gives up after 60 s.
  return QTest::qWaitFor(
      [routes] { return routes->queue()->pending(1) + routes->queue()->pending(2) == 0; }, 60000);
}

void TestRoutes::preinstall(RouteTable *routes, int connectionId, const QStringList &destinations)
{
  QStringList entries;
  for (const QString &destination : destinations)
    entries.append(QString(R"({"net":"%1"})").arg(destination));
  StdoutCapture quiet;
  routes->installRoutes(connectionId,
                        QString(R"({"gw":"192.0.2.9","routes":[%1]})").arg(entries.join(',')));
  QVERIFY(waitIdle(routes));
  // Removing the log makes each test see only the commands it triggers itself. The record on disk
  // is kept.
  QFile::remove(dir.filePath("route.log"));
  QCOMPARE(routes->installedRoutes(connectionId), destinations);
}

void TestRoutes::installRoutes_data()
{
  QTest::addColumn<QByteArray>("document");
  QTest::addColumn<QStringList>("added");
  QTest::addColumn<QStringList>("refused");

  QTest::newRow("two routes")
      << QByteArray(
             R"({"gw":"192.0.2.1","routes":[{"net":"198.51.100.0/24"},{"net":"203.0.113.0/25"}]})")
      << QStringList{"198.51.100.0/24", "203.0.113.0/25"} << QStringList();
  QTest::newRow("no slash and two slashes skipped silently")
      << QByteArray(
             R"({"gw":"192.0.2.1","routes":[{"net":"198.51.100.0"},{"net":"10.0.0.0/8/9"},"x",{"net":"10.1.0.0/16"}]})")
      << QStringList{"10.1.0.0/16"} << QStringList();
  QTest::newRow("not JSON") << QByteArray("<html>oops</html>") << QStringList() << QStringList();
  QTest::newRow("routes missing") << QByteArray(R"({"gw":"192.0.2.1"})") << QStringList()
                                  << QStringList();
  QTest::newRow("top-level array")
      << QByteArray(R"([{"net":"10.0.0.0/8"}])") << QStringList() << QStringList();
  QTest::newRow("hostile entries")
      << QByteArray(
             R"({"gw":"192.0.2.1","routes":[{"net":"-net 10.0.0.0/8"},{"net":"10.0.0.0/33"},)"
             R"({"net":"300.1.1.1/8"},{"net":"10.2.0.0/ 16"},{"net":"10.3.0.0/16"}]})")
      << QStringList{"10.3.0.0/16"}
      << QStringList{"-net 10.0.0.0/8", "10.0.0.0/33", "300.1.1.1/8", "10.2.0.0/ 16"};
  QTest::newRow("hostile gateway")
      << QByteArray(R"({"gw":"192.0.2.1 dev eth0","routes":[{"net":"10.0.0.0/8"}]})")
      << QStringList() << QStringList{"10.0.0.0/8"};
  QTest::newRow("empty gateway") << QByteArray(R"({"routes":[{"net":"10.0.0.0/8"}]})")
                                 << QStringList() << QStringList{"10.0.0.0/8"};
  QTest::newRow("Cyrillic key ignored, UTF-8 parsed")
      << QByteArray(
             R"({"шлюз":"x","gw":"192.0.2.7","routes":[{"net":"10.4.0.0/16","имя":"сеть"}]})")
      << QStringList{"10.4.0.0/16"} << QStringList();
}

// A list that installs nothing is a failure and leaves the routes in place; one that does
// replaces them: what it no longer holds is deleted.
void TestRoutes::installRoutes()
{
  QFETCH(QByteArray, document);
  QFETCH(QStringList, added);
  QFETCH(QStringList, refused);
  const auto routes = table();
  preinstall(routes.get(), 1, {"172.16.0.0/12"});
  QSignalSpy frames(routes.get(), &RouteTable::routesChanged);
  StdoutCapture capture;
  routes->installRoutes(1, QString::fromUtf8(document));
  QVERIFY(waitIdle(routes.get()));
  const QString log = capture.text();

  // The gateway is cut from the raw body text. A body with no "gw" gives an empty gateway, which
  // only matters when nothing is added.
  const QString gateway = QString::fromUtf8(document).section("\"gw\":\"", 1).section('"', 0, 0);
  QStringList expected;
  for (const QString &destination : added)
    expected.append(QString("route 'add' '%1' '%2'").arg(destination, gateway));
  // The preinstalled route is deleted only when the new list installs something. A failed list
  // leaves it in place.
  if (!added.isEmpty())
    expected.append("route 'delete' '172.16.0.0/12'");
  QStringList logged = routeLog();
  logged.sort();
  expected.sort();
  QCOMPARE(logged, expected);
  // The in-memory list and the disk record must agree in both cases.
  QCOMPARE(routes->installedRoutes(1), added.isEmpty() ? QStringList{"172.16.0.0/12"} : added);
  QCOMPARE(recorded(1), routes->installedRoutes(1));
  QCOMPARE(routes->state(1), QString(added.isEmpty() ? "failed" : "installed"));
  QVERIFY(!frames.isEmpty());
  for (const QString &destination : refused)
    QVERIFY2(log.contains(destination), qPrintable(log));
}

void TestRoutes::duplicatesCollapsed()
{
  QStringList entries;
  for (int i = 0; i < 1000; ++i)
    entries.append(i % 2 ? R"({"net":"10.0.0.0/8"})" : R"({"net":"10.1.0.0/16"})");
  const auto routes = table();
  StdoutCapture quiet;
  routes->installRoutes(2, QString(R"({"gw":"192.0.2.1","routes":[%1]})").arg(entries.join(',')));
  QVERIFY(waitIdle(routes.get()));
  // Each destination appears once, in order of first appearance, and each is added with one route
  // call.
  QCOMPARE(routes->installedRoutes(2), (QStringList{"10.1.0.0/16", "10.0.0.0/8"}));
  QCOMPARE(routeLog().size(), 2);
}

void TestRoutes::disconnectDeletesOnceAndForgets()
{
  const auto routes = table();
  preinstall(routes.get(), 1, {"198.51.100.0/24", "10.0.0.0/8"});
  preinstall(routes.get(), 2, {"10.9.0.0/16"});
  QSignalSpy frames(routes.get(), &RouteTable::routesChanged);
  StdoutCapture quiet;
  routes->deleteRoutes(1);
  // The second delete finds nothing recorded, so the log holds each delete only once.
  routes->deleteRoutes(1);
  QVERIFY(waitIdle(routes.get()));

  QStringList logged = routeLog();
  logged.sort();
  QCOMPARE(logged,
           (QStringList{"route 'delete' '10.0.0.0/8'", "route 'delete' '198.51.100.0/24'"}));
  QCOMPARE(routes->installedRoutes(1), QStringList());
  QCOMPARE(routes->installedRoutes(2), QStringList{"10.9.0.0/16"});
  QCOMPARE(recorded(1), QStringList());
  QCOMPARE(recorded(2), QStringList{"10.9.0.0/16"});
  // Only one routes frame is emitted, for the first delete; the second delete sends none.
  QCOMPARE(frames.size(), 1);
  QCOMPARE(frames.first().first().toString(),
           QString(R"({"action":"routes","count":0,"id":1,"msg_id":0,"state":"removed"})"));
}

// Routes still queued when the connection goes are never added; those already added are
// deleted, each after its own add.
void TestRoutes::disconnectWhileAddingAddsNoMore()
{
  // Each route call is delayed by 20 to 50 ms, so the 400 adds are still running when the
  // disconnect comes.
  qputenv("VELMOVPN_ROUTE_DELAY_MS", "20-50");
  const auto routes = table();
  StdoutCapture quiet;
  routes->installRoutes(1, document(400));
  // Waits until at least ten adds have run before disconnecting.
  QTRY_VERIFY(routeLog().size() >= 10);
  routes->deleteRoutes(1);
  QVERIFY(waitIdle(routes.get()));

  QStringList added;
  QStringList deleted;
  for (const QString &line : routeLog()) {
    const QString destination = line.section('\'', 3, 3);
    if (line.startsWith("route 'add'")) {
      // No destination may be added after it has been deleted.
      QVERIFY2(!deleted.contains(destination), qPrintable(line));
      added.append(destination);
    } else {
      deleted.append(destination);
    }
  }
  QVERIFY(added.size() < 400);
  added.sort();
  deleted.sort();
  // Exactly the added destinations are deleted, and fewer than all 400 were added.
  QCOMPARE(deleted, added);
  QCOMPARE(routes->installedRoutes(1), QStringList());
  // With no routes left for any connection, the record file is removed.
  QVERIFY(!QFile::exists(dir.filePath("data/installed-routes.json")));
}

void TestRoutes::lateDownloadDropped_data()
{
  QTest::addColumn<bool>("connectOther");
  QTest::newRow("disconnect while the list is on its way") << false;
  QTest::newRow("the other connection connects meanwhile") << true;
}

void TestRoutes::lateDownloadDropped()
{
  QFETCH(bool, connectOther);
  HttpStub slow(HttpStub::okResponse(R"({"gw":"192.0.2.1","routes":[{"net":"10.1.0.0/16"}]})"));
  slow.hold();
  QVERIFY(slow.start());
  HttpStub other(HttpStub::okResponse(R"({"gw":"192.0.2.2","routes":[{"net":"10.2.0.0/16"}]})"));
  QVERIFY(other.start());
  qputenv("VELMOVPN_ROUTE_SERVERS", (slow.address() + "," + other.address()).toUtf8());
  const auto routes = table();
  StdoutCapture capture;
  // Connection 1 fetches from the held stub, so its answer is still out when the delete comes.
  routes->downloadRoutes(1, "operator-vpn");
  QTRY_COMPARE(slow.requests(), 1);
  routes->deleteRoutes(1);
  if (connectOther) {
    routes->downloadRoutes(2, "operator-vpn");
    QTRY_COMPARE(routes->state(2), QString("installed"));
  }
  // The download was aborted, so the held answer has nowhere to go.
  slow.release();
  QVERIFY(waitIdle(routes.get()));

  QCOMPARE(routeLog(),
           connectOther ? QStringList{"route 'add' '10.2.0.0/16' '192.0.2.2'"} : QStringList());
  QCOMPARE(routes->installedRoutes(1), QStringList());
  // The OK marker may appear only from connection 2's download.
  QVERIFY(!capture.text().contains("downloadRoutes OK") || connectOther);
}

void TestRoutes::recordTakenOver_data()
{
  QTest::addColumn<bool>("removeNow");
  QTest::newRow("a connection is up: its disconnect deletes them") << false;
  QTest::newRow("neither is up: deleted at start") << true;
}

// A manager started again after routes were added knows them from its record.
void TestRoutes::recordTakenOver()
{
  QFETCH(bool, removeNow);
  {
    const auto earlier = table();
    preinstall(earlier.get(), 2, {"10.7.0.0/16", "10.8.0.0/16"});
  }
  QCOMPARE(recorded(2), (QStringList{"10.7.0.0/16", "10.8.0.0/16"}));
  // The record is readable and writable by its owner only.
  QCOMPARE(QFile::permissions(dir.filePath("data/installed-routes.json")),
           QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
  // Group and others cannot read the record's directory.
  QCOMPARE(QFile::permissions(dir.filePath("data")) & (QFile::ReadOther | QFile::ReadGroup),
           QFile::Permissions());

  {
    // A run that never takes the record over (the delete run) leaves it alone.
    const auto untouched = table();
  }
  QCOMPARE(recorded(2), (QStringList{"10.7.0.0/16", "10.8.0.0/16"}));

  const auto later = table();
  StdoutCapture quiet;
  // With true, the recorded routes are deleted at once. With false, they are adopted as connection
  // 2's routes and deleted at its disconnect.
  later->takeOverRecorded(removeNow);
  if (!removeNow) {
    QCOMPARE(later->installedRoutes(2), (QStringList{"10.7.0.0/16", "10.8.0.0/16"}));
    QCOMPARE(routeLog(), QStringList());
    later->deleteRoutes(2);
  }
  QVERIFY(waitIdle(later.get()));
  QStringList logged = routeLog();
  logged.sort();
  QCOMPARE(logged, (QStringList{"route 'delete' '10.7.0.0/16'", "route 'delete' '10.8.0.0/16'"}));
  QCOMPARE(recorded(2), QStringList());
}

// The end of the manager (a stop) adds nothing that had not started, and the record holds
// exactly what was added.
void TestRoutes::endOfTableAddsNoMore()
{
  qputenv("VELMOVPN_ROUTE_DELAY_MS", "20-50");
  {
    const auto routes = table();
    StdoutCapture quiet;
    routes->installRoutes(1, document(400));
    QTRY_VERIFY(routeLog().size() >= 10);
  }
  QStringList added;
  for (const QString &line : routeLog())
    added.append(line.section('\'', 3, 3));
  QVERIFY(added.size() < 400);
  QStringList kept = recorded(1);
  added.sort();
  kept.sort();
  // The record lists exactly the destinations whose add had run.
  QCOMPARE(kept, added);
}

void TestRoutes::failureVisibleAndRetried()
{
  RouteServer server;
  QVERIFY2(server.start(), qPrintable(server.errorString()));
  // Connection 2 uses a server with no document yet, so its first tries fail with HTTP 404.
  qputenv("VELMOVPN_ROUTE_SERVERS", ("127.0.0.1:9," + server.address()).toUtf8());
  // A first retry of 50 ms keeps the retries fast. The log shows the wait doubling from 50 to 100
  // ms.
  const auto routes = table(50);
  QSignalSpy frames(routes.get(), &RouteTable::routesChanged);
  StdoutCapture capture;
  routes->downloadRoutes(2, "office");
  // Waits for the installing frame, a failed frame and at least one more before serving the
  // document.
  QTRY_VERIFY(frames.size() >= 3);
  server.setDocument("office", R"({"gw":"192.0.2.1","routes":[{"net":"10.5.0.0/16"}]})");
  QTRY_COMPARE_WITH_TIMEOUT(routes->state(2), QString("installed"), 30000);
  const QString log = capture.text();

  QCOMPARE(frames.first().first().toString(),
           QString(R"({"action":"routes","count":0,"id":2,"msg_id":0,"state":"installing"})"));
  const QJsonObject failed =
      QJsonDocument::fromJson(frames.at(1).first().toString().toUtf8()).object();
  // The failed frame carries the reason, which includes the HTTP status.
  QCOMPARE(failed.value("state").toString(), QString("failed"));
  QVERIFY2(failed.value("reason").toString().contains("HTTP 404"),
           qPrintable(failed.value("reason").toString()));
  QCOMPARE(frames.last().first().toString(),
           QString(R"({"action":"routes","count":1,"id":2,"msg_id":0,"state":"installed"})"));
  QVERIFY2(log.contains("route list http://" + server.address() +
                        "/config/office of connection 2: HTTP 404"),
           qPrintable(log));
  QVERIFY(log.contains("tried again in 50 ms") && log.contains("tried again in 100 ms"));
  QCOMPARE(routeLog(), QStringList{"route 'add' '10.5.0.0/16' '192.0.2.1'"});
}

void TestRoutes::downloadRefused_data()
{
  QTest::addColumn<QByteArray>("response");
  QTest::addColumn<QString>("hub");
  QTest::addColumn<QString>("reason");

  // The body is one byte over 1 MiB.
  const QByteArray big(1024 * 1024 + 1, ' ');
  QTest::newRow("body over 1 MiB") << HttpStub::okResponse(big) << "operator-vpn"
                                   << "over the limit of 1048576 bytes";
  QTest::newRow("more than 10 000 entries")
      << HttpStub::okResponse(document(10001).toUtf8()) << "operator-vpn"
      << "10001 entries, over the limit of 10000";
  QTest::newRow("redirect not followed")
      << QByteArray(
             "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:9/x\r\n"
             "Content-Length: 0\r\n\r\n")
      << "operator-vpn"
      << "HTTP 302: redirect to http://127.0.0.1:9/x not followed";
  QTest::newRow("HTML page") << HttpStub::okResponse("<html></html>") << "operator-vpn"
                             << "not a JSON route list";
  QTest::newRow("no valid entry") << HttpStub::okResponse(
                                         R"({"gw":"192.0.2.1","routes":[{"net":"x/1"}]})")
                                  << "operator-vpn"
                                  << "no valid entry";
  // ".." would be a path step in the URL, so such a hub is refused.
  QTest::newRow("hub that is a step in the path")
      << HttpStub::okResponse(document(1).toUtf8()) << ".."
      << "the hub names no route list";
}

void TestRoutes::downloadRefused()
{
  QFETCH(QByteArray, response);
  QFETCH(QString, hub);
  QFETCH(QString, reason);
  HttpStub server(response);
  QVERIFY(server.start());
  qputenv("VELMOVPN_ROUTE_SERVERS", (server.address() + ",127.0.0.1:9").toUtf8());
  // A first retry of 60 s keeps a second try from starting before the checks run.
  const auto routes = table(60000);
  StdoutCapture capture;
  routes->downloadRoutes(1, hub);
  QTRY_COMPARE(routes->state(1), QString("failed"));
  const QString log = capture.text();
  QVERIFY2(log.contains(reason), qPrintable(log.right(1000).replace('\n', '|')));
  QCOMPARE(routeLog(), QStringList());
  // An oversized body must never be reported as downloaded.
  QVERIFY(!log.contains("downloadRoutes OK") || !reason.contains("bytes"));
}

void TestRoutes::silentServerTimesOut()
{
  SilentServer silent;
  QVERIFY(silent.start());
  qputenv("VELMOVPN_ROUTE_SERVERS", ("127.0.0.1:9," + silent.address()).toUtf8());
  // The timeout is 300 ms, so a server that never answers fails quickly. The long retry keeps it
  // to one try.
  const auto routes = table(60000, 300);
  preinstall(routes.get(), 2, {"10.0.0.0/8"});
  QSignalSpy failed(routes->downloader(2), &FileDownloader::downloadFailed);
  StdoutCapture capture;
  routes->downloadRoutes(2, "operator-vpn");
  const bool ended = failed.wait(10000);
  const QString log = capture.text();

  QVERIFY(ended);
  // The silent server accepted exactly one connection: one try, no retry.
  QCOMPARE(silent.acceptedCount(), 1);
  const QString error = failed.first().first().toString();
  QVERIFY(!error.isEmpty());
  QVERIFY2(log.contains("  == downloadRoutes FAILED ==\n") && log.contains("  " + error + "\n"),
           qPrintable(log));
  // The FAILED marker comes first, followed by the error text on its own indented line.
  QVERIFY(log.indexOf("FAILED") < log.indexOf(error));
  // A timed-out download leaves the routes installed earlier in place.
  QCOMPARE(routes->installedRoutes(2), QStringList{"10.0.0.0/8"});
  QCOMPARE(routeLog(), QStringList());
}

// The connect request downloads the route list and then runs vpncmd, which blocks the manager;
// the server answers meanwhile, and that answer is what the download gets, however long the
// block was.
void TestRoutes::timeBlockedInVpncmdIsNotSilence()
{
  RouteServer server;
  QVERIFY2(server.start(), qPrintable(server.errorString()));
  server.setDocument("operator-vpn", R"({"gw":"192.0.2.1","routes":[{"net":"10.6.0.0/16"}]})");
  QTemporaryDir state;
  QVERIFY(state.isValid());
  // The simulated VPN client keeps its state in a temporary directory and is slowed by 3000 ms,
  // only for AccountList.
  const QList<QPair<QByteArray, QByteArray>> environment{
      {"VELMOVPN_ROUTE_SERVERS", (server.address() + ",127.0.0.1:9").toUtf8()},
      {"VELMOVPN_VPNCLIENT_DIR", QFile::encodeName(state.path())},
      {"VELMOVPN_VPNCLIENT_FAULT", "slow"},
      {"VELMOVPN_VPNCLIENT_FAULT_COMMANDS", "AccountList"},
      {"VELMOVPN_VPNCLIENT_SLOW_MS", "3000"}};
  for (const auto &variable : environment)
    qputenv(variable.first.constData(), variable.second);
  // This runner uses the simulated vpncmd from the test binary directory instead of the
  // nonexistent directory.
  CommandRunner tool(TestPaths::binDir());
  // A third of the time the slowed vpncmd blocks the manager.
  RouteTable routes(&tool, dir.filePath("data/installed-routes.json"), 1000);
  VpnAccounts accounts(&tool, &routes);
  QSignalSpy completed(routes.downloader(1), &FileDownloader::downloadCompleted);
  QSignalSpy failed(routes.downloader(1), &FileDownloader::downloadFailed);
  StdoutCapture capture;
  accounts.connectVpn(1, "operator-vpn");
  // The slowed AccountList runs while the download is open.
  accounts.CMD_AccountList();
  const bool ended = QTest::qWaitFor([&] { return completed.count() + failed.count() > 0; }, 30000);
  QVERIFY(waitIdle(&routes));
  const QString log = capture.text();
  // The variables are cleared before the checks, so a failing check does not leave them set for
  // later tests.
  for (const auto &variable : environment)
    qunsetenv(variable.first.constData());

  QVERIFY(ended);
  // Any failure message is printed to explain the check that failed.
  QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));
  QCOMPARE(completed.count(), 1);
  QCOMPARE(routes.installedRoutes(1), QStringList{"10.6.0.0/16"});
  QCOMPARE(routeLog(), QStringList{"route 'add' '10.6.0.0/16' '192.0.2.1'"});
  QVERIFY(log.contains("/CMD AccountList\n"));
}

QTEST_GUILESS_MAIN(TestRoutes)
#include "tst_routes.moc"
