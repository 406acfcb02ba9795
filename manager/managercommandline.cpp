#include "managercommandline.h"

#include "protocol.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QRegularExpression>

#include <cstdio>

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

}  // namespace

bool ManagerCommandLine::parse(const QStringList &arguments, ManagerOptions *options)
{
  QCoreApplication::setApplicationName(QStringLiteral("velmovpn manager"));
  QCoreApplication::setApplicationVersion(QStringLiteral("1.1"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral("vpn connection manager."));
  parser.addHelpOption();
  parser.addVersionOption();
  const QCommandLineOption deleteOption(QStringList{QStringLiteral("d"), QStringLiteral("delete")},
                                        QStringLiteral("удалить все настройки"));
  const QCommandLineOption portOption(QStringList{QStringLiteral("p"), QStringLiteral("port")},
                                      QStringLiteral("port. По умолчанию 8092."),
                                      QStringLiteral("port"),
                                      QString::number(Protocol::DefaultPort));
  parser.addOption(deleteOption);
  parser.addOption(portOption);
  parser.process(arguments);

  const QString portText = parser.value(portOption);
  const int value = portFromText(portText);
  if (value < 0) {
    std::fprintf(stderr, "%s\n",
                 qPrintable(QStringLiteral("velmovpnman: invalid port %1: a port is a number "
                                           "from 1 to 65535.")
                                .arg(portText)));
    return false;
  }
  options->port = value == 0 ? Protocol::DefaultPort : value;
  options->deleteAll = parser.isSet(deleteOption);
  return true;
}
