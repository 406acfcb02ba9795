#ifndef VELMOVPN_UNINSTALLREGISTRATION_H
#define VELMOVPN_UNINSTALLREGISTRATION_H

#include <QString>

#include <memory>

class QSettings;

// The product's entry in the current user's list of installed programs.
namespace UninstallRegistration {

// The registry key for a program living in `applicationDir` (with "/" separators): a program
// under "Program Files (x86)" registers as the 32-bit build.
QString keyPath(const QString &applicationDir);

// Windows: the registry key itself. Elsewhere an INI file under the user's configuration
// directory whose path mirrors the key.
std::unique_ptr<QSettings> openKey(const QString &keyPath);

// Writes the entry unless it already has a display name: an existing entry is never changed.
// A program that the Windows Installer package installed is listed once, by that package's
// own machine-wide entry: then no user entry is written, and a user entry left for this same
// folder by an earlier unzipped copy is removed, as its uninstall.bat no longer applies.
void registerProgram(const QString &applicationDir);

}  // namespace UninstallRegistration

#endif
