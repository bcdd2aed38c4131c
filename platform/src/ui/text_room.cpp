#include <QApplication>
#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>

#include "ui/qt_support.h"

namespace platform::ui {
namespace {

// Tall enough for any number of wrapped lines; only the width limits a label's layout.
constexpr int kUnlimitedHeight = 1 << 20;

TextRoom label_room(const QFontMetrics& metrics, const ControlTemplate& control, const Rect& r, const QString& text) {
  // The flags the label paints with, so the measured lines are the painted ones.
  const int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap | (control.no_prefix ? 0 : Qt::TextShowMnemonic);
  const QRect lines = metrics.boundingRect(QRect(0, 0, r.width(), kUnlimitedHeight), flags, text);
  return {lines.width(), lines.height(), r.width(), r.height()};
}

// A style option for a control of rectangle `r` showing `text`, for asking the style where it goes.
template <class Option>
Option style_option(const QFontMetrics& metrics, const Rect& r, const QString& text) {
  Option option;
  option.rect = QRect(0, 0, r.width(), r.height());
  option.fontMetrics = metrics;
  option.text = text;
  return option;
}

TextRoom button_room(const QFontMetrics& metrics, const Rect& r, const QString& text) {
  const auto option = style_option<QStyleOptionButton>(metrics, r, text);
  const QRect inside = QApplication::style()->subElementRect(QStyle::SE_PushButtonContents, &option);
  const QSize needed = metrics.size(Qt::TextShowMnemonic, text);
  return {needed.width(), needed.height(), inside.width(), inside.height()};
}

TextRoom group_room(const QFontMetrics& metrics, const Rect& r, const QString& text) {
  auto option = style_option<QStyleOptionGroupBox>(metrics, r, text);
  option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
  option.textAlignment = Qt::AlignLeft;
  const QRect caption = QApplication::style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel);
  // The caption's room runs from where the style puts it to the box's right edge.
  return {metrics.horizontalAdvance(text), caption.height(), r.width() - caption.left(), r.height()};
}

}  // namespace

TextRoom text_room(const DialogTemplate& dialog, const ControlTemplate& control, std::wstring_view text) {
  const QFontMetrics metrics(qt::dialog_font(dialog.font_face, dialog.point_size));
  const Rect r = base_units(dialog.font_face, dialog.point_size)
                     .to_pixels({control.x, control.y, control.x + control.cx, control.y + control.cy});
  const QString shown = qt::to_qstring(text);
  switch (control.kind) {
    case ControlKind::kLabel:
      return label_room(metrics, control, r, shown);
    case ControlKind::kPushButton:
      return button_room(metrics, r, shown);
    case ControlKind::kGroupBox:
      return group_room(metrics, r, shown);
    case ControlKind::kListView:
    case ControlKind::kIcon:
      break;
  }
  return {0, 0, r.width(), r.height()};
}

}  // namespace platform::ui
