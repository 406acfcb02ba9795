/*
 * Exercises the route-list downloader against a local route server that is started once for the
 * whole case, with a fresh downloader holding the server's credentials before each test. Each test
 * hands a URL to get() and watches downloadCompleted and downloadFailed through signal spies,
 * checking the first signal argument for the content or the error text. The server's access log,
 * read afterwards, shows which requests carried credentials and what status each one got. Other
 * servers in the tests hold their reply, stay silent or trickle bytes, reaching the hold, timeout
 * and deadline paths, and a stub reply drives the authentication slot directly.
 */
#include "filedownloader.h"
#include "httpstub.h"
#include "routeserver.h"
#include "silentserver.h"
#include "testpaths.h"

#include <QAuthenticator>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QtTest>

namespace {

// Stands for a download in flight where only its identity matters.
class StubReply : public QNetworkReply {
 public:
  // The stub never yields data, since abort does nothing and readData reports an end of data; the
  // tests only pass it to onAuthenticationRequired and authSent, where one object stands apart
  // from another.
  void abort() override {}

 protected:
  qint64 readData(char *, qint64) override { return -1; }
};

}  // namespace

class TestFileDownloader : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase();
  void init();
  void bodyBecomesContent_data();
  void bodyBecomesContent();
  void credentialsOfferedOncePerDownload();
  void secondChallengeGetsNothing();
  void failures_data();
  void failures();
  void nothingListening();
  void serverThatNeverAnswersTimesOut();
  void tricklingServerHitsTheDeadline();
  void downloadsInFlightAllComplete_data();
  void downloadsInFlightAllComplete();

 private:
  QUrl url(const QString &name) const;
  QStringList credentialedRequests() const;

  // Started once in initTestCase and shared by every test, so its access log keeps growing; tests
  // compare only the entries after a size they record first.
  RouteServer server;
  // Replaced in init() before each test, so credentials, timeouts and limits set by one test do
  // not carry into the next.
  QScopedPointer<FileDownloader> downloader;
};

void TestFileDownloader::initTestCase()
{
  QVERIFY2(server.start(), qPrintable(server.errorString()));
}

void TestFileDownloader::init()
{
  downloader.reset(new FileDownloader);
  downloader->setCredentials(RouteServer::User, RouteServer::Password);
}

QUrl TestFileDownloader::url(const QString &name) const
{
  return QUrl(QStringLiteral("http://%1/config/%2").arg(server.address(), name));
}

QStringList TestFileDownloader::credentialedRequests() const
{
  // Keeps only the access log lines that begin with the user name and a blank; requests without
  // credentials start with "-" instead, as the expected log in credentialsOfferedOncePerDownload
  // shows.
  return server.accessLog().filter(
      QRegularExpression(QStringLiteral("^") + RouteServer::User + " "));
}

void TestFileDownloader::bodyBecomesContent_data()
{
  // Each row pairs raw body bytes with the string the completed signal must carry: the text stops
  // at the first NUL, so a body that begins with NUL and an empty body both give an empty string,
  // and UTF-8 bytes decode to the same characters.
  QTest::addColumn<QByteArray>("body");
  QTest::addColumn<QString>("content");
  QTest::newRow("route document")
      << QByteArray("{\"gw\":\"192.0.2.1\",\"routes\":[{\"net\":\"10.0.0.0/8\"}]}")
      << QStringLiteral("{\"gw\":\"192.0.2.1\",\"routes\":[{\"net\":\"10.0.0.0/8\"}]}");
  // The explicit length keeps the bytes after the NUL in the array; without it the QByteArray
  // constructor would stop at the NUL, and the row would not test the cut.
  QTest::newRow("cut at the first NUL")
      << QByteArray("{\"gw\":\"192.0.2.1\"}\0{\"gw\":\"6.6.6.6\"}", 36)
      << QStringLiteral("{\"gw\":\"192.0.2.1\"}");
  QTest::newRow("NUL first") << QByteArray("\0rest", 5) << QString();
  QTest::newRow("empty") << QByteArray() << QString();
  QTest::newRow("UTF-8") << QByteArray("{\"имя\":\"офис\"}")
                         << QStringLiteral("{\"имя\":\"офис\"}");
}

void TestFileDownloader::bodyBecomesContent()
{
  QFETCH(QByteArray, body);
  QFETCH(QString, content);
  // The document name comes from the row tag, so "cut at the first NUL" becomes
  // "cut-at-the-first-NUL" and each row is served under its own path.
  const QString name = QString::fromLatin1(QTest::currentDataTag()).replace(' ', '-');
  server.setDocument(name, body);
  QSignalSpy completed(downloader.data(), &FileDownloader::downloadCompleted);
  QSignalSpy failed(downloader.data(), &FileDownloader::downloadFailed);

  downloader->get(url(name));

  // wait() returns at the first completed signal or at its timeout; the counts that follow then
  // require exactly one success and no failure.
  QVERIFY(completed.wait());
  QCOMPARE(completed.count(), 1);
  QCOMPARE(failed.count(), 0);
  QCOMPARE(completed.first().first().toString(), content);
}

