/*
 * Tries each folder in order for Qt's Russian catalogue qtbase_ru and installs the first one that
 * loads.
 */
#include "qttranslation.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace QtTranslation {

QStringList folders()
{
  return {QCoreApplication::applicationDirPath(),
          QLibraryInfo::location(QLibraryInfo::TranslationsPath)};
}

QTranslator *install(QCoreApplication *app, const QStringList &folders)
{
  auto *translator = new QTranslator(app);
  for (const QString &folder : folders) {
    if (translator->load(QStringLiteral("qtbase_ru"), folder)) {
      QCoreApplication::installTranslator(translator);
      return translator;
    }
  }
  // No folder held the catalogue, so the unused translator is freed at once rather than left to
  // the application.
  delete translator;
  return nullptr;
}

}  // namespace QtTranslation
