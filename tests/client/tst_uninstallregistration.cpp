/*
 * Tests how the client writes its own uninstall entry into the per-user registry, which here is
 * kept as INI files under the generic configuration location. The entry's key depends on the
 * program directory, with a separate key when the path has an exact Program Files (x86) component.
 * The first registration writes eight values. Later registrations leave a complete entry alone but
 * rewrite one that has lost its display name. When the machine-wide package records the same
 * folder, registration writes no user entry or deletes an earlier one, while entries for other
 * folders stay.
 */
#include "uninstallregistration.h"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>
#include <QtTest>

namespace {

const QString UninstallKey = QStringLiteral(
    R"(HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Uninstall\VelmoVPN)");
// Written by the Windows Installer package (packaging/windows/velmovpn.wxs).
const QString MachinePackageKey = QStringLiteral(R"(HKEY_LOCAL_MACHINE\Software\Corvane\VelmoVPN)");

}  // namespace

class TestUninstallRegistration : public QObject {
  Q_OBJECT

 private slots:
  void init();

  void firstStartWritesEntry_data();
  void firstStartWritesEntry();
  void existingEntryIsLeftAlone();
  void missingDisplayNameRewritesAll();
  void entryLivesUnderUserConfiguration();
  void machinePackageEntryReplacesUserEntry_data();
  void machinePackageEntryReplacesUserEntry();
  void earlierUserEntryOfPackageFolderIsRemoved();
  void userEntryOfAnotherFolderStays();

 private:
  static void setMachinePackageLocation(const QString &location);

  static const QString OrdinaryDir;
};

const QString TestUninstallRegistration::OrdinaryDir = QStringLiteral("C:/Program Files/VelmoVPN");

void TestUninstallRegistration::init()
{
  // The registry hives are directories under this location, so removing both empties every key
  // between tests, including the package key.
  const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
  QDir(config + QStringLiteral("/HKEY_CURRENT_USER")).removeRecursively();
  QDir(config + QStringLiteral("/HKEY_LOCAL_MACHINE")).removeRecursively();
}

void TestUninstallRegistration::setMachinePackageLocation(const QString &location)
{
  // Writes the package's install location, which registration compares with the program directory.
  UninstallRegistration::openKey(MachinePackageKey)->setValue("InstallLocation", location);
}

void TestUninstallRegistration::firstStartWritesEntry_data()
{
  // clang-format off
  QTest::addColumn<QString>("dir");
  QTest::addColumn<QString>("key");
  QTest::addColumn<QString>("displayName");
  QTest::addColumn<QString>("location");

  QTest::newRow("ordinary program files")
      << OrdinaryDir << UninstallKey << "VelmoVPN" << R"(C:\Program Files\VelmoVPN)";
  // An exact-case Program Files (x86) component adds 32 to both the key and the display name.
  QTest::newRow("32-bit program files")
      << "C:/Program Files (x86)/VelmoVPN" << UninstallKey + "32" << "VelmoVPN 32"
      << R"(C:\Program Files (x86)\VelmoVPN)";
  // The match is case-sensitive, so lower case gives the plain key.
  QTest::newRow("other letter case is not 32-bit")
      << "C:/program files (x86)/VelmoVPN" << UninstallKey << "VelmoVPN"
      << R"(C:\program files (x86)\VelmoVPN)";
  // A component that merely ends in the same words does not count.
  QTest::newRow("only a whole component counts")
      << "D:/Old Program Files (x86)/VelmoVPN" << UninstallKey << "VelmoVPN"
      << R"(D:\Old Program Files (x86)\VelmoVPN)";
  // A Unix path keeps its components and only has its separators swapped.
  QTest::newRow("Unix directory") << "/opt/velmo/bin" << UninstallKey << "VelmoVPN"
                                  << R"(\opt\velmo\bin)";
  // clang-format on
}

