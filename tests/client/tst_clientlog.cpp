/*
 * Checks the client's log file in the home directory. Each test switches logging through the
 * system/log setting, opens the window against a scripted manager, and compares the logged events,
 * without timestamps, with what was sent and received. The tests cover counting frames within one
 * read, masking the password, owner-only permissions, and writing nothing unless logging was on at
 * start.
 */
#include "clientsettings.h"
#include "frame.h"
#include "modalanswer.h"
#include "scriptedmanager.h"
#include "velmovpn.h"
#include "windowfixture.h"

#include <QAction>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

namespace {

const QString StatusReply =
    QStringLiteral(R"({"action":"status","msg_id":1,"status1":"Connected","status2":"Offline"})");

QString logPath()
{
  return QDir::homePath() + QStringLiteral("/velmovpn.log");
}

// The log's lines without their timestamps, after checking that every line has one.
QStringList loggedEvents()
{
  QFile file(logPath());
  if (!file.open(QIODevice::ReadOnly))
    return {};
  QStringList events;
  const QRegularExpression line(QStringLiteral(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  (.*)$)"));
  for (const QString &text :
       QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const QRegularExpressionMatch match = line.match(text);
    // A line without the stamp is kept with an UNSTAMPED prefix, so a failed comparison shows it
    // rather than dropping it.
    events.append(match.hasMatch() ? match.captured(1) : QStringLiteral("UNSTAMPED ") + text);
  }
  return events;
}

}  // namespace

class TestClientLog : public WindowFixture {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void pollAndReplyAreLogged();
  void framesAreCountedWithinOneRead();
  void passwordIsMasked();
  void logIsOwnerOnly_data();
  void logIsOwnerOnly();
  void nothingLoggedUnlessSet_data();
  void nothingLoggedUnlessSet();

 private:
  void startWindow();
};

void TestClientLog::init()
{
  // Each test starts with no log, so loggedEvents sees only that test's run.
  QFile::remove(logPath());
  setUpManager();
  listenForClient();
}

void TestClientLog::cleanup()
{
  tearDown();
}

void TestClientLog::startWindow()
{
  openWindow();
  // Takes the window's first status request from the manager, so a test's next reply answers
  // msg_id 1.
  takeFirstStatusRequest();
}

void TestClientLog::pollAndReplyAreLogged()
{
  ClientSettings().setValue(QStringLiteral("system/log"), true);
  startWindow();
  manager->reply(StatusReply);
  QTRY_COMPARE(label("label_status1")->text(), QStringLiteral("Подключено"));

  // The expected order is the sent poll, then the frame count of the read, then the received
  // reply.
  QCOMPARE(loggedEvents(),
           QStringList({QStringLiteral(R"(> {"action":"status","msg_id":1})"),
                        QStringLiteral("read cnt: 1"), QStringLiteral("< ") + StatusReply}));
}

void TestClientLog::framesAreCountedWithinOneRead()
{
  ClientSettings().setValue(QStringLiteral("system/log"), true);
  startWindow();
  const QString other =
      QStringLiteral(R"({"action":"status","msg_id":2,"status1":"Offline","status2":"Offline"})");
  // A frame of "{}" whose bytes after the length field are overwritten with a fileType marker. The
  // expected log counts it as frame 2 but shows no "<" line for it.
  QByteArray foreign = Frame::encode(QStringLiteral("{}"));
  foreign.replace(Frame::LengthSize, 16, QByteArray("fileType:image,\0", 16));
  manager->replyRaw(Frame::encode(StatusReply) + foreign + Frame::encode(other));
  QTRY_COMPARE(label("label_status1")->text(), QStringLiteral("Отключено"));

  // mid(1) skips the status poll logged at start.
  QCOMPARE(loggedEvents().mid(1),
           QStringList({QStringLiteral("read cnt: 1"), QStringLiteral("< ") + StatusReply,
                        QStringLiteral("read cnt: 2"), QStringLiteral("read cnt: 3"),
                        QStringLiteral("< ") + other}));
}

void TestClientLog::logIsOwnerOnly_data()
{
  QTest::addColumn<bool>("existing");

  QTest::newRow("created by the client") << false;
  // As a client before this one left it.
  QTest::newRow("left readable by everyone") << true;
}

void TestClientLog::logIsOwnerOnly()
{
  QFETCH(bool, existing);

  // A log that already exists and is readable by group and others must be tightened too, not only
  // a new one.
  if (existing) {
    QFile old(logPath());
    QVERIFY(old.open(QIODevice::WriteOnly));
    QVERIFY(old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                               QFileDevice::ReadGroup | QFileDevice::ReadOther));
  }
  ClientSettings().setValue(QStringLiteral("system/log"), true);
  startWindow();
  QVERIFY(!loggedEvents().isEmpty());
  const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                          QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                          QFileDevice::WriteOther | QFileDevice::ExeOther;
  // No group or other bits may remain, and the owner must still be able to read the file.
  QCOMPARE(QFile::permissions(logPath()) & others, QFileDevice::Permissions());
  QVERIFY(QFile::permissions(logPath()) & QFileDevice::ReadOwner);
}

