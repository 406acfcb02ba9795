#ifndef VELMOVPN_SECRETMASK_H
#define VELMOVPN_SECRETMASK_H

#include <QString>

// Hides the password of a request before its text goes to the log.
class SecretMask {
 public:
  // The text as received, with the value of every "pwd" key replaced by "********". The text
  // need not be valid JSON: a value that runs to the end of the text is hidden to the end.
  static QString maskRequest(const QString &text);
};

#endif
