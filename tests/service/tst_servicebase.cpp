/*
 * Builds Service objects from a fixed argument vector to check how the service base repairs a name
 * and what VPNManSrv sets by default. The rows show that a name is cut to 255 characters before
 * its backslashes become NUL characters, each repair giving its own warning in that order.
 * ServiceBase::instance() points at the living service and is null again once that service is
 * destroyed.
 */
#include "argumentvector.h"
#include "vpnmansrv.h"

#include <QtTest>

namespace {

// The smallest concrete service: start() does nothing, so constructing it exercises only the base
// class's name handling.
class NamedService : public Service<QCoreApplication> {
 public:
  NamedService(ArgumentVector &arguments, const QString &name)
      : Service<QCoreApplication>(arguments.argc(), arguments.argv(), name)
  {
  }

 protected:
  void start() override {}
};

}  // namespace

class TestServiceBase : public QObject {
  Q_OBJECT
 private slots:
  void repairsName_data();
  void repairsName();
  void vpnManSrvDefaults();
};

void TestServiceBase::repairsName_data()
{
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("expected");
  QTest::addColumn<QStringList>("warnings");
  const QString longWarning = QStringLiteral("Service: 'name' is longer than 255 characters.");
  const QString slashWarning = QStringLiteral("Service: 'name' contains backslashes '\\'.");
  QTest::newRow("255 characters stay") << QString(255, 'a') << QString(255, 'a') << QStringList();
  QTest::newRow("256 characters cut")
      << QString(256, 'a') << QString(255, 'a') << QStringList{longWarning};
  QTest::newRow("backslashes") << QStringLiteral("a\\b\\c")
                               << QStringLiteral("a%1b%1c").arg(QChar(0))
                               << QStringList{slashWarning};
  // The backslash is the 256th character, so the cut removes it and no backslash warning follows.
  QTest::newRow("backslash cut off")
      << QString(255, 'a') + QLatin1Char('\\') << QString(255, 'a') << QStringList{longWarning};
  // The 301-character name loses its last 46 characters, and then the leading backslash becomes
  // NUL, leaving one NUL and 254 letters.
  QTest::newRow("both") << QStringLiteral("\\") + QString(300, 'a')
                        << QString(QChar(0)) + QString(254, 'a')
                        << QStringList{longWarning, slashWarning};
}

void TestServiceBase::repairsName()
{
  QFETCH(QString, name);
  QFETCH(QString, expected);
  QFETCH(QStringList, warnings);
  // The warnings are expected before construction, because the base constructor prints them.
  for (const QString &warning : warnings)
    QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
  ArgumentVector arguments(QStringList{QStringLiteral("prog")});
  NamedService service(arguments, name);
  QCOMPARE(service.serviceName(), expected);
  QCOMPARE(ServiceBase::instance(), &service);
}

void TestServiceBase::vpnManSrvDefaults()
{
  ArgumentVector arguments(QStringList{QStringLiteral("prog")});
  {
    VPNManSrv service(arguments.argc(), arguments.argv());
    QCOMPARE(service.serviceName(), QStringLiteral("Velmo VPN"));
    QCOMPARE(service.serviceDescription(), QStringLiteral("Velmo VPN controller"));
    QCOMPARE(service.startupType(), ServiceBase::ManualStartup);
    // Stopped in order at the system's shutdown, not killed with the host.
    QCOMPARE(service.serviceFlags(), ServiceBase::ServiceFlags(ServiceBase::NeedsStopOnShutdown));
  }
  // Leaving the inner scope destroys the service, and instance() goes back to null.
  QCOMPARE(ServiceBase::instance(), nullptr);
}

QTEST_GUILESS_MAIN(TestServiceBase)
#include "tst_servicebase.moc"
