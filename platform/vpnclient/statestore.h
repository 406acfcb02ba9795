#ifndef VELMOVPN_STATESTORE_H
#define VELMOVPN_STATESTORE_H

#include "filelock.h"

#include <QString>

class ClientState;

// The simulated client's state file in its state directory. Callers take the lock first and
// hold it (until destruction) across load, change and save, so that concurrent calls are
// serialised and none of them loses another's change.
class StateStore {
 public:
  explicit StateStore(const QString &dir);
  ~StateStore();
  StateStore(const StateStore &) = delete;
  StateStore &operator=(const StateStore &) = delete;

  // The state directory: VELMOVPN_VPNCLIENT_DIR, else the directory of the running binary.
  static QString defaultDir();

  bool lock(bool exclusive, QString *error);
  // A missing state file is a freshly installed client: no adapters, no accounts.
  bool load(ClientState *state, QString *error) const;
  // Replaces the state file in one step, so a reader sees either the old or the new state.
  bool save(const ClientState &state, QString *error) const;

  QString statePath() const;

 private:
  QString dir;
  FileLock lockFile;
};

#endif
