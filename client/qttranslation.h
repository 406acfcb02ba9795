#ifndef VELMOVPN_QTTRANSLATION_H
#define VELMOVPN_QTTRANSLATION_H

#include <QStringList>

class QCoreApplication;
class QTranslator;

// Qt's own texts (standard buttons, socket errors) in Russian, like the rest of the window.
namespace QtTranslation {

// Beside the program first, where the Windows package ships the file, then Qt's own folder.
QStringList folders();
// Installs Qt's Russian translation from the first of `folders` that holds it. Returns the
// translator, owned by `app`, or nullptr when no folder holds it.
QTranslator *install(QCoreApplication *app, const QStringList &folders);

}  // namespace QtTranslation

#endif
