#ifndef VELMOVPN_FRAME_H
#define VELMOVPN_FRAME_H

#include <QByteArray>
#include <QString>

class QIODevice;

// The wire frame between the desktop client and the manager: a 4-byte big-endian block length
// (what QDataStream writes for a QByteArray), a 128-byte zero-padded header
// "fileType:message,fileName:null,fileSize:<UTF-16 length>;" and the UTF-8 text.
namespace Frame {

constexpr int HeaderSize = 128;
constexpr int LengthSize = 4;
// QDataStream's mark for a null byte array: nothing follows it.
constexpr quint32 NullBlock = 0xFFFFFFFFu;
// A peer announcing a larger block is not buffered for; its connection is closed.
constexpr quint32 MaxBlockSize = 1024 * 1024;

QByteArray encode(const QString &text);

// The frame's type: the part after the first ":" of the first ","-field of the header text,
// which ends at the header's first zero byte. Empty when there is no such part.
QString typeOf(const QByteArray &block);

}  // namespace Frame

struct ReceivedFrame {
  QString type;
  QString text;

  bool isMessage() const { return type == QLatin1String("message"); }
};

// Takes complete frames off the front of a byte stream. An incomplete frame is left where it is
// (in the device's buffer, or in the caller's byte array) until the rest of it has arrived.
class FrameReader {
 public:
  enum Status { Ready, Incomplete, Oversize };

  // Reads the next frame from a device that is fed by the event loop (a socket).
  static Status read(QIODevice *device, ReceivedFrame *frame, quint32 *announced = nullptr);
  // Same over bytes the caller collects; a complete frame is removed from the front of `buffer`.
  static Status read(QByteArray *buffer, ReceivedFrame *frame, quint32 *announced = nullptr);
};

#endif
