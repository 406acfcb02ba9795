/*
 * Resolves test locations from macros fixed at build time, and asks the OS for a free loopback
 * port.
 */
#include "testpaths.h"

#include <QHostAddress>
#include <QTcpServer>

namespace TestPaths {

QString binDir()
{
  return QStringLiteral(VELMOVPN_TEST_BIN_DIR);
}

QString program(const QString &name)
{
  return binDir() + QLatin1Char('/') + name;
}

QString recordingBinDir()
{
  return QStringLiteral(VELMOVPN_TEST_SOURCE_DIR "/platform/bin");
}

quint16 freePort()
{
  // The server closes on return, so another socket may take the port before the caller uses it.
  QTcpServer server;
  server.listen(QHostAddress::LocalHost, 0);
  return server.serverPort();
}

}  // namespace TestPaths
