/*
 * Qt widgets that ask std::function hooks at the moment they draw or handle input. ColoredLabel
 * calls its colour hook on every paint, and CellColorDelegate calls its hook once for each cell it
 * styles. DialogWindow routes Enter, Esc and the close box to its ok and cancel callbacks. Each
 * hook is called on every use, so it must stay callable for as long as the widget lives.
 */
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>

#include "ui/qt_support.h"

namespace platform::ui::qt {

ColoredLabel::ColoredLabel(const QString& text, bool no_prefix, std::function<ColorRef()> color, QWidget* parent)
    : QLabel(text, parent), no_prefix_(no_prefix), color_(std::move(color)) {
  setAlignment(Qt::AlignLeft | Qt::AlignTop);
  setWordWrap(true);
}

void ColoredLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QPalette colours = palette();
  // Only a copy of the palette changes, so the widget's own palette keeps its WindowText.
  colours.setColor(QPalette::WindowText, to_qcolor(color_()));
  // These flags must match the ones text_room measures a label with, or the measured lines will
  // differ from the painted ones.
  const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | (no_prefix_ ? 0 : Qt::TextShowMnemonic);
  style()->drawItemText(&painter, contentsRect(), flags, colours, isEnabled(), text(), QPalette::WindowText);
}

CellColorDelegate::CellColorDelegate(std::function<ColorRef(int, int)> color, QObject* parent)
    : QStyledItemDelegate(parent), color_(std::move(color)) {}

void CellColorDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  // This runs after the base call, so the hook's colour replaces the Text colour that the model or
  // style set.
  option->palette.setColor(QPalette::Text, to_qcolor(color_(index.row(), index.column())));
}

DialogWindow::DialogWindow(std::function<void()> ok, std::function<void()> cancel)
    : ok_(std::move(ok)), cancel_(std::move(cancel)) {}

void DialogWindow::keyPressEvent(QKeyEvent* event) {
  switch (event->key()) {
    case Qt::Key_Enter:
    case Qt::Key_Return:
      // A focused push button takes Enter itself; otherwise it is the dialog's OK.
      if (!qobject_cast<QPushButton*>(focusWidget())) ok_();
      return;
    case Qt::Key_Escape:
      cancel_();
      return;
    default:
      // Keys other than Enter and Esc keep QDialog's usual handling.
      QDialog::keyPressEvent(event);
  }
}

void DialogWindow::closeEvent(QCloseEvent* event) {
  // The dialog decides whether it ends; Qt must not hide the window behind its back.
  event->ignore();
  // Every close request, including the close box, reaches the cancel callback.
  cancel_();
}

}  // namespace platform::ui::qt
