#ifndef VELMOVPN_CONSOLEOUTPUT_H
#define VELMOVPN_CONSOLEOUTPUT_H

#include <QIODevice>

#include <cstdio>
#include <memory>

class QTextDecoder;

// Standard output or standard error as a device for UTF-8 text, so that Russian texts and
// non-ASCII paths arrive whole wherever the stream leads. A Windows console shows 8-bit text
// through its code page, which lacks most characters: there the text goes in as UTF-16 through
// the console's wide-character function. A file, a pipe or a Unix terminal gets the UTF-8
// bytes. Lines end as the platform's text files end them. Unbuffered: what is written is out
// when write() returns.
class ConsoleOutput : public QIODevice {
  Q_OBJECT
 public:
  explicit ConsoleOutput(FILE *stream, QObject *parent = nullptr);
  ~ConsoleOutput() override;

  // Writes one text to the stream at once.
  static void print(FILE *stream, const QString &text);

  bool isSequential() const override;

 protected:
  qint64 readData(char *data, qint64 maxSize) override;
  qint64 writeData(const char *data, qint64 size) override;

 private:
  FILE *stream;
  // Only for a Windows console; keeps a character whose bytes came in two writes.
  std::unique_ptr<QTextDecoder> consoleText;
};

#endif