// The server is asked anew for every download: the first request carries no credentials, the
// second carries them once, and a later download does the same again instead of riding on a
// pooled connection or cached credentials.
void TestFileDownloader::credentialsOfferedOncePerDownload()
{
  const QString name = QStringLiteral("operator-vpn");
  server.setDocument(name, QByteArrayLiteral("{}"));
  // The request line as the access log records it; each entry is the user or "-", then this text,
  // then the status code.
  const QString request = QStringLiteral("\"GET /config/operator-vpn HTTP/1.1\" ");
  // Entries left by earlier tests stay in the shared server's log, so only those after this count
  // are compared.
  const int before = server.accessLog().size();
  QSignalSpy completed(downloader.data(), &FileDownloader::downloadCompleted);

  for (int download = 1; download <= 2; ++download) {
    QNetworkReply *reply = downloader->get(url(name));
    bool offered = false;
    // authSent is read when the reply finishes, while the reply still exists; capturing offered by
    // reference is valid because completed.wait() runs the event loop inside this iteration.
    connect(reply, &QNetworkReply::finished, this,
            [&offered, reply] { offered = FileDownloader::authSent(reply); });
    QVERIFY(completed.wait());
    QVERIFY(offered);
  }

  // Each download shows one 401 without credentials, then one 200 with them; the same pair seen a
  // second time shows that nothing was pooled or cached between the downloads.
  const QStringList expected{"- " + request + "401", RouteServer::User + " " + request + "200",
                             "- " + request + "401", RouteServer::User + " " + request + "200"};
  // QTRY_COMPARE keeps running the event loop, so log entries written after the completed signal
  // fired are still caught.
  QTRY_COMPARE(server.accessLog().mid(before), expected);
}

// Answering a second challenge with the same credentials would only repeat the refused ones;
// the framework also gives up on its own then, so the rule is checked at the slot.
void TestFileDownloader::secondChallengeGetsNothing()
{
  // The slot is called directly with stub replies, so no network is involved and the
  // once-per-reply rule is checked without the framework's own retry handling.
  StubReply download;
  QAuthenticator first;
  downloader->onAuthenticationRequired(&download, &first);
  QCOMPARE(first.user(), RouteServer::User);
  QCOMPARE(first.password(), RouteServer::Password);
  QVERIFY(FileDownloader::authSent(&download));

  // Changing the password does not give another turn to a download that has already been offered
  // credentials.
  downloader->setCredentials(RouteServer::User, QStringLiteral("another"));
  QAuthenticator second;
  downloader->onAuthenticationRequired(&download, &second);
  QVERIFY(second.user().isEmpty());
  QVERIFY(second.password().isEmpty());

  // Another download in flight has its own turn.
  StubReply other;
  QAuthenticator third;
  downloader->onAuthenticationRequired(&other, &third);
  // A different reply object gets its own turn, with the password set most recently.
  QCOMPARE(third.password(), QStringLiteral("another"));
}

// Each row gives the password, the document name, the error text expected in downloadFailed and
// the status of the last credentialed request: a wrong password ends at 401, a missing document
// ends at 404 even with the right credentials.
void TestFileDownloader::failures_data()
{
  // clang-format off
  QTest::addColumn<QString>("password");
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("error");
  QTest::addColumn<QString>("lastStatus");
  QTest::newRow("refused credentials")
      << "wrong" << "operator-vpn" << "Host requires authentication" << "401";
  QTest::newRow("no such route list")
      << RouteServer::Password << "operator-none" << "server replied: Not Found" << "404";
  // clang-format on
}

void TestFileDownloader::failures()
{
  QFETCH(QString, password);
  QFETCH(QString, name);
  QFETCH(QString, error);
  QFETCH(QString, lastStatus);
  // Only operator-vpn exists, so the "operator-none" row gets a 404.
  server.setDocument(QStringLiteral("operator-vpn"), QByteArrayLiteral("{}"));
  downloader->setCredentials(RouteServer::User, password);
  const int credentialedBefore = credentialedRequests().size();
  QSignalSpy completed(downloader.data(), &FileDownloader::downloadCompleted);
  QSignalSpy failed(downloader.data(), &FileDownloader::downloadFailed);

  downloader->get(url(name));

  QVERIFY(failed.wait());
  QCOMPARE(completed.count(), 0);
  const QString text = failed.first().first().toString();
  QVERIFY2(text.contains(error), qPrintable(text));
  // A failing download still makes exactly one credentialed request, as the one-offer rule
  // requires.
  QTRY_COMPARE(credentialedRequests().size(), credentialedBefore + 1);
  QVERIFY(credentialedRequests().last().endsWith(" " + lastStatus));
}

void TestFileDownloader::nothingListening()
{
  QSignalSpy failed(downloader.data(), &FileDownloader::downloadFailed);
  // freePort gives a port with nothing listening, so the connection is refused at once rather than
  // timing out.
  downloader->get(
      QUrl(QStringLiteral("http://127.0.0.1:%1/config/operator-vpn").arg(TestPaths::freePort())));
  QVERIFY(failed.wait());
  QCOMPARE(failed.first().first().toString(), QStringLiteral("Connection refused"));
}

