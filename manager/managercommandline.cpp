#include "managercommandline.h"

#include "consoleoutput.h"
#include "protocol.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>

#include <cstdlib>

namespace {

// A port value as given: 0 when it is to fall back to the default, -1 when it is a number that
// no port can have.
int portFromText(const QString &text)
{
  static const QRegularExpression number(QStringLiteral("^\\s*[+-]?\\d+\\s*$"));
  if (!number.match(text).hasMatch())
    return 0;
  bool ok = false;
  const qlonglong value = text.toLongLong(&ok, 10);
  if (ok && value == 0)
    return 0;
  return ok && value >= 1 && value <= 65535 ? int(value) : -1;
}

// Ends the program as the parser's own showHelp() and showVersion() do, with the text printed
// here.
[[noreturn]] void endWith(const QString &text)
{
  ConsoleOutput::print(stdout, text);
  std::exit(EXIT_SUCCESS);
}

}  // namespace

bool ManagerCommandLine::parse(const QStringList &arguments, ManagerOptions *options)
{
  QCoreApplication::setApplicationName(QStringLiteral("velmovpn manager"));
  QCoreApplication::setApplicationVersion(QStringLiteral("1.1"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("vpn connection manager."));
  const QCommandLineOption helpOption = parser.addHelpOption();
  const QCommandLineOption versionOption = parser.addVersionOption();
  const QCommandLineOption deleteOption(QStringList{QStringLiteral("d"), QStringLiteral("delete")},
                                        QStringLiteral("удалить все настройки"));
  const QCommandLineOption portOption(QStringList{QStringLiteral("p"), QStringLiteral("port")},
                                      QStringLiteral("port. По умолчанию 8092."),
                                      QStringLiteral("port"),
                                      QString::number(Protocol::DefaultPort));
  parser.addOption(deleteOption);
  parser.addOption(portOption);
  if (!parser.parse(arguments)) {
    ConsoleOutput::print(stderr, QCoreApplication::applicationName() + QLatin1String(": ") +
                                     parser.errorText() + QLatin1Char('\n'));
    return false;
  }
  if (parser.isSet(versionOption))
    endWith(QCoreApplication::applicationName() + QLatin1Char(' ') +
            QCoreApplication::applicationVersion() + QLatin1Char('\n'));
  // --help-all would add the toolkit's own options, none of which the manager takes.
  if (parser.isSet(helpOption) || parser.isSet(QStringLiteral("help-all")))
    endWith(parser.helpText());

  const QString portText = parser.value(portOption);
  const int value = portFromText(portText);
  if (value < 0) {
    ConsoleOutput::print(stderr, QStringLiteral("velmovpnman: invalid port %1: a port is a "
                                                "number from 1 to 65535.\n")
                                     .arg(portText));
    return false;
  }
  options->port = value == 0 ? Protocol::DefaultPort : value;
  options->deleteAll = parser.isSet(deleteOption);
  return true;
}
