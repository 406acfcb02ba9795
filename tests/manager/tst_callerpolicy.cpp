/*
 * Checks CallerPolicy's decision and the reason it gives for each AllowedCallers value against
 * callers that carry only a uid. The user nobody, uid 65534, serves as a non-root member of its
 * own primary group, while root serves as a caller outside that group. The last case shows that
 * the setting is read from a file in the directory passed to the constructor, and only from that
 * file's first line.
 */
#include "callerpolicy.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <grp.h>

namespace {

const uid_t Nobody = 65534;

// The primary group of the user nobody, whatever the system calls it.
QString nobodysGroup()
{
  const struct group *entry = ::getgrgid(Nobody);
  return entry ? QString::fromLocal8Bit(entry->gr_name) : QString();
}

// Only the uid is filled in, and -1 stands for a caller whose user could not be found.
FarEnd::Caller callerWithUid(qint64 uid)
{
  FarEnd::Caller caller;
  caller.uid = uid;
  return caller;
}

}  // namespace

class TestCallerPolicy : public QObject {
  Q_OBJECT
 private slots:
  void allows_data();
  void allows();
  void readsTheSettingBesideTheManager();
};

void TestCallerPolicy::allows_data()
{
  QTest::addColumn<QString>("allowed");
  QTest::addColumn<qint64>("uid");
  QTest::addColumn<bool>("allows");
  QTest::addColumn<QString>("reason");

  const QString group = nobodysGroup();
  QTest::newRow("no setting: everyone") << QString() << qint64(Nobody) << true << QString();
  QTest::newRow("no setting: an unknown caller too")
      << QString() << qint64(-1) << true << QString();
  QTest::newRow("Administrators: root") << "Administrators" << qint64(0) << true << QString();
  QTest::newRow("administrators, any case: root")
      << "administrators" << qint64(0) << true << QString();
  QTest::newRow("Administrators: another user")
      << "Administrators" << qint64(Nobody) << false << "not an administrator";
  QTest::newRow("a group: its member") << group << qint64(Nobody) << true << QString();
  // Root is refused here: being root does not make it a member of the named group.
  QTest::newRow("a group: root, no member")
      << group << qint64(0) << false << "not a member of " + group;
  QTest::newRow("a group that does not exist")
      << "no-such-group-velmo" << qint64(0) << false
      << "there is no local group named no-such-group-velmo";
  QTest::newRow("a caller that cannot be told")
      << "Administrators" << qint64(-1) << false << "the caller's user cannot be told";
}

void TestCallerPolicy::allows()
{
  QFETCH(QString, allowed);
  QFETCH(qint64, uid);
  QFETCH(bool, allows);
  QFETCH(QString, reason);
  // Every row relies on nobody's group, so the whole test is skipped when it is missing.
  if (nobodysGroup().isEmpty())
    QSKIP("this system has no group for the user nobody");

  QString why;
  QCOMPARE(CallerPolicy::allows(allowed, callerWithUid(uid), &why), allows);
  // A caller who is allowed gets an empty reason.
  QCOMPARE(why, reason);
}

void TestCallerPolicy::readsTheSettingBesideTheManager()
{
  QTemporaryDir dir;
  const CallerPolicy policy(dir.path());
  // The policy is built before the file exists and still sees it afterwards, so the setting is
  // read when asked, not when the policy is built.
  QCOMPARE(policy.allowedCallers(), QString());
  QFile setting(dir.filePath(QStringLiteral("AllowedCallers")));
  QVERIFY(setting.open(QIODevice::WriteOnly));
  setting.write(" vpn-users \nignored\n");
  setting.close();
  // Surrounding spaces are trimmed, and the second line is ignored.
  QCOMPARE(policy.allowedCallers(), QStringLiteral("vpn-users"));
}

QTEST_GUILESS_MAIN(TestCallerPolicy)
#include "tst_callerpolicy.moc"
