/*
 * Looks for a help or version switch and, if there is one, shows its fixed text through a minimal
 * application object instead of opening the window.
 */
#include "clientcommandline.h"

#include "consoleoutput.h"

#include <QStringList>

#ifdef Q_OS_WIN
#include <QApplication>
#include <QMessageBox>
#else
#include <QCoreApplication>
#endif

namespace {

const QString Help = QStringLiteral(
    "Использование: velmovpn [--help | --version]\n"
    "Клиент VelmoVPN: подключение и отключение vpn №1 и vpn №2.\n"
    "Без параметров открывает окно; если клиент уже запущен, показывает его окно.\n"
    "\n"
    "  -h, --help     эта справка\n"
    "  -v, --version  версия программы\n");
const QString Version = QStringLiteral("VelmoVPN 1.2\n");

}  // namespace

namespace ClientCommandLine {

QString answer(const QStringList &arguments)
{
  // mid(1) skips the program name. The first matching switch wins, so "--version --help" gives the
  // version text.
  for (const QString &argument : arguments.mid(1)) {
    if (argument == QLatin1String("-h") || argument == QLatin1String("--help") ||
        argument == QLatin1String("-?") || argument == QLatin1String("/?"))
      return Help;
    if (argument == QLatin1String("-v") || argument == QLatin1String("--version"))
      return Version;
  }
  return QString();
}

int show(int &argc, char **argv, const QString &text)
{
#ifdef Q_OS_WIN
  // A message box needs a QApplication. trimmed() drops the trailing newline that the text keeps
  // for the console.
  QApplication app(argc, argv);
  QMessageBox::information(nullptr, QStringLiteral("VelmoVPN"), text.trimmed());
#else
  QCoreApplication app(argc, argv);
  ConsoleOutput::print(stdout, text);
#endif
  return 0;
}

}  // namespace ClientCommandLine
