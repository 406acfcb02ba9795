#include "contentfit.h"

#include <QEvent>
#include <QWidget>

ContentFit::ContentFit(QWidget *window) : QObject(window), window(window)
{
  window->installEventFilter(this);
}

bool ContentFit::eventFilter(QObject *, QEvent *event)
{
  // A layout request has reached the layout before any event filter: it is up to date here.
  if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show)
    grow();
  return false;
}

void ContentFit::grow()
{
  // Qt keeps every other window at least as large as its layout's minimum.
  if (!window->hasHeightForWidth())
    return;
  const int height = window->heightForWidth(window->width());
  if (height > window->height())
    window->resize(window->width(), height);
}
