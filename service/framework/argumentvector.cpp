#include "argumentvector.h"

#include <QStringList>

ArgumentVector::ArgumentVector(const QStringList &arguments)
{
  for (const QString &argument : arguments)
    texts.push_back(argument.toLocal8Bit());
  for (QByteArray &text : texts)
    pointers.push_back(text.data());
  pointers.push_back(nullptr);
  count = int(texts.size());
}
