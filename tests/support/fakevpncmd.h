#ifndef VELMOVPN_FAKEVPNCMD_H
#define VELMOVPN_FAKEVPNCMD_H

#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A recording vpncmd in a directory of its own: every call appends its argument vector to a
// record, and a command prints the text set for it (nothing otherwise). A copy of velmovpnman
// placed beside it runs this fake instead of the simulated VPN client. The directory has a blank
// in its name, as a Windows program directory often has.
class FakeVpncmd {
 public:
  FakeVpncmd();

  bool isValid() const;
  QString dir() const;
  // The full path of the fake program.
  QString program() const;
  // Copies the built velmovpnman beside the fake and returns the copy's path (empty on failure).
  QString copyManager() const;

  // What `command` (the word after /CMD) prints on standard output.
  void setOutput(const QString &command, const QByteArray &output);
  // Lets NicList report the adapter VPN99, or report no adapter at all.
  void setAdapterPresent(bool present);
  // Every call so far, oldest first, each as the argument vector it got.
  QList<QStringList> calls() const;
  void clearCalls();

 private:
  QTemporaryDir temporary;
};

#endif