void TestUninstallRegistration::firstStartWritesEntry()
{
  QFETCH(QString, dir);
  QFETCH(QString, key);
  QFETCH(QString, displayName);
  QFETCH(QString, location);

  QCOMPARE(UninstallRegistration::keyPath(dir), key);
  UninstallRegistration::registerProgram(dir);

  const std::unique_ptr<QSettings> entry = UninstallRegistration::openKey(key);
  // The eight values checked below are all the values; any extra one would change this count.
  QCOMPARE(entry->allKeys().size(), 8);
  QCOMPARE(entry->value("DisplayName").toString(), displayName);
  QCOMPARE(entry->value("DisplayVersion").toString(), QStringLiteral("1.2"));
  QCOMPARE(entry->value("Publisher").toString(), QStringLiteral("Corvane"));
  QVERIFY(!entry->value("UrlInfoAbout").toString().isEmpty());
  QCOMPARE(entry->value("InstallLocation").toString(), location);
  // The whole path is quoted so spaces such as the one in Program Files survive in the command.
  QCOMPARE(entry->value("UninstallString").toString(),
           QLatin1Char('"') + location + QStringLiteral("\\uninstall.bat\""));
  QCOMPARE(entry->value("NoModify").toInt(), 1);
  QCOMPARE(entry->value("NoRepair").toInt(), 1);

  // Only one of the two keys is written; the other must stay empty.
  const QString otherKey = key == UninstallKey ? UninstallKey + "32" : UninstallKey;
  QVERIFY(UninstallRegistration::openKey(otherKey)->allKeys().isEmpty());
}

void TestUninstallRegistration::existingEntryIsLeftAlone()
{
  // Editing inside a scope lets the QSettings object be destroyed, which writes the changes out
  // before registration opens the key again.
  UninstallRegistration::registerProgram(OrdinaryDir);
  {
    const std::unique_ptr<QSettings> entry = UninstallRegistration::openKey(UninstallKey);
    entry->setValue("InstallLocation", QStringLiteral("edited by hand"));
    entry->remove("NoRepair");
  }
  // A different directory does not matter here: an entry that still has its display name is kept
  // as it is, hand edits included.
  UninstallRegistration::registerProgram(QStringLiteral("E:/Moved/VelmoVPN"));

  const std::unique_ptr<QSettings> entry = UninstallRegistration::openKey(UninstallKey);
  QCOMPARE(entry->value("InstallLocation").toString(), QStringLiteral("edited by hand"));
  QVERIFY(!entry->contains("NoRepair"));
  // The uninstall string still names the first directory, which shows nothing was rewritten.
  QCOMPARE(entry->value("UninstallString").toString(),
           QStringLiteral("\"C:\\Program Files\\VelmoVPN\\uninstall.bat\""));
}

void TestUninstallRegistration::missingDisplayNameRewritesAll()
{
  UninstallRegistration::registerProgram(OrdinaryDir);
  {
    const std::unique_ptr<QSettings> entry = UninstallRegistration::openKey(UninstallKey);
    // Without DisplayName the whole entry is written afresh from the new directory, and the
    // changed publisher is replaced too.
    entry->remove("DisplayName");
    entry->setValue("Publisher", QStringLiteral("someone else"));
  }
  UninstallRegistration::registerProgram(QStringLiteral("E:/Moved/VelmoVPN"));

  const std::unique_ptr<QSettings> entry = UninstallRegistration::openKey(UninstallKey);
  QCOMPARE(entry->allKeys().size(), 8);
  QCOMPARE(entry->value("DisplayName").toString(), QStringLiteral("VelmoVPN"));
  QCOMPARE(entry->value("Publisher").toString(), QStringLiteral("Corvane"));
  QCOMPARE(entry->value("InstallLocation").toString(), QStringLiteral(R"(E:\Moved\VelmoVPN)"));
}

