/*
 * Tests the client's settings store on its own, without a GUI. It checks how port() reads
 * system/port, falling back to 8092 for anything that is not a whole number from 1 to 65535. It
 * also checks that the settings file is readable by its owner only, whether the client creates it
 * or finds it created with wider permissions. init clears and syncs the store before each test.
 */
#include "clientsettings.h"

#include <QFile>
#include <QFileInfo>
#include <QtTest>

namespace {

const QFileDevice::Permissions OthersAndGroup = QFileDevice::ReadGroup | QFileDevice::WriteGroup |
                                                QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                                QFileDevice::WriteOther | QFileDevice::ExeOther;

}  // namespace

class TestClientSettings : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void port_data();
  void port();
  void fileIsOwnerOnly();
  void existingFileIsTightened();
};

void TestClientSettings::init()
{
  ClientSettings settings;
  settings.clear();
  // sync() writes the cleared state to the file, so each test starts from an empty one.
  settings.sync();
}

void TestClientSettings::port_data()
{
  QTest::addColumn<QVariant>("stored");
  QTest::addColumn<int>("port");
  QTest::addColumn<QVariant>("storedAfter");

  // Only an absent key is written back, with the default. Invalid values stay stored as they were:
  // "abc" still reads back as abc while port() gives 8092.
  QTest::newRow("absent is created") << QVariant() << 8092 << QVariant(8092);
  QTest::newRow("valid port") << QVariant(45123) << 45123 << QVariant(45123);
  QTest::newRow("valid text") << QVariant(QStringLiteral("8093")) << 8093 << QVariant(8093);
  QTest::newRow("lowest") << QVariant(1) << 1 << QVariant(1);
  QTest::newRow("highest") << QVariant(65535) << 65535 << QVariant(65535);
  QTest::newRow("not a number") << QVariant(QStringLiteral("abc")) << 8092
                                << QVariant(QStringLiteral("abc"));
  QTest::newRow("zero") << QVariant(0) << 8092 << QVariant(0);
  QTest::newRow("negative") << QVariant(-1) << 8092 << QVariant(-1);
  QTest::newRow("beyond 16 bits") << QVariant(70000) << 8092 << QVariant(70000);
  // A fractional text is rejected, not rounded.
  QTest::newRow("fraction") << QVariant(QStringLiteral("8092.5")) << 8092
                            << QVariant(QStringLiteral("8092.5"));
}

void TestClientSettings::port()
{
  QFETCH(QVariant, stored);
  QFETCH(int, port);
  QFETCH(QVariant, storedAfter);

  if (stored.isValid())
    ClientSettings().setValue(QStringLiteral("system/port"), stored);
  QCOMPARE(ClientSettings().port(), port);

  ClientSettings reread;
  // A new instance rereads what was stored. Comparing as strings lets "8093" stored as text match
  // the int 8093.
  QCOMPARE(reread.value(QStringLiteral("system/port")).toString(), storedAfter.toString());
}

void TestClientSettings::fileIsOwnerOnly()
{
  QString path;
  {
    ClientSettings settings;
    path = settings.fileName();
    settings.setValue(QStringLiteral("user/pwd"), QStringLiteral("secret"));
  }
  QVERIFY(QFileInfo::exists(path));
  QCOMPARE(QFileInfo(path).permissions() & OthersAndGroup, QFileDevice::Permissions());
  QVERIFY(QFileInfo(path).permissions() & QFileDevice::ReadOwner);
  QCOMPARE(ClientSettings().value(QStringLiteral("user/pwd")).toString(), QStringLiteral("secret"));
}

void TestClientSettings::existingFileIsTightened()
{
  const QString path = ClientSettings().fileName();
  {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // The file is written directly and made readable by everyone, as an earlier client might have
    // left it.
    file.write("[user]\nlogin=anna\n");
  }
  QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ReadGroup | QFileDevice::ReadOther));
  {
    ClientSettings settings;
    QCOMPARE(settings.value(QStringLiteral("user/login")).toString(), QStringLiteral("anna"));
    settings.setValue(QStringLiteral("user/pwd"), QStringLiteral("secret"));
  }
  QCOMPARE(QFileInfo(path).permissions() & OthersAndGroup, QFileDevice::Permissions());
  // Tightening the permissions must keep the existing contents.
  QCOMPARE(ClientSettings().value(QStringLiteral("user/login")).toString(), QStringLiteral("anna"));
}

QTEST_GUILESS_MAIN(TestClientSettings)
#include "tst_clientsettings.moc"
