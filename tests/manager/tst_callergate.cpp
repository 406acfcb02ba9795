/*
 * Drives a CallerGate from real frames: a ClientServer listening on a free port hands each
 * incoming message to the gate, and the gate emits passed or refused while writing CALLER lines to
 * the standard output, which is captured. Each data row writes its own AllowedCallers setting, or
 * none, into a temporary directory that the gate's CallerPolicy reads. The test then checks which
 * signal fired, what it carried and which log lines appeared, naming this process as the caller.
 */
#include "callergate.h"
#include "clientserver.h"
#include "frameclient.h"
#include "stdoutcapture.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <grp.h>
#include <unistd.h>

// A real connection from this process: the gate finds this process and its user as the caller.
class TestCallerGate : public QObject {
  Q_OBJECT
 private slots:
  void gatesChangingRequests_data();
  void gatesChangingRequests();
};

void TestCallerGate::gatesChangingRequests_data()
{
  QTest::addColumn<QString>("request");
  QTest::addColumn<QString>("allowed");
  QTest::addColumn<bool>("passes");
  QTest::addColumn<QString>("logged");

  // Group id 65534 is used as a group this user belongs to only when running as uid 65534; rows
  // get an empty name when no such group exists.
  const struct group *nobodys = ::getgrgid(65534);
  const QString foreignGroup = nobodys ? QString::fromLocal8Bit(nobodys->gr_name) : QString();
  QTest::newRow("status is not gated")
      << R"({"action":"status","msg_id":3})" << foreignGroup << true << QString();
  QTest::newRow("not JSON passes to the handler")
      << "{not json" << foreignGroup << true << QString();
  QTest::newRow("connect, no setting") << R"({"action":"connect","hub":"h","id":1,"msg_id":7})"
                                       << QString() << true << "CALLER :: connect from ";
  // Root is allowed through Administrators; any other user passes because there is no setting at
  // all.
  QTest::newRow("update by an allowed caller")
      << R"({"action":"update","hub":"h","login":"l","msg_id":7,"pwd":"p"})"
      << (::geteuid() == 0 ? "Administrators" : QString()) << true << "CALLER :: update from ";
  for (const char *action : {"create", "update", "delete", "connect", "disconnect"})
    QTest::newRow(qPrintable(QStringLiteral("%1 by a caller not allowed").arg(action)))
        << QStringLiteral(R"({"action":"%1","msg_id":7})").arg(action) << foreignGroup << false
        << QStringLiteral("CALLER :: %1 from ").arg(action);
}

void TestCallerGate::gatesChangingRequests()
{
  QFETCH(QString, request);
  QFETCH(QString, allowed);
  QFETCH(bool, passes);
  QFETCH(QString, logged);
  // A refusal row can only be tested with a foreign group, so it is skipped when there is none or
  // when this process runs as uid 65534 and is therefore a member.
  if (!passes && (allowed.isEmpty() || ::geteuid() == 65534))
    QSKIP("no group here that this user is not a member of");
  QTemporaryDir dir;
  if (!allowed.isEmpty()) {
    QFile setting(dir.filePath(QStringLiteral("AllowedCallers")));
    QVERIFY(setting.open(QIODevice::WriteOnly));
    setting.write(allowed.toUtf8());
  }
  ClientServer server;
  QVERIFY(server.listen(0));
  CallerGate gate{CallerPolicy(dir.path())};
  // With a direct connection the gate's slot runs inside the server's emit, in this thread.
  connect(&server, &ClientServer::newMessage, &gate, &CallerGate::onNewMessage,
          Qt::DirectConnection);
  QSignalSpy passed(&gate, &CallerGate::passed);
  QSignalSpy refused(&gate, &CallerGate::refused);
  StdoutCapture log;
  FrameClient client;
  QVERIFY(client.connectTo(server.serverPort()));

  client.send(request);
  // Exactly one of the two signals must fire per request, whichever it is.
  QTRY_COMPARE(passed.size() + refused.size(), 1);
  QCOMPARE(passed.size(), passes ? 1 : 0);
  if (passes)
    QCOMPARE(passed.first().at(1).toString(), request);
  else
    QCOMPARE(refused.first().at(0).toInt(), 7);
  // The gate resolves the far end of the local connection to this very process, so its effective
  // uid and pid must appear in the log.
  const QString caller = QStringLiteral("(uid %1, process %2)").arg(::geteuid()).arg(::getpid());
  const QString text = log.text();
  if (logged.isEmpty()) {
    QVERIFY(!text.contains(QLatin1String("CALLER")));
  } else {
    QVERIFY2(text.contains(logged), qPrintable(text));
    QVERIFY2(text.contains(caller), qPrintable(text));
    QCOMPARE(text.contains(QLatin1String(" refused: not a member of ")), !passes);
  }
}

QTEST_GUILESS_MAIN(TestCallerGate)
#include "tst_callergate.moc"
