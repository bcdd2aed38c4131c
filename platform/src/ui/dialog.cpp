/*
 * Builds dialogs described by templates out of Qt widgets and drives them. Each Dialog owns a
 * shared DialogState, built by create(), that holds the window, the widgets by control id, the
 * list views, the command, timer and colour callbacks, and the timers. Control and ListView are
 * handles that keep a weak pointer to that state plus an id. Every call locks the state and does
 * nothing, returning false, -1, empty or the default colour, once the state is gone or has no
 * window. Buttons, menu items and the window's OK and Cancel all go through run_command. Positions
 * given in dialog units become pixels through the base units of the template's font.
 */
#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <map>
#include <vector>

#include "platform/time.h"
#include "ui/qt_support.h"
#include "ui/window_registry.h"

namespace platform::ui {

namespace {

// kLeft, and any value not listed, gives left alignment. Vertical alignment is always centred.
Qt::Alignment alignment(ColumnFormat format) {
  switch (format) {
    case ColumnFormat::kRight:
      return Qt::AlignRight | Qt::AlignVCenter;
    case ColumnFormat::kCenter:
      return Qt::AlignHCenter | Qt::AlignVCenter;
    case ColumnFormat::kLeft:
      break;
  }
  return Qt::AlignLeft | Qt::AlignVCenter;
}

// The view starts with no columns; insert_column adds them. Sorting and header clicks are off, so
// rows stay where they were inserted and match the item indices ListView uses.
QTreeWidget* make_list_view(QWidget* parent) {
  auto* view = new QTreeWidget(parent);
  view->setColumnCount(0);
  view->setRootIsDecorated(false);
  view->setItemsExpandable(false);
  view->setUniformRowHeights(true);
  view->setSortingEnabled(false);
  view->setSelectionMode(QAbstractItemView::SingleSelection);
  view->setSelectionBehavior(QAbstractItemView::SelectRows);
  view->setFrameShape(QFrame::StyledPanel);
  view->header()->setSectionsClickable(false);
  view->header()->setSectionsMovable(false);
  view->header()->setStretchLastSection(false);
  view->header()->setMinimumSectionSize(0);
  view->header()->setDefaultAlignment(Qt::AlignCenter);
  return view;
}

}  // namespace

namespace detail {

// Everything a live dialog owns; control handles reach it through a weak pointer.
struct DialogState {
  // formats holds one entry per column, in column order. Its size is the column count ListView
  // checks against, not the view's own count.
  struct List {
    QTreeWidget* view = nullptr;
    std::vector<ColumnFormat> formats;
  };

  // The Dialog destructor resets window, so a handle that still locks this state finds no window
  // and does nothing.
  explicit DialogState(Dialog& owner, DialogTemplate tmpl) : owner(owner), tmpl(std::move(tmpl)) {}

  void build();
  QWidget* widget(int id) const {
    auto it = controls.find(id);
    return it == controls.end() ? nullptr : it->second;
  }
  List* list(int id) {
    auto it = lists.find(id);
    return it == lists.end() ? nullptr : &it->second;
  }
  // A registered, non-empty handler wins, even for kIdOk and kIdCancel. Without one, OK and Cancel
  // fall back to the virtual on_ok and on_cancel, and any other id does nothing.
  void run_command(int id) {
    if (auto it = commands.find(id); it != commands.end() && it->second) it->second();
    else if (id == kIdOk) owner.on_ok();
    else if (id == kIdCancel) owner.on_cancel();
  }
  // A hook that returns an empty optional falls back to the window text colour.
  ColorRef label_color(int id) const {
    if (color_hook)
      if (auto color = color_hook(id)) return *color;
    return window_text_color();
  }
  ColorRef cell_color(int list_id, int item, int sub_item) const {
    if (auto it = cell_hooks.find(list_id); it != cell_hooks.end() && it->second)
      if (auto color = it->second(item, sub_item)) return *color;
    return window_text_color();
  }
  // The menu bar, if any, takes its size-hint height at the top and the client area fills the
  // rest. This runs after build and again after set_menu.
  void lay_out_client() {
    const int top = menu_bar ? menu_bar->sizeHint().height() : 0;
    if (menu_bar) menu_bar->setGeometry(0, 0, window->width(), top);
    client->setGeometry(0, top, window->width(), window->height() - top);
  }
  static QWidget* window_of(const Dialog& dialog) { return dialog.state_->window.get(); }
  void on_ok() { owner.on_ok(); }
  void on_cancel() { owner.on_cancel(); }
  bool init_dialog() { return owner.on_init_dialog(); }

