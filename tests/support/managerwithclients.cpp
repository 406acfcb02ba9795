/*
 * Starts a manager process and connects each frame client to its port in turn. It then polls the
 * manager's log until it holds at least as many client-connected lines as there are clients. Any
 * failed step makes start() return false.
 */
#include "managerwithclients.h"

#include <QTest>

ManagerWithClients::ManagerWithClients(int clientCount)
{
  for (int i = 0; i < clientCount; ++i)
    clients.push_back(std::make_unique<FrameClient>());
}

bool ManagerWithClients::start()
{
  if (!process.start())
    return false;
  for (const std::unique_ptr<FrameClient> &client : clients) {
    if (!client->connectTo(process.port()))
      return false;
  }
  const QString connected = QStringLiteral("INFO :: Client connected");
  return QTest::qWaitFor([&] { return process.logCount(connected) >= clientCount(); }, 30000);
}

ManagerProcess &ManagerWithClients::manager()
{
  return process;
}

FrameClient &ManagerWithClients::client(int index)
{
  return *clients.at(size_t(index));
}

int ManagerWithClients::clientCount() const
{
  return int(clients.size());
}
