#ifndef VELMOVPN_CONTENTFIT_H
#define VELMOVPN_CONTENTFIT_H

#include <QObject>

class QWidget;

// Keeps a window at least as tall as its contents need at its width. Qt sets a window's minimum
// size from its layout, but not the height that word-wrapped labels take: such a window keeps
// the size its form gives, and text that appears later (the credentials dialog's hints) or grows
// with the font resolution is cut.
class ContentFit : public QObject {
  Q_OBJECT

 public:
  explicit ContentFit(QWidget *window);

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  void grow();

  QWidget *window;
};

#endif
