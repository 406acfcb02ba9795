#include "commandrunner.h"
#include "routeserver.h"
#include "routetable.h"
#include "silentserver.h"
#include "testpaths.h"
#include "vpnaccounts.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Collects what this process writes to standard output (the manager's console log) while it
// lives, and hands it back once it has stopped collecting.
class StdoutCapture {
 public:
  explicit StdoutCapture(const QString &path) : file(path)
  {
    std::fflush(stdout);
    saved = ::dup(STDOUT_FILENO);
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
  }
  ~StdoutCapture() { finish(); }

  QString finish()
  {
    if (saved >= 0) {
      std::fflush(stdout);
      ::dup2(saved, STDOUT_FILENO);
      ::close(saved);
      saved = -1;
    }
    QFile captured(file);
    return captured.open(QIODevice::ReadOnly) ? QString::fromUtf8(captured.readAll()) : QString();
  }

 private:
  QString file;
  int saved = -1;
};

}  // namespace

// The manager's side of route lists, in this process: installing a document's routes through
// the recording route command, deleting them, and a download that never gets an answer.
class TestRoutes : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void installRoutes_data();
  void installRoutes();
  void deleteRoutesKeepsTheList();
  void silentServerTimesOut();
  void timeBlockedInVpncmdIsNotSilence();

 private:
  QStringList routeLog() const;
  // Installs routes to `destinations` and forgets the route command's record of it, so that a
  // test starts from a table that already holds routes.
  void preinstall(RouteTable *routes, const QStringList &destinations);

  QTemporaryDir dir;
  CommandRunner runner{QStringLiteral("/nonexistent")};
};

void TestRoutes::initTestCase()
{
  QVERIFY(dir.isValid());
  qputenv("PATH", QFile::encodeName(TestPaths::recordingBinDir()) + ':' + qgetenv("PATH"));
  qputenv("VELMOVPN_ROUTE_LOG", QFile::encodeName(dir.filePath("route.log")));
  qputenv("VELMOVPN_ROUTE_SERVERS", "127.0.0.1:9,127.0.0.1:9");
}

void TestRoutes::init()
{
  QFile::remove(dir.filePath("route.log"));
}