  Dialog& owner;
  DialogTemplate tmpl;
  QFont font;
  DialogBaseUnits units;
  std::unique_ptr<qt::DialogWindow> window;
  QWidget* client = nullptr;
  QMenuBar* menu_bar = nullptr;
  std::map<int, QAction*> menu_actions;
  std::map<int, QWidget*> controls;
  std::map<int, List> lists;
  std::map<int, std::function<void()>> commands;
  std::function<void(std::uintptr_t)> timer_handler;
  ControlColorHook color_hook;
  std::map<int, CellColorHook> cell_hooks;
  std::map<std::uintptr_t, std::unique_ptr<QTimer>> timers;
  std::unique_ptr<WindowRegistration> registration;
  std::optional<int> result;
  bool modal = false;
};

// Runs from create() only while window is null. font and units must be set first, because every
// geometry below is converted through units.
void DialogState::build() {
  font = qt::dialog_font(tmpl.font_face, tmpl.point_size);
  units = base_units(tmpl.font_face, tmpl.point_size);
  window = std::make_unique<qt::DialogWindow>([this] { on_ok(); }, [this] { on_cancel(); });
  Qt::WindowFlags flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (tmpl.system_menu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  window->setWindowFlags(flags);
  window->setFont(font);
  window->setWindowTitle(qt::to_qstring(tmpl.caption));
  // For example, with a horizontal base unit of 6, a template x of 0 and cx of 200 give right =
  // mul_div(200, 6, 4) = 300 px.
  const Rect frame = units.to_pixels({tmpl.x, tmpl.y, tmpl.x + tmpl.cx, tmpl.y + tmpl.cy});
  window->setGeometry(frame.left, frame.top, frame.width(), frame.height());
  // The window size is fixed, so the user cannot resize it.
  window->setFixedSize(frame.width(), frame.height());
  client = new QWidget(window.get());
  lay_out_client();

  // Tab order is chained in template order among tab-stop controls only. Other controls are
  // skipped.
  QWidget* previous_stop = nullptr;
  for (const ControlTemplate& c : tmpl.controls) {
    QWidget* widget = nullptr;
    switch (c.kind) {
      case ControlKind::kPushButton: {
        auto* button = new QPushButton(qt::to_qstring(c.text), client);
        button->setAutoDefault(true);  // a focused button takes Enter
        button->setDefault(c.default_button);
        const int id = c.id;
        QObject::connect(button, &QPushButton::clicked, [this, id] { run_command(id); });
        widget = button;
        break;
      }
      case ControlKind::kGroupBox:
        widget = new QGroupBox(qt::to_qstring(c.text), client);
        break;
      case ControlKind::kLabel: {
        const int id = c.id;
        // The label gets a callback instead of a colour, so it reads label_color, and through it
        // the current hook, each time it calls back.
        widget = new qt::ColoredLabel(qt::to_qstring(c.text), c.no_prefix, [this, id] { return label_color(id); }, client);
        break;
      }
      case ControlKind::kIcon: {
        auto* icon = new QLabel(client);
        // Uses the application's window icon, or the style's computer icon when none is set, drawn
        // at the control's pixel size.
        const QIcon source = QApplication::windowIcon().isNull()
                                 ? QApplication::style()->standardIcon(QStyle::SP_ComputerIcon)
                                 : QApplication::windowIcon();
        const Rect r = units.to_pixels({c.x, c.y, c.x + c.cx, c.y + c.cy});
        icon->setPixmap(source.pixmap(r.width(), r.height()));
        widget = icon;
        break;
      }
      case ControlKind::kListView: {
        QTreeWidget* view = make_list_view(client);
        const int id = c.id;
        view->setItemDelegate(new qt::CellColorDelegate(
            [this, id](int row, int column) { return cell_color(id, row, column); }, view));
        lists[c.id].view = view;
        widget = view;
        break;
      }
    }
    const Rect r = units.to_pixels({c.x, c.y, c.x + c.cx, c.y + c.cy});
    widget->setGeometry(r.left, r.top, r.width(), r.height());
    widget->setEnabled(c.enabled);
    widget->setVisible(c.visible);
    widget->setFocusPolicy(c.tab_stop ? Qt::StrongFocus : Qt::NoFocus);
    if (c.tab_stop) {
      if (previous_stop) QWidget::setTabOrder(previous_stop, widget);
      previous_stop = widget;
    }
    // Only positive ids can be looked up, so controls with id 0 or below are built but unreachable
    // through item(). When ids repeat, the later control wins.
    if (c.id > 0) controls[c.id] = widget;
  }
}

}  // namespace detail

using detail::DialogState;

QWidget* qt::window_of(const Dialog* dialog) { return dialog ? DialogState::window_of(*dialog) : nullptr; }

// ---- Control ------------------------------------------------------------------------------------

namespace {

// Returns null if the state is gone, its window is not built or already destroyed, or the id is
// unknown.
QWidget* widget_of(const std::weak_ptr<DialogState>& owner, int id) {
  auto state = owner.lock();
  return state && state->window ? state->widget(id) : nullptr;
}

// right and bottom are left + width and top + height, one past the last pixel.
Rect rect_of(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

}  // namespace

bool Control::valid() const { return widget_of(owner_, id_) != nullptr; }

bool Control::set_text(std::wstring_view text) {
  QWidget* w = widget_of(owner_, id_);
  if (!w) return false;
  const QString value = qt::to_qstring(text);
  // The casts are tried in this order. A widget of any other kind gets its window title set
  // instead.
  if (auto* label = qobject_cast<QLabel*>(w)) label->setText(value);
  else if (auto* button = qobject_cast<QAbstractButton*>(w)) button->setText(value);
  else if (auto* group = qobject_cast<QGroupBox*>(w)) group->setTitle(value);
  else w->setWindowTitle(value);
  return true;
}

std::wstring Control::text() const {
  QWidget* w = widget_of(owner_, id_);
  if (!w) return {};
  if (auto* label = qobject_cast<QLabel*>(w)) return qt::to_wstring(label->text());
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return qt::to_wstring(button->text());
  if (auto* group = qobject_cast<QGroupBox*>(w)) return qt::to_wstring(group->title());
  return qt::to_wstring(w->windowTitle());
}

bool Control::enable(bool enabled) {
  QWidget* w = widget_of(owner_, id_);
  if (!w) return false;
  w->setEnabled(enabled);
  return true;
}

bool Control::enabled() const {
  QWidget* w = widget_of(owner_, id_);
  return w && w->isEnabled();
}

bool Control::show(bool shown) {
  QWidget* w = widget_of(owner_, id_);
  if (!w) return false;
  w->setVisible(shown);
  return true;
}

bool Control::shown() const {
  QWidget* w = widget_of(owner_, id_);
  return w && !w->isHidden();
}

// Compares against the focus widget of the top-level window, so this can be true while that window
// is inactive.
bool Control::has_focus() const {
  QWidget* w = widget_of(owner_, id_);
  return w && w->window()->focusWidget() == w;
}

// Screen coordinates, unlike client_rect, which is the geometry relative to the client area.
Rect Control::window_rect() const {
  QWidget* w = widget_of(owner_, id_);
  if (!w) return {};
  return rect_of(QRect(w->mapToGlobal(QPoint(0, 0)), w->size()));
}

Rect Control::client_rect() const {
  QWidget* w = widget_of(owner_, id_);
  return w ? rect_of(w->geometry()) : Rect{};
}

bool Control::move(int x, int y, int width, int height, bool repaint) {
  QWidget* w = widget_of(owner_, id_);
  if (!w) return false;
  // Negative sizes are clamped to 0.
  w->setGeometry(x, y, std::max(width, 0), std::max(height, 0));
  if (repaint) w->update();
  return true;
}

// Only enabled, non-hidden buttons can be clicked. The click runs the button's command before this
// returns.
bool Control::click() {
  auto* button = qobject_cast<QAbstractButton*>(widget_of(owner_, id_));
  if (!button || !button->isEnabled() || button->isHidden()) return false;
  button->click();
  return true;
}

// Controls that are not coloured labels report the window text colour.
ColorRef Control::text_color() const {
  auto* label = dynamic_cast<qt::ColoredLabel*>(widget_of(owner_, id_));
  return label ? label->color() : window_text_color();
}

// ---- ListView -----------------------------------------------------------------------------------

namespace {

DialogState::List* list_of(const std::weak_ptr<DialogState>& owner, int id) {
  auto state = owner.lock();
  return state && state->window ? state->list(id) : nullptr;
}

}  // namespace

// A column past the end is clamped to append. For example, with 2 columns, inserting at 5 gives
// column 2 and a count of 3. The shift runs right to left so each cell is copied before it is
// overwritten.
int ListView::insert_column(int column, std::wstring_view heading, ColumnFormat format, int width) {
  DialogState::List* list = list_of(owner_, id_);
  if (!list || column < 0) return -1;
  QTreeWidget* view = list->view;
  const int count = static_cast<int>(list->formats.size());
  column = std::min(column, count);
  // The extra column must exist before the shift can write into it.
  view->setColumnCount(count + 1);
  // Shift the later columns right, headings and cells alike.
  QTreeWidgetItem* header = view->headerItem();
  for (int c = count; c > column; --c) {
    header->setText(c, header->text(c - 1));
    header->setTextAlignment(c, alignment(list->formats[c - 1]));
    view->header()->resizeSection(c, view->header()->sectionSize(c - 1));
    for (int row = 0; row < view->topLevelItemCount(); ++row) {
      QTreeWidgetItem* item = view->topLevelItem(row);
      item->setText(c, item->text(c - 1));
      item->setTextAlignment(c, alignment(list->formats[c - 1]));
    }
  }
  // formats changes only after the shift, which still reads the old indices c - 1.
  list->formats.insert(list->formats.begin() + column, format);
  header->setText(column, qt::to_qstring(heading));
  header->setTextAlignment(column, alignment(format));
  view->header()->resizeSection(column, std::max(width, 0));
  for (int row = 0; row < view->topLevelItemCount(); ++row) {
    // Every existing row gets an empty cell in the new column.
    view->topLevelItem(row)->setText(column, QString());
    view->topLevelItem(row)->setTextAlignment(column, alignment(format));
  }
  return column;
}

int ListView::column_count() const {
  DialogState::List* list = list_of(owner_, id_);
  return list ? static_cast<int>(list->formats.size()) : 0;
}

int ListView::column_width(int column) const {
  DialogState::List* list = list_of(owner_, id_);
  // Bounds come from formats, not from the view.
  return list && column >= 0 && column < column_count() ? list->view->header()->sectionSize(column) : 0;
}

std::wstring ListView::column_heading(int column) const {
  DialogState::List* list = list_of(owner_, id_);
  return list && column >= 0 && column < column_count() ? qt::to_wstring(list->view->headerItem()->text(column))
                                                         : std::wstring();
}

bool ListView::delete_all_items() {
  DialogState::List* list = list_of(owner_, id_);
  if (!list) return false;
  list->view->clear();
  return true;
}

// A row past the end appends; the row actually used is returned. Only column 0 gets text, while
// every existing column gets its alignment.
int ListView::insert_item(int item, std::wstring_view text) {
  DialogState::List* list = list_of(owner_, id_);
  if (!list || item < 0) return -1;
  const int row = std::min(item, list->view->topLevelItemCount());
  auto* entry = new QTreeWidgetItem();
  for (int c = 0; c < static_cast<int>(list->formats.size()); ++c) entry->setTextAlignment(c, alignment(list->formats[c]));
  entry->setText(0, qt::to_qstring(text));
  list->view->insertTopLevelItem(row, entry);
  return row;
}

// sub_item must be an existing column. An item out of range finds no row and returns false.
bool ListView::set_item_text(int item, int sub_item, std::wstring_view text) {
  DialogState::List* list = list_of(owner_, id_);
  if (!list || sub_item < 0 || sub_item >= static_cast<int>(list->formats.size())) return false;
  QTreeWidgetItem* entry = list->view->topLevelItem(item);
  if (!entry) return false;
  entry->setText(sub_item, qt::to_qstring(text));
  return true;
}

std::wstring ListView::item_text(int item, int sub_item) const {
  DialogState::List* list = list_of(owner_, id_);
  if (!list) return {};
  QTreeWidgetItem* entry = list->view->topLevelItem(item);
  return entry ? qt::to_wstring(entry->text(sub_item)) : std::wstring();
}

int ListView::item_count() const {
  DialogState::List* list = list_of(owner_, id_);
  return list ? list->view->topLevelItemCount() : 0;
}

// Unlike the other calls, this needs only the state, not a built window.
ColorRef ListView::cell_text_color(int item, int sub_item) const {
  auto state = owner_.lock();
  return state ? state->cell_color(id_, item, sub_item) : window_text_color();
}

// ---- DataExchange -------------------------------------------------------------------------------

void DataExchange::text(int id, std::wstring& value) {
  // When saving, the control's text is read into value, so a missing control leaves value empty.
  // When loading, value is written to the control.
  Control control = dialog_.item(id);
  if (save_) value = control.text();
  else control.set_text(value);
}

void DataExchange::control(int id, ListView& list) { list = dialog_.list(id); }
void DataExchange::control(int id, Control& control) { control = dialog_.item(id); }

// ---- Dialog -------------------------------------------------------------------------------------

namespace {
// A plain pointer, cleared by the Dialog destructor when it points at that dialog.
Dialog* g_main_window = nullptr;
}

void set_main_window(Dialog* dialog) { g_main_window = dialog; }
Dialog* main_window() { return g_main_window; }

Dialog::Dialog(DialogTemplate tmpl) : state_(std::make_shared<DialogState>(*this, std::move(tmpl))) {}

// Timers go first, so no tick can reach a dialog being destroyed. The registration goes next,
// since its callback points at the window, and the window, which owns every widget, goes last.
Dialog::~Dialog() {
  if (g_main_window == this) g_main_window = nullptr;
  state_->timers.clear();
  state_->registration.reset();
  state_->window.reset();
}

bool Dialog::create() {
  // A second call does nothing more. Without a QApplication nothing is built and the call returns
  // false.
  if (state_->window) return true;
  if (!QApplication::instance()) return false;
  state_->build();
  state_->registration = WindowRegistration::create([window = state_->window.get()] {
    window->raise();
    window->activateWindow();
  });
  if (state_->registration) state_->registration->set_title(title());
  // Runs after registration but before centring. Its return value is ignored.
  state_->init_dialog();
  // Centred only once the initialisation has run, as the dialog manager does.
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = state_->window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    state_->window->move(frame.topLeft());
  }
  return true;
}

// result is cleared before exec, so result() is empty while the dialog runs. The return is -1 when
// create fails.
int Dialog::do_modal() {
  if (!create()) return -1;
  state_->modal = true;
  state_->result.reset();
  const int result = state_->window->exec();
  state_->modal = false;
  state_->result = result;
  return result;
}

void Dialog::show() {
  if (create()) state_->window->show();
}

// The result is recorded even when there is no window. done() ends a running exec with it.
void Dialog::end_dialog(int result) {
  state_->result = result;
  if (state_->window) state_->window->done(result);
}

bool Dialog::created() const { return state_->window != nullptr; }
bool Dialog::visible() const { return state_->window && state_->window->isVisible(); }
std::optional<int> Dialog::result() const { return state_->result; }

// Stored in the template as well, so title() and a later build use it.
void Dialog::set_title(std::wstring_view title) {
  state_->tmpl.caption = title;
  if (state_->window) state_->window->setWindowTitle(qt::to_qstring(title));
  if (state_->registration) state_->registration->set_title(title);
}

std::wstring Dialog::title() const { return state_->tmpl.caption; }

// Needs a built window. Replaces any earlier bar and forgets its actions.
bool Dialog::set_menu(const MenuTemplate& menu) {
  if (!state_->window) return false;
  delete state_->menu_bar;
  state_->menu_actions.clear();
  auto* bar = new QMenuBar(state_->window.get());
  bar->setNativeMenuBar(false);
  // Entries with sub-items become submenus, and every other non-separator entry becomes a
  // checkable action keyed by its id. With a repeated id, the last action is the one that is
  // remembered.
  std::function<void(QWidget*, const std::vector<MenuItem>&)> add = [&](QWidget* parent, const std::vector<MenuItem>& items) {
    for (const MenuItem& entry : items) {
      if (entry.separator) {
        auto* line = new QAction(parent);
        line->setSeparator(true);
        parent->addAction(line);
        continue;
      }
      if (!entry.items.empty()) {
        QMenu* sub = new QMenu(qt::to_qstring(entry.text), parent);
        if (auto* b = qobject_cast<QMenuBar*>(parent)) b->addMenu(sub);
        else static_cast<QMenu*>(parent)->addMenu(sub);
        add(sub, entry.items);
        continue;
      }
      auto* action = new QAction(qt::to_qstring(entry.text), parent);
      action->setCheckable(true);
      action->setChecked(entry.checked);
      const int id = entry.id;
      // The item's check mark belongs to the program, not to the click.
      QObject::connect(action, &QAction::triggered, [this, action, id](bool) {
        // Qt has already toggled the check before triggered fires, so flipping it back leaves it
        // unchanged. Only check_menu_item changes it.
        action->setChecked(!action->isChecked());
        state_->run_command(id);
      });
      parent->addAction(action);
      state_->menu_actions[id] = action;
    }
  };
  add(bar, menu.items);
  state_->menu_bar = bar;
  bar->show();
  state_->lay_out_client();
  return true;
}

bool Dialog::check_menu_item(int id, bool checked) {
  auto it = state_->menu_actions.find(id);
  if (it == state_->menu_actions.end()) return false;
  it->second->setChecked(checked);
  return true;
}

std::optional<bool> Dialog::menu_item_checked(int id) const {
  auto it = state_->menu_actions.find(id);
  if (it == state_->menu_actions.end()) return std::nullopt;
  return it->second->isChecked();
}

bool Dialog::has_menu() const { return state_->menu_bar != nullptr; }

// trigger goes through the same slot as a click, so the check mark stays put here too.
bool Dialog::choose_menu_item(int id) {
  auto it = state_->menu_actions.find(id);
  if (it == state_->menu_actions.end() || !it->second->isEnabled()) return false;
  it->second->trigger();
  return true;
}

Control Dialog::item(int id) { return Control(state_, id); }
ListView Dialog::list(int id) { return ListView(state_, id); }

// Needs the window because units are set only in build.
Rect Dialog::map_dialog_rect(const Rect& dialog_units) const {
  if (!state_->window) return {};
  return state_->units.to_pixels(dialog_units);
}

Rect Dialog::window_rect() const { return state_->window ? rect_of(state_->window->frameGeometry()) : Rect{}; }

// The offset from the frame's top-left to the client area's top-left, covering the title bar and
// any menu bar.
Point Dialog::client_offset() const {
  if (!state_->window) return {};
  const QRect frame = state_->window->frameGeometry();
  const QPoint client = state_->client->mapToGlobal(QPoint(0, 0));
  return {client.x() - frame.x(), client.y() - frame.y()};
}

bool Dialog::is_active_window() const {
  return state_->window && QApplication::activeWindow() == state_->window.get();
}

// Gives 0 when nothing has focus or the focus is on a widget without a registered id.
int Dialog::focused_item() const {
  if (!state_->window) return 0;
  QWidget* focus = state_->window->focusWidget();
  for (const auto& [id, widget] : state_->controls)
    if (widget == focus) return id;
  return 0;
}

bool Dialog::update_data(bool save) {
  if (!state_->window) return false;
  DataExchange exchange(*this, save);
  do_data_exchange(exchange);
  return true;
}

// Id 0 is reserved as the failure value. Reusing an id restarts that timer with the new period.
// The period is in appliance ms and divided by the scale, so 1000 ms at scale 2 gives a 500 ms Qt
// interval, kept between 1 and 2e9 so it fits an int.
std::uintptr_t Dialog::set_timer(std::uintptr_t id, unsigned period_ms) {
  if (!state_->window || id == 0) return 0;
  auto& timer = state_->timers[id];
  if (!timer) {
    timer = std::make_unique<QTimer>();
    QObject::connect(timer.get(), &QTimer::timeout, [this, id] {
      if (state_->timer_handler) state_->timer_handler(id);
    });
  }
  const double real_ms = period_ms / time::scale();
  timer->start(std::max(1, static_cast<int>(std::min(real_ms, 2.0e9))));
  return id;
}

bool Dialog::kill_timer(std::uintptr_t id) {
  auto it = state_->timers.find(id);
  if (it == state_->timers.end()) return false;
  // The timer may be the one whose tick runs now; stop it and let it go later.
  it->second->stop();
  // release hands the timer to deleteLater, so a timer stopped from its own tick is not destroyed
  // inside that tick.
  it->second.release()->deleteLater();
  state_->timers.erase(it);
  return true;
}

bool Dialog::timer_active(std::uintptr_t id) const { return state_->timers.count(id) != 0; }

void Dialog::on_command(int id, std::function<void()> handler) { state_->commands[id] = std::move(handler); }
void Dialog::on_timer(std::function<void(std::uintptr_t)> handler) { state_->timer_handler = std::move(handler); }
void Dialog::on_control_color(ControlColorHook hook) { state_->color_hook = std::move(hook); }
void Dialog::on_cell_color(int list_id, CellColorHook hook) { state_->cell_hooks[list_id] = std::move(hook); }

bool Dialog::save_screenshot(const std::filesystem::path& png) const {
  if (!state_->window) return false;
  const QPixmap image = state_->window->grab();
  return image.save(QString::fromStdString(png.string()), "PNG");
}

// The default writes member values into the controls, then focuses the first enabled, visible tab
// stop in template order. An override that skips this loses both.
bool Dialog::on_init_dialog() {
  update_data(false);
  // The first tab stop that can take the focus has it.
  for (const ControlTemplate& c : state_->tmpl.controls) {
    QWidget* w = state_->widget(c.id);
    if (c.tab_stop && w && w->isEnabled() && !w->isHidden()) {
      w->setFocus(Qt::OtherFocusReason);
      break;
    }
  }
  return true;
}

// Does nothing here, so update_data moves data only for subclasses that override it.
void Dialog::do_data_exchange(DataExchange&) {}
void Dialog::on_ok() { end_dialog(kIdOk); }
void Dialog::on_cancel() { end_dialog(kIdCancel); }

}  // namespace platform::ui
