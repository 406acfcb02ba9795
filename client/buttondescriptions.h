#ifndef VELMOVPN_BUTTONDESCRIPTIONS_H
#define VELMOVPN_BUTTONDESCRIPTIONS_H

#include <QObject>

class QWidget;
class StatusLines;

// What a screen reader says with each button: the state of the connection it acts on. Tab
// reaches only the buttons, so without this a user who cannot see the lines never hears them.
// Qt reports each change of a description to the platform's accessibility bridge.
class ButtonDescriptions : public QObject {
  Q_OBJECT

 public:
  ButtonDescriptions(StatusLines *lines, QWidget *connect1, QWidget *connect2, QWidget *disconnect,
                     QObject *parent);

  void update();

 private:
  static void describe(QWidget *button, const QString &text);

  StatusLines *lines;
  QWidget *connect1;
  QWidget *connect2;
  QWidget *disconnect;
};

#endif
