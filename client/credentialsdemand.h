#ifndef VELMOVPN_CREDENTIALSDEMAND_H
#define VELMOVPN_CREDENTIALSDEMAND_H

#include <QObject>

// Decides what a "need_cred" reply does. The dialog opens from the event loop, once for requests
// that arrive together: opened from inside the socket's read, its event loop would hold back the
// frames behind this one until it closes, and a further "need_cred" among them would reopen it.
// Once the user has cancelled it, the manager's further requests only leave a hint in the
// status bar, until the user opens the dialog from the menu or the manager stops asking: the
// manager asks at every poll, and a dialog that comes back every 10 s takes the keyboard each
// time.
class CredentialsDemand : public QObject {
  Q_OBJECT

 public:
  explicit CredentialsDemand(QObject *parent = nullptr);

  void needCredentials();
  // A reply other than "need_cred": the manager has what it needs.
  void satisfied();
  void openedByUser();
  void dialogClosed(bool accepted);

 signals:
  void dialogWanted();
  // The status bar's hint; an empty text takes it away.
  void hintChanged(const QString &text);

 private:
  void setHint(bool shown);

  bool queued = false;
  bool declined = false;
  bool hintShown = false;
};

#endif