QStringList TestRoutes::routeLog() const
{
  QFile file(dir.filePath("route.log"));
  if (!file.open(QIODevice::ReadOnly))
    return {};
  return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

void TestRoutes::preinstall(RouteTable *routes, const QStringList &destinations)
{
  QStringList entries;
  for (const QString &destination : destinations)
    entries.append(QString(R"({"net":"%1"})").arg(destination));
  StdoutCapture quiet(dir.filePath("preinstall"));
  routes->installRoutes(QString(R"({"gw":"192.0.2.9","routes":[%1]})").arg(entries.join(',')));
  QFile::remove(dir.filePath("route.log"));
  QCOMPARE(routes->installedRoutes(), destinations);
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

void TestRoutes::installRoutes()
{
  QFETCH(QByteArray, document);
  QFETCH(QStringList, added);
  QFETCH(QStringList, refused);
  RouteTable routes(&runner);
  preinstall(&routes, {"172.16.0.0/12"});
  StdoutCapture capture(dir.filePath("stdout"));
  routes.installRoutes(QString::fromUtf8(document));
  const QString log = capture.finish();

  QCOMPARE(routes.installedRoutes(), added);
  const QString gateway =
      added.isEmpty() ? QString()
                      : QString::fromUtf8(document).section("\"gw\":\"", 1).section('"', 0, 0);
  QStringList expected;
  for (const QString &destination : added)
    expected.append(QString("route 'add' '%1' '%2'").arg(destination, gateway));
  QCOMPARE(routeLog(), expected);
  for (const QString &destination : refused)
    QVERIFY2(log.contains(destination), qPrintable(log));
  QCOMPARE(log.count("\n"), log.count("cmd:\n") * 8 + added.size() * 2 + refused.size());
}

void TestRoutes::deleteRoutesKeepsTheList()
{
  RouteTable routes(&runner);
  preinstall(&routes, {"198.51.100.0/24", "10.0.0.0/8"});
  routes.deleteRoutes();
  routes.deleteRoutes();
  QCOMPARE(routes.installedRoutes(), (QStringList{"198.51.100.0/24", "10.0.0.0/8"}));
  QCOMPARE(routeLog(),
           (QStringList{"route 'delete' '198.51.100.0/24'", "route 'delete' '10.0.0.0/8'",
                        "route 'delete' '198.51.100.0/24'", "route 'delete' '10.0.0.0/8'"}));
}

void TestRoutes::silentServerTimesOut()
{
  SilentServer silent;
  QVERIFY(silent.start());
  qputenv("VELMOVPN_ROUTE_SERVERS", ("127.0.0.1:9," + silent.address()).toUtf8());
  RouteTable routes(&runner, 300);
  routes.select(2, "operator-vpn");
  preinstall(&routes, {"10.0.0.0/8"});
  QSignalSpy failed(routes.downloader(), &FileDownloader::downloadFailed);
  StdoutCapture capture(dir.filePath("stdout"));
  routes.downloadRoutes();
  const bool ended = failed.wait(10000);
  const QString log = capture.finish();
  qputenv("VELMOVPN_ROUTE_SERVERS", "127.0.0.1:9,127.0.0.1:9");

  QVERIFY(ended);
  QCOMPARE(silent.acceptedCount(), 1);
  const QString error = failed.first().first().toString();
  QVERIFY(!error.isEmpty());
  QVERIFY2(log.contains("  == downloadRoutes FAILED ==\n") && log.contains("  " + error + "\n"),
           qPrintable(log));
  QVERIFY(log.indexOf("FAILED") < log.indexOf(error));
  QCOMPARE(routes.installedRoutes(), QStringList{"10.0.0.0/8"});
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
  const QList<QPair<QByteArray, QByteArray>> environment{
      {"VELMOVPN_ROUTE_SERVERS", (server.address() + ",127.0.0.1:9").toUtf8()},
      {"VELMOVPN_VPNCLIENT_DIR", QFile::encodeName(state.path())},
      {"VELMOVPN_VPNCLIENT_FAULT", "slow"},
      {"VELMOVPN_VPNCLIENT_FAULT_COMMANDS", "AccountList"},
      {"VELMOVPN_VPNCLIENT_SLOW_MS", "3000"}};
  for (const auto &variable : environment)
    qputenv(variable.first.constData(), variable.second);
  CommandRunner tool(TestPaths::binDir());
  // A third of the time the slowed vpncmd blocks the manager.
  RouteTable routes(&tool, 1000);
  VpnAccounts accounts(&tool, &routes);
  routes.select(1, "operator-vpn");
  QSignalSpy completed(routes.downloader(), &FileDownloader::downloadCompleted);
  QSignalSpy failed(routes.downloader(), &FileDownloader::downloadFailed);
  StdoutCapture capture(dir.filePath("stdout"));
  accounts.connectVpn(1);
  accounts.CMD_AccountList();
  const bool ended = QTest::qWaitFor([&] { return completed.count() + failed.count() > 0; }, 30000);
  const QString log = capture.finish();
  for (const auto &variable : environment)
    qunsetenv(variable.first.constData());
  qputenv("VELMOVPN_ROUTE_SERVERS", "127.0.0.1:9,127.0.0.1:9");

  QVERIFY(ended);
  QVERIFY2(failed.isEmpty(), qPrintable(failed.value(0).value(0).toString()));
  QCOMPARE(completed.count(), 1);
  QCOMPARE(routes.installedRoutes(), QStringList{"10.6.0.0/16"});
  QCOMPARE(routeLog(), QStringList{"route 'add' '10.6.0.0/16' '192.0.2.1'"});
  QVERIFY(log.contains("/CMD AccountList\n"));
}

QTEST_GUILESS_MAIN(TestRoutes)
#include "tst_routes.moc"
