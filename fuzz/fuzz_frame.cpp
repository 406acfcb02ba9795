#include "frame.h"

#include <QByteArray>
#include <QList>

#include <cstddef>
#include <cstdint>

// Feeds arbitrary bytes to the frame reader in two pieces, as a socket would deliver them, and
// checks that the split never changes what comes out.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));

  QByteArray whole = bytes;
  QList<ReceivedFrame> expected;
  ReceivedFrame frame;
  while (FrameReader::read(&whole, &frame) == FrameReader::Ready)
    expected.append(frame);

  const int cut = size ? int(data[0] % (size + 1)) : 0;
  QByteArray piecewise = bytes.left(cut);
  QList<ReceivedFrame> got;
  while (FrameReader::read(&piecewise, &frame) == FrameReader::Ready)
    got.append(frame);
  piecewise += bytes.mid(cut);
  while (FrameReader::read(&piecewise, &frame) == FrameReader::Ready)
    got.append(frame);

  if (got.size() != expected.size() || piecewise != whole)
    __builtin_trap();
  for (int i = 0; i < got.size(); ++i) {
    if (got.at(i).type != expected.at(i).type || got.at(i).text != expected.at(i).text)
      __builtin_trap();
    // A frame re-encoded from a message text reads back the same.
    if (got.at(i).isMessage()) {
      QByteArray again = Frame::encode(got.at(i).text);
      ReceivedFrame back;
      if (FrameReader::read(&again, &back) != FrameReader::Ready || back.text != got.at(i).text)
        __builtin_trap();
    }
  }
  return 0;
}