void TestClientLog::passwordIsMasked()
{
  ClientSettings().setValue(QStringLiteral("system/log"), true);
  startWindow();
  // The answer is armed before the trigger, because the action opens the dialog with exec() and
  // blocks until it is answered.
  answerNextModal([](QWidget *modal) {
    modal->findChild<QLineEdit *>(QStringLiteral("lineEdit_login"))
        ->setText(QStringLiteral("anna"));
    modal->findChild<QLineEdit *>(QStringLiteral("lineEdit_pwd"))
        ->setText(QStringLiteral("s3cret pw"));
    modal->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok)->click();
  });
  window->findChild<QAction *>(QStringLiteral("action_cred"))->trigger();

  // The manager receives the real password; only the logged copy is masked.
  QCOMPARE(
      manager->takeRequest(),
      QStringLiteral(
          R"({"action":"update","hub":"operator-vpn","login":"anna","msg_id":2,"pwd":"s3cret pw"})"));
  const QStringList events = loggedEvents();
  QCOMPARE(
      events.last(),
      QStringLiteral(
          R"(> {"action":"update","hub":"operator-vpn","login":"anna","msg_id":2,"pwd":"********"})"));
  // The whole log is searched, not just the last line, for any part of the password.
  QVERIFY(!events.join(QLatin1Char('\n')).contains(QLatin1String("s3cret")));
}

void TestClientLog::nothingLoggedUnlessSet_data()
{
  QTest::addColumn<QVariant>("stored");

  QTest::newRow("absent") << QVariant();
  QTest::newRow("false") << QVariant(false);
}

void TestClientLog::nothingLoggedUnlessSet()
{
  QFETCH(QVariant, stored);

  if (stored.isValid())
    ClientSettings().setValue(QStringLiteral("system/log"), stored);
  startWindow();
  manager->reply(StatusReply);
  QTRY_COMPARE(label("label_status1")->text(), QStringLiteral("Подключено"));

  QVERIFY(!QFile::exists(logPath()));
  // When the key was absent, the client writes an explicit false back.
  const QVariant written = ClientSettings().value(QStringLiteral("system/log"));
  QVERIFY(written.isValid());
  QCOMPARE(written.toBool(), false);

  // Switching it on takes effect with the next start.
  ClientSettings().setValue(QStringLiteral("system/log"), true);
  manager->reply(StatusReply);
  // The setting is on but the client has not restarted, so the next poll, msg_id 2, must still
  // leave no file.
  QMetaObject::invokeMethod(window, "onStatusTimer");
  QCOMPARE(manager->takeRequest(), QStringLiteral(R"({"action":"status","msg_id":2})"));
  QVERIFY(!QFile::exists(logPath()));
}

QTEST_MAIN(TestClientLog)
#include "tst_clientlog.moc"
