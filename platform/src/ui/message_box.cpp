/*
 * Shows modal message boxes through Qt, unless a ScopedMessageBoxes replacement is current, in
 * which case the request goes to that instead. app_message_box puts a warning icon on boxes that
 * name no icon and captions them with the program's file name. WaitCursor sets Qt's override
 * cursor for its lifetime.
 */
#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>

#include "ui/qt_support.h"

namespace platform::ui {
namespace {

// Only these bits of a type choose the icon; bits outside the mask never change it.
constexpr unsigned kIconMask = 0xF0;

QMessageBox::Icon icon_of(unsigned type) {
  switch (type & kIconMask) {
    case kMbIconError:
      return QMessageBox::Critical;
    case kMbIconWarning:
      return QMessageBox::Warning;
    case kMbIconInformation:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

// The toolkit's own box, modal over its owner.
class QtMessageBoxes final : public MessageBoxes {
 public:
  int show(const MessageBoxRequest& request) override {
    QWidget* parent = qt::window_of(request.owner);
    QMessageBox box(icon_of(request.type), qt::to_qstring(request.caption), qt::to_qstring(request.text),
                    QMessageBox::Ok, parent);
    box.exec();
    // The box offers only OK, so this returns kIdOk however the user closed it.
    return kIdOk;
  }
};

}  // namespace

int message_box(const Dialog* owner, std::wstring_view text, std::wstring_view caption, unsigned type) {
  MessageBoxRequest request{std::wstring(text), std::wstring(caption), type, owner};
  if (MessageBoxes* replacement = ScopedMessageBoxes::current()) return replacement->show(request);
  QtMessageBoxes boxes;
  return boxes.show(request);
}

int app_message_box(std::wstring_view text, unsigned type) {
  // For example, type 0 becomes kMbIconWarning, while a type with icon bits set keeps them.
  if ((type & kIconMask) == 0) type |= kMbIconWarning;
  const QStringList arguments = QCoreApplication::arguments();
  // With no arguments the caption is empty; "/opt/x/app.bin" gives "app".
  const std::wstring caption = arguments.isEmpty() ? std::wstring() : qt::to_wstring(QFileInfo(arguments.first()).completeBaseName());
  return message_box(main_window(), text, caption, type);
}

WaitCursor::WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
WaitCursor::~WaitCursor() { QApplication::restoreOverrideCursor(); }
// This is true while any override cursor is set, not only a WaitCursor's.
bool wait_cursor_shown() { return QApplication::overrideCursor() != nullptr; }

}  // namespace platform::ui
