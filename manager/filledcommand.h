#ifndef VELMOVPN_FILLEDCOMMAND_H
#define VELMOVPN_FILLEDCOMMAND_H

#include <QString>
#include <QStringList>

// One command line built from a template, kept as the program and its argument vector.
//
// The template is split into words first and only then are the values put in, each into the
// word that holds its placeholder, in one pass. So a value reaches the program as part of
// exactly one argument whatever blanks or quotes it holds, and a value that itself looks like a
// placeholder ("%1") is never substituted again.
class FilledCommand {
 public:
  FilledCommand() = default;

  // Words are separated by blanks; a stretch in double quotes is one word. `secret` is the index
  // of the value that must never be displayed (-1: none); the password mask stands for it.
  static FilledCommand fromTemplate(const QString &templateText, const QStringList &values = {},
                                    int secret = -1);

  // This command's words put in place of the word "%1" of `wrapperTemplate`.
  FilledCommand wrappedIn(const QString &wrapperTemplate) const;

  bool isEmpty() const { return words.isEmpty(); }
  QString program() const;
  QStringList arguments() const;
  // The line as run, each word quoted where it has to be (blanks, double quotes, empty) so that
  // the line splits back into the same words, with the secret masked. A program that the
  // template puts in double quotes keeps them, as the line the template spells out has it.
  QString toString() const;

 private:
  QStringList words;
  QStringList shownWords;
  bool programQuoted = false;
};

#endif