void TestUninstallRegistration::entryLivesUnderUserConfiguration()
{
  UninstallRegistration::registerProgram(OrdinaryDir);
  const QString file = UninstallRegistration::openKey(UninstallKey)->fileName();
  QCOMPARE(file, QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
                     QStringLiteral("/HKEY_CURRENT_USER/Software/Microsoft/Windows/CurrentVersion/"
                                    "Uninstall/VelmoVPN.ini"));
  // The entry has to sit under the test environment's configuration home rather than the real
  // user's.
  QVERIFY(file.startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
  QVERIFY(QFile::exists(file));
}

void TestUninstallRegistration::machinePackageEntryReplacesUserEntry_data()
{
  // clang-format off
  QTest::addColumn<QString>("packageLocation");
  QTest::addColumn<QString>("dir");
  QTest::addColumn<bool>("userEntry");

  // Each row says whether a user entry is still expected after registering dir while the package
  // records packageLocation.
  QTest::newRow("installed by the package")
      << R"(C:\Program Files\VelmoVPN\)" << OrdinaryDir << false;
  // This comparison ignores letter case and a trailing backslash, unlike the 32-bit key choice.
  QTest::newRow("other letter case, no trailing backslash")
      << R"(c:\program files\velmovpn)" << OrdinaryDir << false;
  QTest::newRow("32-bit folder installed by the package")
      << R"(C:\Program Files (x86)\VelmoVPN\)" << "C:/Program Files (x86)/VelmoVPN" << false;
  QTest::newRow("package installed elsewhere")
      << R"(D:\VelmoVPN\)" << OrdinaryDir << true;
  // A package location that is only a parent of dir does not match, so the user entry is written.
  QTest::newRow("package folder only a prefix")
      << R"(C:\Program Files\)" << OrdinaryDir << true;
  // An empty location matches no folder.
  QTest::newRow("empty package location") << "" << OrdinaryDir << true;
  // clang-format on
}

void TestUninstallRegistration::machinePackageEntryReplacesUserEntry()
{
  QFETCH(QString, packageLocation);
  QFETCH(QString, dir);
  QFETCH(bool, userEntry);

  setMachinePackageLocation(packageLocation);
  UninstallRegistration::registerProgram(dir);

  const std::unique_ptr<QSettings> entry =
      UninstallRegistration::openKey(UninstallRegistration::keyPath(dir));
  // Expects either no values at all or the full eight.
  QCOMPARE(entry->allKeys().size(), userEntry ? 8 : 0);
}

void TestUninstallRegistration::earlierUserEntryOfPackageFolderIsRemoved()
{
  UninstallRegistration::registerProgram(OrdinaryDir);
  QCOMPARE(UninstallRegistration::openKey(UninstallKey)->allKeys().size(), 8);

  // Registering again after the package appears deletes the earlier user entry for that same
  // folder.
  setMachinePackageLocation(QStringLiteral(R"(C:\Program Files\VelmoVPN\)"));
  UninstallRegistration::registerProgram(OrdinaryDir);

  QVERIFY(UninstallRegistration::openKey(UninstallKey)->allKeys().isEmpty());
}

void TestUninstallRegistration::userEntryOfAnotherFolderStays()
{
  // The user entry names another folder, so the package at the ordinary folder leaves it untouched
  // and does not rewrite it either.
  UninstallRegistration::registerProgram(QStringLiteral("E:/Moved/VelmoVPN"));
  setMachinePackageLocation(QStringLiteral(R"(C:\Program Files\VelmoVPN\)"));
  UninstallRegistration::registerProgram(OrdinaryDir);

  const std::unique_ptr<QSettings> entry = UninstallRegistration::openKey(UninstallKey);
  QCOMPARE(entry->allKeys().size(), 8);
  QCOMPARE(entry->value("InstallLocation").toString(), QStringLiteral(R"(E:\Moved\VelmoVPN)"));
}

QTEST_GUILESS_MAIN(TestUninstallRegistration)
#include "tst_uninstallregistration.moc"
