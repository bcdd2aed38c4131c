#pragma once
// Conversions between the ui module's plain types and Qt's, and the module's Qt widgets.

#include <QColor>
#include <QDialog>
#include <QFont>
#include <QLabel>
#include <QString>
#include <QStyledItemDelegate>

#include <functional>
#include <string>
#include <string_view>

#include "platform/ui.h"

namespace platform::ui::qt {

inline QString to_qstring(std::wstring_view text) {
  return QString::fromWCharArray(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::wstring to_wstring(const QString& text) { return text.toStdWString(); }
inline QColor to_qcolor(ColorRef c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// The font of a template: the face, or an installed Japanese Gothic face standing in for one the
// machine lacks, at the point size in pixels of a 96-dots-per-inch screen.
QFont dialog_font(std::wstring_view face, int point_size);

// The top-level widget of a created dialog, else nullptr.
QWidget* window_of(const Dialog* dialog);

// A static text whose colour is asked for each time it paints.
class ColoredLabel final : public QLabel {
 public:
  ColoredLabel(const QString& text, bool no_prefix, std::function<ColorRef()> color, QWidget* parent);
  ColorRef color() const { return color_(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool no_prefix_;
  std::function<ColorRef()> color_;
};

// Paints each cell of a list in the colour its hook gives.
class CellColorDelegate final : public QStyledItemDelegate {
 public:
  CellColorDelegate(std::function<ColorRef(int row, int column)> color, QObject* parent);

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

 private:
  std::function<ColorRef(int, int)> color_;
};

// The top-level window of a dialog: Enter, Esc and the close box go to the dialog's handlers.
class DialogWindow final : public QDialog {
 public:
  DialogWindow(std::function<void()> ok, std::function<void()> cancel);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  std::function<void()> ok_;
  std::function<void()> cancel_;
};

}  // namespace platform::ui::qt
