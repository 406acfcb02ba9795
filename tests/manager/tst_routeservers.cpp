/*
 * Tests how RouteServers picks a route server address and builds a config URL, with and without
 * the VELMOVPN_ROUTE_SERVERS environment variable. Without it, two compiled-in addresses on port
 * 82 serve connections 1 and 2. With it, a comma-separated list of host[:port] entries replaces
 * them entry by entry, and a rejected entry becomes the dead address. Each test function that
 * needs the variable puts its own value, and cleanup removes it again.
 */
#include "routeservers.h"

#include <QtTest>

class TestRouteServers : public QObject {
  Q_OBJECT
 private slots:
  void cleanup();
  void compiledInWhenUnset();
  void override_data();
  void override();
  void url_data();
  void url();
  void hubIsOneSegment_data();
  void hubIsOneSegment();
};

void TestRouteServers::cleanup()
{
  // QtTest calls cleanup after every test function, so a value put by override, url or
  // hubIsOneSegment never reaches the next function.
  qunsetenv("VELMOVPN_ROUTE_SERVERS");
}

void TestRouteServers::compiledInWhenUnset()
{
  // cleanup only runs after a test, so the variable could already be set in the environment before
  // this first function runs.
  qunsetenv("VELMOVPN_ROUTE_SERVERS");
  const QString first = RouteServers::address(1);
  const QString second = RouteServers::address(2);
  QVERIFY(first.endsWith(":82"));
  QVERIFY(second.endsWith(":82"));
  QVERIFY(first != second);
  // Ids 0 and 3, outside 1 and 2, both fall to the first address rather than failing.
  QCOMPARE(RouteServers::address(0), first);
  QCOMPARE(RouteServers::address(3), first);
}

// Once the variable is set nothing may fall back to the compiled-in addresses: an entry that is
// absent, empty or unusable reads as a dead loopback address.
void TestRouteServers::override_data()
{
  // clang-format off
  QTest::addColumn<QByteArray>("value");
  QTest::addColumn<QString>("first");
  QTest::addColumn<QString>("second");

  // Every row whose entry is absent, empty or rejected expects this one address.
  const QString dead = QStringLiteral("127.0.0.1:9");
  QTest::newRow("both with ports") << QByteArray("127.0.0.1:8081,127.0.0.2:8082")
                                   << "127.0.0.1:8081" << "127.0.0.2:8082";
  // The default port 82 is the same one the compiled-in addresses carry.
  QTest::newRow("port missing means 82") << QByteArray("127.0.0.1,localhost")
                                         << "127.0.0.1:82" << "localhost:82";
  QTest::newRow("blanks around entries") << QByteArray(" 127.0.0.1:81 , 127.0.0.2:82 ")
                                         << "127.0.0.1:81" << "127.0.0.2:82";
  // Brackets stay in the returned text, both with an explicit port and with the default one.
  QTest::newRow("bracketed IPv6") << QByteArray("[::1]:8081,[::1]") << "[::1]:8081" << "[::1]:82";
  QTest::newRow("second absent") << QByteArray("127.0.0.1:8081") << "127.0.0.1:8081" << dead;
  // Entries keep their position: an empty first entry is dead and the second entry is not moved up
  // into its place.
  QTest::newRow("first empty") << QByteArray(",127.0.0.2:8082") << dead << "127.0.0.2:8082";
  QTest::newRow("empty") << QByteArray("") << dead << dead;
  // Port 0 is rejected like a non-numeric port, so an accepted port lies in 1..65535, as the next
  // row's 65536 and -1 also show.
  QTest::newRow("port not a number") << QByteArray("127.0.0.1:http,127.0.0.1:0") << dead << dead;
  QTest::newRow("port out of range") << QByteArray("127.0.0.1:65536,127.0.0.1:-1") << dead << dead;
  QTest::newRow("no host") << QByteArray(":8081,[]:8082") << dead << dead;
  QTest::newRow("unbracketed IPv6") << QByteArray("::1,[::1") << dead << dead;
  // clang-format on
}

