#ifndef VELMOVPN_WAITCONDITION_H
#define VELMOVPN_WAITCONDITION_H

#include <QString>

class QJsonObject;
struct CtlOptions;

// What `--wait` waits for, judged on each status the manager sends: after "connect N", that
// connection N reads Connected, and it has failed if it reads Offline on the way; after
// "disconnect", that both read Offline.
class WaitCondition {
 public:
  enum Verdict { Pending, Reached, Failed };

  explicit WaitCondition(const CtlOptions &options);

  Verdict judge(const QJsonObject &status) const;
  // Why the wait ended without success, for the user.
  QString failure(Verdict verdict, int timeoutMs) const;

 private:
  int id;
};

#endif
