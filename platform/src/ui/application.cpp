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

// The templates name proportional Japanese Gothic faces that no Linux machine has. They are drawn
// with the one proportional Gothic face the setup installs, chosen by name, so a window looks the
// same on every machine whatever other fonts it has.
constexpr char kStandInFace[] = "IPAPGothic";
constexpr const wchar_t* kFacesWithStandIn[] = {L"MS UI Gothic", L"ＭＳ Ｐゴシック"};

bool has_stand_in(std::wstring_view face) {
  for (const wchar_t* named : kFacesWithStandIn)
    if (face == named) return true;
  return false;
}

}  // namespace

ColorRef window_text_color() { return rgb(0, 0, 0); }

Rect DialogBaseUnits::to_pixels(const Rect& r) const {
  return {mul_div(r.left, cx, 4), mul_div(r.top, cy, 8), mul_div(r.right, cx, 4), mul_div(r.bottom, cy, 8)};
}

namespace qt {

QFont dialog_font(std::wstring_view face, int point_size) {
  QString family = to_qstring(face);
  if (has_stand_in(face) || !QFontDatabase::hasFamily(family)) family = QString::fromLatin1(kStandInFace);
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

std::optional<std::string> missing_font_problem() {
  if (QFontDatabase::hasFamily(QString::fromLatin1(kStandInFace))) return std::nullopt;
  return std::string("the dialog font ") + kStandInFace + " is not installed; install the package fonts-ipafont-gothic (./run setup does)";
}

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