void TestRouteServers::override()
{
  QFETCH(QByteArray, value);
  QFETCH(QString, first);
  QFETCH(QString, second);
  qputenv("VELMOVPN_ROUTE_SERVERS", value);
  QCOMPARE(RouteServers::address(1), first);
  QCOMPARE(RouteServers::address(2), second);
  // Id 7 gives the first entry, as unknown ids do without the variable.
  QCOMPARE(RouteServers::address(7), first);
}

void TestRouteServers::url_data()
{
  // clang-format off
  QTest::addColumn<int>("connectionId");
  QTest::addColumn<QString>("configName");
  QTest::addColumn<QString>("host");
  QTest::addColumn<int>("port");
  QTest::addColumn<QString>("path");

  QTest::newRow("connection 1") << 1 << "operator-vpn" << "127.0.0.1" << 8081
                                << "/config/operator-vpn";
  QTest::newRow("connection 2") << 2 << "operator-xweb" << "127.0.0.2" << 82
                                << "/config/operator-xweb";
  QTest::newRow("Cyrillic name") << 1 << QStringLiteral("офис") << "127.0.0.1" << 8081
                                 << QStringLiteral("/config/офис");
  QTest::newRow("blank in name") << 1 << "a b" << "127.0.0.1" << 8081 << "/config/a b";
  QTest::newRow("placeholder in name") << 2 << "%1%2" << "127.0.0.2" << 82 << "/config/%1%2";
  // path() returns the decoded path, so the '/' in the name shows here as it is; hubIsOneSegment
  // checks the encoded form, where it stays %2F inside one segment.
  QTest::newRow("name cannot change the host") << 1 << "@evil.example:80/x" << "127.0.0.1" << 8081
                                               << "/config/@evil.example:80/x";
  // clang-format on
}

void TestRouteServers::url()
{
  QFETCH(int, connectionId);
  QFETCH(QString, configName);
  QFETCH(QString, host);
  QFETCH(int, port);
  QFETCH(QString, path);
  // The second entry has no port, so the connection 2 rows expect 82.
  qputenv("VELMOVPN_ROUTE_SERVERS", "127.0.0.1:8081,127.0.0.2");
  const QUrl url = RouteServers::url(connectionId, configName);
  QVERIFY(url.isValid());
  QCOMPARE(url.scheme(), QStringLiteral("http"));
  QCOMPARE(url.host(), host);
  QCOMPARE(url.port(), port);
  QCOMPARE(url.path(), path);
}

void TestRouteServers::hubIsOneSegment_data()
{
  QTest::addColumn<QString>("hub");
  QTest::addColumn<QString>("path");
  QTest::newRow("step up and a query") << "../admin?x=1"
                                       << "/config/..%2Fadmin%3Fx%3D1";
  QTest::newRow("slash") << "a/b"
                         << "/config/a%2Fb";
  QTest::newRow("fragment") << "a#b"
                            << "/config/a%23b";
  // The '%' itself is encoded as %25, so a hub that is already percent-encoded is not read back as
  // dots.
  QTest::newRow("percent") << "%2e%2e"
                           << "/config/%252e%252e";
  QTest::newRow("Cyrillic") << QStringLiteral("офис") << "/config/%D0%BE%D1%84%D0%B8%D1%81";
  // A hub of only dots would name /config/ itself or its parent, so url() returns an invalid URL,
  // marked here by an empty expected path.
  QTest::newRow("dot") << "." << QString();
  QTest::newRow("two dots") << ".." << QString();
}

// The hub comes from any local client; with the route server's credentials attached, it must
// name a document under /config/ and nothing else.
void TestRouteServers::hubIsOneSegment()
{
  QFETCH(QString, hub);
  QFETCH(QString, path);
  qputenv("VELMOVPN_ROUTE_SERVERS", "127.0.0.1:8081,127.0.0.2");
  const QUrl url = RouteServers::url(1, hub);
  if (path.isEmpty()) {
    QVERIFY(!url.isValid());
    return;
  }
  // Comparing the whole fully encoded string checks scheme, host, port and path at once.
  QCOMPARE(url.toString(QUrl::FullyEncoded), "http://127.0.0.1:8081" + path);
  QVERIFY(!url.hasQuery());
  QVERIFY(!url.hasFragment());
}

QTEST_GUILESS_MAIN(TestRouteServers)
#include "tst_routeservers.moc"
