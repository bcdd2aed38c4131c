#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QPalette>

#include "ui/qt_support.h"

namespace platform::ui {
namespace {

constexpr int kDotsPerInch = 96;

// Rounds a * b / c to the nearest integer, halves away from zero.
int mul_div(int a, int b, int c) {
  const long long product = static_cast<long long>(a) * b;
  const long long half = c / 2;
  return static_cast<int>(product >= 0 ? (product + half) / c : (product - half) / c);
}

// A proportional Gothic (sans-serif) face with Japanese glyphs, as the dialog faces are.
QString japanese_ui_face() {
  QString fallback;
  for (const QString& family : QFontDatabase::families(QFontDatabase::Japanese)) {
    const bool gothic = family.contains(QStringLiteral("Gothic"), Qt::CaseInsensitive) ||
                        family.contains(QStringLiteral("Sans"), Qt::CaseInsensitive);
    if (gothic && !QFontDatabase::isFixedPitch(family)) return family;
    if (fallback.isEmpty() || (gothic && !fallback.contains(QStringLiteral("Gothic")))) fallback = family;
  }
  return fallback;
}

}  // namespace

ColorRef window_text_color() { return rgb(0, 0, 0); }

Rect DialogBaseUnits::to_pixels(const Rect& r) const {
  return {mul_div(r.left, cx, 4), mul_div(r.top, cy, 8), mul_div(r.right, cx, 4), mul_div(r.bottom, cy, 8)};
}

namespace qt {

QFont dialog_font(std::wstring_view face, int point_size) {
  QString family = to_qstring(face);
  if (!QFontDatabase::hasFamily(family)) {
    if (QString japanese = japanese_ui_face(); !japanese.isEmpty()) family = japanese;
  }
  QFont font(family);
  font.setPixelSize(mul_div(point_size, kDotsPerInch, 72));
  return font;
}

}  // namespace qt

DialogBaseUnits base_units(std::wstring_view font_face, int point_size) {
  const QFontMetrics metrics(qt::dialog_font(font_face, point_size));
  const int alphabet = metrics.horizontalAdvance(QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  return {(alphabet / 26 + 1) / 2, metrics.height()};
}

struct Application::Impl {
  Impl(int& argc, char** argv) : app(argc, argv) {}
  QApplication app;
};

Application::Application(int& argc, char** argv) : impl_(std::make_unique<Impl>(argc, argv)) {
  QPalette colours = QApplication::palette();
  const QColor text = qt::to_qcolor(window_text_color());
  colours.setColor(QPalette::WindowText, text);
  colours.setColor(QPalette::Text, text);
  QApplication::setPalette(colours);
}

Application::~Application() = default;

void process_events() { QApplication::processEvents(QEventLoop::AllEvents); }

}  // namespace platform::ui
