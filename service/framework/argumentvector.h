#ifndef VELMOVPN_ARGUMENTVECTOR_H
#define VELMOVPN_ARGUMENTVECTOR_H

#include <QByteArray>

#include <vector>

class QStringList;

// An argc/argv pair over the local 8-bit forms of a list of arguments: the toolkit decodes an
// argv that is not the process's own with that code page. An application object built on it
// keeps both, so this must outlive the application.
class ArgumentVector {
 public:
  explicit ArgumentVector(const QStringList &arguments);
  ArgumentVector(const ArgumentVector &) = delete;
  ArgumentVector &operator=(const ArgumentVector &) = delete;

  int &argc() { return count; }
  char **argv() { return pointers.data(); }

  // The texts of an argc/argv pair; of the process's own whole, whatever characters they hold.
  static QStringList decode(int argc, char **argv);

 private:
  std::vector<QByteArray> texts;
  std::vector<char *> pointers;
  int count;
};

#endif
