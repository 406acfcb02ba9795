// A listener on the manager's side for tests that need one run by another user: it takes
// connections on a loopback port of the system's choosing and prints that port, asks every
// client for credentials and prints the text of every request it receives, one to a line.
#include "scriptedmanager.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
  QCoreApplication app(argc, argv);
  ScriptedManager manager;
  if (!manager.listen())
    return 1;
  QTextStream out(stdout);
  out << manager.port() << Qt::endl;
  QObject::connect(&manager.server, &QTcpServer::newConnection, &manager, [&manager] {
    manager.reply(QStringLiteral(R"({"action":"need_cred","msg_id":1})"));
  });
  QObject::connect(&manager, &ScriptedManager::requestReceived, &manager,
                   [&out](const QString &text) { out << text << Qt::endl; });
  return app.exec();
}
