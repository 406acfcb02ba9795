/*
 * Builds the wire frames between client and manager and takes them apart again. Frame::encode
 * writes the big-endian length, the zero-padded header and the UTF-8 text. Both FrameReader::read
 * overloads use measure to size the next frame from its first four bytes, then decode to split a
 * whole frame into header type and text. Nothing is consumed until a complete frame has arrived.
 */
#include "frame.h"

#include <QIODevice>
#include <QtEndian>

namespace Frame {

QByteArray encode(const QString &text)
{
  // fileSize counts the UTF-16 units of the text, not its UTF-8 bytes: "é" gives fileSize:1 but a
  // two-byte body.
  const QByteArray header =
      QStringLiteral("fileType:message,fileName:null,fileSize:%1;").arg(text.size()).toUtf8();
  const QByteArray body = text.toUtf8();
  // The length covers header and body but not itself: a 5-byte body announces 133.
  const quint32 blockSize = quint32(HeaderSize + body.size());

  // Header bytes beyond the text stay zero, which typeOf uses to find where the header text ends.
  QByteArray frame(LengthSize + HeaderSize, '\0');
  qToBigEndian(blockSize, frame.data());
  frame.replace(LengthSize, header.size(), header);
  frame.append(body);
  return frame;
}

QString typeOf(const QByteArray &block)
{
  const QByteArray header = block.left(HeaderSize);
  const int end = header.indexOf('\0');
  const QString headerText = QString::fromUtf8(end < 0 ? header : header.left(end));
  // For "fileType:message,fileName:null,..." the first field splits into "fileType" and "message",
  // so the type is "message".
  const QStringList parts = headerText.split(QLatin1Char(',')).first().split(QLatin1Char(':'));
  return parts.size() > 1 ? parts.at(1) : QString();
}

}  // namespace Frame

namespace {

// Looks at the first bytes of a stream; returns how many bytes the next frame takes in all
// (0 while even its length has not arrived), or reports an oversized announcement.
FrameReader::Status measure(const QByteArray &lengthBytes, qint64 available, qint64 *frameSize,
                            quint32 *announced)
{
  if (lengthBytes.size() < Frame::LengthSize)
    return FrameReader::Incomplete;
  const quint32 blockSize = qFromBigEndian<quint32>(lengthBytes.constData());
  if (announced)
    *announced = blockSize;
  // A null block carries nothing after its length, so decode gets an empty block and yields empty
  // type and text.
  if (blockSize == Frame::NullBlock) {
    *frameSize = Frame::LengthSize;
    return FrameReader::Ready;
  }
  if (blockSize > Frame::MaxBlockSize)
    return FrameReader::Oversize;
  *frameSize = Frame::LengthSize + qint64(blockSize);
  // The length bytes count toward the size, so a 133-byte block is ready once 137 bytes are
  // available.
  return available >= *frameSize ? FrameReader::Ready : FrameReader::Incomplete;
}

void decode(const QByteArray &frameBytes, ReceivedFrame *frame)
{
  const QByteArray block = frameBytes.mid(Frame::LengthSize);
  frame->type = Frame::typeOf(block);
  frame->text = block.size() > Frame::HeaderSize
                    ? QString::fromUtf8(block.constData() + Frame::HeaderSize,
                                        block.size() - Frame::HeaderSize)
                    : QString();
}

}  // namespace

FrameReader::Status FrameReader::read(QIODevice *device, ReceivedFrame *frame, quint32 *announced)
{
  qint64 frameSize = 0;
  const Status status =
      measure(device->peek(Frame::LengthSize), device->bytesAvailable(), &frameSize, announced);
  if (status == Ready)
    decode(device->read(frameSize), frame);
  return status;
}

FrameReader::Status FrameReader::read(QByteArray *buffer, ReceivedFrame *frame, quint32 *announced)
{
  qint64 frameSize = 0;
  const Status status =
      measure(buffer->left(Frame::LengthSize), buffer->size(), &frameSize, announced);
  if (status == Ready) {
    decode(buffer->left(int(frameSize)), frame);
    buffer->remove(0, int(frameSize));
  }
  return status;
}
