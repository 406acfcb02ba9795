/*
 * Checks service installation through runServiceHost, with a FakeServiceApi standing in for the
 * service manager. Each test constructs the fake, runs the host with an install switch and then
 * inspects the calls the fake recorded. registersAccount is table-driven: it turns the arguments
 * after the switch into the expected account, password and service type. The other tests check the
 * fixed registration values, that installing an already installed service creates nothing, and
 * that a failed create sets no description and leaves no handle open.
 */
#include "fakeserviceapi.h"

#include <QFileInfo>
#include <QtTest>

class TestServiceInstall : public QObject {
  Q_OBJECT
 private slots:
  void registersAccount_data();
  void registersAccount();
  void registersServiceOnce();
  void failedRegistrationSetsNoDescription();
};

void TestServiceInstall::registersAccount_data()
{
  QTest::addColumn<QStringList>("arguments");
  QTest::addColumn<QString>("account");
  QTest::addColumn<QString>("password");
  QTest::addColumn<DWORD>("type");

  // A null QString. registersAccount treats null as "not passed at all", so an empty string in the
  // arguments must become null, not empty.
  const QString none;
  const DWORD interactive = SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS;
  QTest::newRow("no account") << QStringList() << none << none << interactive;
  QTest::newRow("empty account, password dropped")
      << QStringList{"", "pw"} << none << none << interactive;
  // A bare account name gains a local-machine prefix, e.g. bob becomes .\\bob, while a name
  // already holding a backslash is passed unchanged.
  QTest::newRow("local account") << QStringList{"bob", "pw"} << ".\\bob"
                                 << "pw" << SERVICE_WIN32_OWN_PROCESS;
  QTest::newRow("domain account as given") << QStringList{"CORP\\bob", "pw"} << "CORP\\bob"
                                           << "pw" << SERVICE_WIN32_OWN_PROCESS;
  QTest::newRow("no password passes none")
      << QStringList{"bob"} << ".\\bob" << none << SERVICE_WIN32_OWN_PROCESS;
  QTest::newRow("empty password passes none")
      << QStringList{"bob", ""} << ".\\bob" << none << SERVICE_WIN32_OWN_PROCESS;
  // LocalSystem, alone or after a backslash-qualified prefix, drops both account and password and
  // keeps the interactive type. The match is exact-case, so localsystem is an ordinary account.
  QTest::newRow("LocalSystem") << QStringList{"LocalSystem", "pw"} << none << none << interactive;
  QTest::newRow("qualified LocalSystem")
      << QStringList{"NT AUTHORITY\\LocalSystem", "pw"} << none << none << interactive;
  QTest::newRow("LocalSystem is case-sensitive")
      << QStringList{"x\\localsystem", "pw"} << "x\\localsystem"
      << "pw" << SERVICE_WIN32_OWN_PROCESS;
  QTest::newRow("extra arguments ignored") << QStringList{"bob", "pw", "more"} << ".\\bob"
                                           << "pw" << SERVICE_WIN32_OWN_PROCESS;
}

void TestServiceInstall::registersAccount()
{
  QFETCH(QStringList, arguments);
  QFETCH(QString, account);
  QFETCH(QString, password);
  QFETCH(DWORD, type);
  FakeServiceApi api;
  QCOMPARE(runServiceHost(QStringList{"-i"} + arguments), 0);
  QCOMPARE(api.creates.size(), 1);
  const FakeServiceApi::CreateCall &call = api.creates.first();
  // The has* flags and the strings are compared separately, so passing an empty string where none
  // was expected fails the row.
  QCOMPARE(call.hasAccount, !account.isNull());
  QCOMPARE(call.account, account);
  QCOMPARE(call.hasPassword, !password.isNull());
  QCOMPARE(call.password, password);
  QCOMPARE(call.type, type);
}

void TestServiceInstall::registersServiceOnce()
{
  FakeServiceApi api;
  QCOMPARE(runServiceHost({QStringLiteral("-install")}), 0);
  QCOMPARE(api.creates.size(), 1);
  const FakeServiceApi::CreateCall &call = api.creates.first();
  QCOMPARE(call.name, QStringLiteral("Velmo VPN"));
  QCOMPARE(call.displayName, QStringLiteral("Velmo VPN"));
  QCOMPARE(call.access, DWORD(0xF01FF));
  QCOMPARE(call.startType, SERVICE_DEMAND_START);
  QCOMPARE(call.errorControl, SERVICE_ERROR_NORMAL);
  // The registered binary path must equal the resolved target of /proc/self/exe, which is the
  // running test executable itself.
  QCOMPARE(call.binaryPath, QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());
  QCOMPARE(api.managerAccess.last(), DWORD(0xF003F));
  QCOMPARE(api.descriptions, QStringList{QStringLiteral("Velmo VPN controller")});
  // Zero open handles means every handle the install opened was closed again.
  QCOMPARE(api.openHandles, 0);

  // With the fake reporting the service as already installed, a second install, here through the
  // short switch, still returns 0 but creates nothing.
  api.installed = true;
  QCOMPARE(runServiceHost({QStringLiteral("-i")}), 0);
  QCOMPARE(api.creates.size(), 1);
  QCOMPARE(api.openHandles, 0);
}

void TestServiceInstall::failedRegistrationSetsNoDescription()
{
  FakeServiceApi api;
  api.createFails = true;
  // A failed create makes the host return -1. No description is set, and the handles are still
  // closed.
  QCOMPARE(runServiceHost({QStringLiteral("-i")}), -1);
  QVERIFY(api.descriptions.isEmpty());
  QCOMPARE(api.openHandles, 0);
}

QTEST_GUILESS_MAIN(TestServiceInstall)
#include "tst_serviceinstall.moc"
