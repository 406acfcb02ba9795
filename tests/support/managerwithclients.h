#ifndef VELMOVPN_MANAGERWITHCLIENTS_H
#define VELMOVPN_MANAGERWITHCLIENTS_H

#include "frameclient.h"
#include "managerprocess.h"

#include <memory>
#include <vector>

// A real velmovpnman and a number of frame clients connected to it, started together: start()
// returns once the manager has logged every one of them as connected, so a request sent next
// reaches a manager that knows all of them.
class ManagerWithClients {
 public:
  explicit ManagerWithClients(int clientCount);

  ManagerWithClients(const ManagerWithClients &) = delete;
  ManagerWithClients &operator=(const ManagerWithClients &) = delete;

  bool start();
  ManagerProcess &manager();
  FrameClient &client(int index);
  int clientCount() const;

 private:
  ManagerProcess process;
  std::vector<std::unique_ptr<FrameClient>> clients;
};

#endif