void TestFileDownloader::serverThatNeverAnswersTimesOut()
{
  SilentServer silent;
  QVERIFY(silent.start());
  // 300 ms lets the silent server's accepted but unanswered connection time out well inside the 10
  // s wait.
  downloader->setTimeoutMs(300);
  QSignalSpy completed(downloader.data(), &FileDownloader::downloadCompleted);
  QSignalSpy failed(downloader.data(), &FileDownloader::downloadFailed);

  downloader->get(QUrl(QStringLiteral("http://%1/config/operator-vpn").arg(silent.address())));

  QVERIFY(failed.wait(10000));
  // The connection was accepted, so the failure comes from the timeout and not from a refused
  // connect.
  QCOMPARE(silent.acceptedCount(), 1);
  QCOMPARE(failed.count(), 1);
  QCOMPARE(completed.count(), 0);
  QCOMPARE(failed.first().first().toString(),
           QStringLiteral("Route list download timed out after 300 ms"));
}

// One byte now and then is progress, so only the limit on the whole download ends it.
void TestFileDownloader::tricklingServerHitsTheDeadline()
{
  QTcpServer trickling;
  QVERIFY(trickling.listen(QHostAddress::LocalHost, 0));
  QTimer drip;
  drip.setInterval(20);
  QTcpSocket *peer = nullptr;
  // The header goes out at once and promises 100000 bytes, then one blank follows every 20 ms; at
  // that pace the body would take about 2000 s.
  connect(&trickling, &QTcpServer::newConnection, this, [&] {
    peer = trickling.nextPendingConnection();
    peer->write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
    drip.start();
  });
  connect(&drip, &QTimer::timeout, this, [&] {
    if (peer)
      peer->write(" ");
  });
  // Each byte arrives well inside the 300 ms timeout, so that timer never ends the download; the
  // 1000 ms limit on the whole download does, with its own message.
  downloader->setTimeoutMs(300);
  downloader->setLimits(1000, FileDownloader::DefaultMaxBodyBytes);
  QSignalSpy completed(downloader.data(), &FileDownloader::downloadCompleted);
  QSignalSpy failed(downloader.data(), &FileDownloader::downloadFailed);

  downloader->get(
      QUrl(QStringLiteral("http://127.0.0.1:%1/config/operator-vpn").arg(trickling.serverPort())));

  QVERIFY(failed.wait(20000));
  QCOMPARE(completed.count(), 0);
  QCOMPARE(failed.first().first().toString(),
           QStringLiteral("Route list download still running after 1000 ms"));
}

void TestFileDownloader::downloadsInFlightAllComplete_data()
{
  // true: the first download goes to a stub that holds its reply, so the second one, on the route
  // server, finishes first; false: both go to the route server and meet its challenge together.
  QTest::addColumn<bool>("firstHeld");
  QTest::newRow("second while the first is held") << true;
  QTest::newRow("both challenged at once") << false;
}

// A later download neither cuts one in flight nor takes its turn at the credentials.
void TestFileDownloader::downloadsInFlightAllComplete()
{
  QFETCH(bool, firstHeld);
  const QByteArray first = R"({"gw":"192.0.2.1"})";
  const QByteArray second = R"({"gw":"192.0.2.2"})";
  server.setDocument(QStringLiteral("first"), first);
  server.setDocument(QStringLiteral("second"), second);
  // This server answers with the first document, but only after release().
  HttpStub holding(HttpStub::okResponse(first));
  holding.hold();
  QVERIFY(holding.start());
  QSignalSpy completed(downloader.data(), &FileDownloader::downloadCompleted);
  QSignalSpy failed(downloader.data(), &FileDownloader::downloadFailed);

  if (firstHeld) {
    downloader->get(QUrl(QStringLiteral("http://%1/config/first").arg(holding.address())));
    // Waits until the held request has reached the stub, so the second download starts while the
    // first is still in flight.
    QTRY_COMPARE(holding.requests(), 1);
  } else {
    downloader->get(url(QStringLiteral("first")));
  }
  downloader->get(url(QStringLiteral("second")));
  if (firstHeld) {
    // The second download finishes while the first is still held; release then lets the first one
    // finish.
    QTRY_COMPARE(completed.count() + failed.count(), 1);
    holding.release();
  }
  QTRY_COMPARE(completed.count() + failed.count(), 2);

  QCOMPARE(failed.count(), 0);
  QStringList contents{completed.at(0).at(0).toString(), completed.at(1).at(0).toString()};
  if (!firstHeld)
    contents.sort();
  // With a hold the expected order is second, then first; without one it is the sorted order,
  // first, then second.
  QCOMPARE(contents, (QStringList{QString::fromUtf8(firstHeld ? second : first),
                                  QString::fromUtf8(firstHeld ? first : second)}));
}

QTEST_GUILESS_MAIN(TestFileDownloader)
#include "tst_filedownloader.moc"
