#pragma once
// A small dialog manager on Qt Widgets: dialogs built from templates in dialog units, controls
// reached by id, colour hooks for labels and list cells, menu bars, timers, message boxes, the wait
// cursor, modal runs, and top-level windows that other processes can find by title and raise.
// No Qt type appears here, so suite code stays free of the toolkit.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/replaceable.h"
#include "platform/types.h"

namespace platform::ui {

// A colour as 0x00BBGGRR.
using ColorRef = DWORD;
constexpr ColorRef rgb(BYTE r, BYTE g, BYTE b) { return r | (DWORD{g} << 8) | (DWORD{b} << 16); }
// The system's window-text colour; the same before and after the toolkit starts.
ColorRef window_text_color();

// Dialog results.
inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;

struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// Edges as left, top, right (exclusive), bottom (exclusive).
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

// ---- Templates --------------------------------------------------------------------------------

enum class ControlKind {
  kPushButton,
  kGroupBox,
  kLabel,     // left-aligned static text, wrapped at its width
  kListView,  // report style, single selection, column headers that do not sort
  kIcon,      // the application's icon, scaled to the control
};

struct ControlTemplate {
  int id = 0;  // 0 or -1 for controls that are never addressed
  ControlKind kind = ControlKind::kLabel;
  std::wstring text;
  int x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  bool visible = true;
  bool enabled = true;
  bool tab_stop = false;
  bool default_button = false;
  bool no_prefix = false;  // labels: '&' is shown, not taken as a mnemonic
};

struct DialogTemplate {
  std::wstring caption;
  int x = 0, y = 0, cx = 0, cy = 0;  // dialog units; cx, cy are the client size
  std::wstring font_face;
  int point_size = 9;
  bool system_menu = true;
  bool app_window = false;  // a taskbar button of its own
  std::vector<ControlTemplate> controls;  // template order is the tab order
};

struct MenuItem {
  int id = 0;
  std::wstring text;  // '&' marks the mnemonic
  bool checked = false;
  std::vector<MenuItem> items;  // a drop-down when not empty
  bool separator = false;       // a separator line; id and text are not used
};

struct MenuTemplate {
  std::vector<MenuItem> items;
};

// Pixels of the template font's dialog units, rounded as the dialog manager rounds them.
struct DialogBaseUnits {
  int cx = 0;  // average character width of the font
  int cy = 0;  // character height of the font
  Rect to_pixels(const Rect& dialog_units) const;
};
// The base units of a font face at a point size (96 dots per inch); needs an Application.
DialogBaseUnits base_units(std::wstring_view font_face, int point_size);

// The room a control of a template has for a text, and what the text takes there, in pixels of the
// template's font, laid out as the dialog draws it: a label wraps at its width and must hold every
// line; a push button holds the text on one line inside its frame; a group box holds its caption on
// its top edge. Other controls draw no text and always hold it. Needs an Application.
struct TextRoom {
  int needed_width = 0;
  int needed_height = 0;
  int width = 0;
  int height = 0;
  bool fits() const { return needed_width <= width && needed_height <= height; }
};
TextRoom text_room(const DialogTemplate& dialog, const ControlTemplate& control, std::wstring_view text);

// ---- The toolkit ------------------------------------------------------------------------------

// The toolkit's application object; exactly one per process, created on the thread that will run
// every dialog. The Japanese faces the templates name ("MS UI Gothic", "ＭＳ Ｐゴシック") and any
// face the machine lacks are drawn with the proportional IPA Gothic face, "IPAPGothic".
class Application {
 public:
  Application(int& argc, char** argv);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Nothing when the face the dialogs are drawn with is installed, else the line to show; a program
// with windows checks it once its Application exists and ends when it is not.
std::optional<std::string> missing_font_problem();

// Handles pending events (input, timers, paints, foreground requests) and returns.
void process_events();

// ---- Controls ---------------------------------------------------------------------------------

class Dialog;
namespace detail {
struct DialogState;  // the window and its controls, shared with the control handles
}

// A control of a live dialog, reached by id. Every call fails harmlessly (false, empty, zero)
// once the dialog or the control has gone.
class Control {
 public:
  Control() = default;
  int id() const { return id_; }
  bool valid() const;

  bool set_text(std::wstring_view text);
  std::wstring text() const;
  bool enable(bool enabled);
  bool enabled() const;
  bool show(bool shown);
  // Not hidden itself; says nothing of whether the dialog is on screen.
  bool shown() const;
  bool has_focus() const;
  // Screen pixels.
  Rect window_rect() const;
  // Client pixels of the dialog.
  Rect client_rect() const;
  bool move(int x, int y, int width, int height, bool repaint = true);
  // Presses a push button as a click does; false for a disabled or hidden one.
  bool click();
  // The colour the control's text paints in now (labels ask the dialog's colour hook).
  ColorRef text_color() const;

 protected:
  friend class Dialog;
  Control(std::weak_ptr<detail::DialogState> owner, int id) : owner_(std::move(owner)), id_(id) {}
  std::weak_ptr<detail::DialogState> owner_;
  int id_ = 0;
};

enum class ColumnFormat { kLeft, kRight, kCenter };

class ListView : public Control {
 public:
  ListView() = default;
  // The column's index, -1 on failure.
  int insert_column(int column, std::wstring_view heading, ColumnFormat format, int width);
  int column_count() const;
  int column_width(int column) const;
  std::wstring column_heading(int column) const;
  bool delete_all_items();
  // Inserts a row with `text` in column 0; its index, -1 on failure.
  int insert_item(int item, std::wstring_view text);
  bool set_item_text(int item, int sub_item, std::wstring_view text);
  std::wstring item_text(int item, int sub_item) const;
  int item_count() const;
  // The colour a cell's text paints in now (the dialog's cell colour hook).
  ColorRef cell_text_color(int item, int sub_item) const;

 private:
  friend class Dialog;
  using Control::Control;
};

// Moves texts between a dialog's controls and its members, and attaches control objects.
class DataExchange {
 public:
  DataExchange(Dialog& dialog, bool save) : dialog_(dialog), save_(save) {}
  // save: the control's text into `value`; else `value` into the control.
  void text(int id, std::wstring& value);
  void control(int id, ListView& list);
  void control(int id, Control& control);
  bool saving() const { return save_; }

 private:
  Dialog& dialog_;
  bool save_;
};

// ---- Dialogs ----------------------------------------------------------------------------------

// The label colour hook: the text colour of control `id`, or nothing for the default.
using ControlColorHook = std::function<std::optional<ColorRef>(int id)>;
// The cell colour hook of a list: the text colour of a cell, or nothing for the default.
using CellColorHook = std::function<std::optional<ColorRef>(int item, int sub_item)>;

// A dialog on a template. Derived classes override the hooks and register their handlers (their
// message map) in their constructor. All calls belong to the Application's thread.
class Dialog {
 public:
  explicit Dialog(DialogTemplate tmpl);
  virtual ~Dialog();
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  // Builds the window at the template position and runs on_init_dialog; the window stays hidden.
  // Then centres it on the screen. false when the window could not be built.
  bool create();
  // create() when not yet done, shows the window and runs until end_dialog; the end result, -1
  // when the window could not be built.
  int do_modal();
  void show();
  // Ends a modal run with `result`, or hides a window shown by show().
  void end_dialog(int result);
  bool created() const;
  bool visible() const;
  std::optional<int> result() const;

  void set_title(std::wstring_view title);
  std::wstring title() const;
  bool set_menu(const MenuTemplate& menu);
  bool check_menu_item(int id, bool checked);
  // nullopt for an item that does not exist.
  std::optional<bool> menu_item_checked(int id) const;
  bool has_menu() const;
  // Runs the menu command `id` as a choice of the menu does; false for an unknown item.
  bool choose_menu_item(int id);

  Control item(int id);
  ListView list(int id);
  // Dialog units of the template font to pixels.
  Rect map_dialog_rect(const Rect& dialog_units) const;
  // Screen pixels of the whole window, and where its client area starts within it (frame,
  // caption and menu bar).
  Rect window_rect() const;
  Point client_offset() const;
  bool is_active_window() const;
  // The id of the control that has the focus, 0 for none.
  int focused_item() const;

  bool update_data(bool save);

  // A timer that calls the timer handler every `period_ms` of appliance time; ticks that fall due
  // while the thread is busy collapse into one. Returns `id` (0 on failure).
  std::uintptr_t set_timer(std::uintptr_t id, unsigned period_ms);
  bool kill_timer(std::uintptr_t id);
  bool timer_active(std::uintptr_t id) const;

  // The message map. Buttons kIdOk and kIdCancel without a handler of their own run on_ok and
  // on_cancel.
  void on_command(int id, std::function<void()> handler);  // button clicks and menu commands
  void on_timer(std::function<void(std::uintptr_t id)> handler);
  void on_control_color(ControlColorHook hook);
  void on_cell_color(int list_id, CellColorHook hook);

  // Renders the whole window (menu bar included) into a PNG file.
  bool save_screenshot(const std::filesystem::path& png) const;

 protected:
  // Performs the first data exchange; overrides call it first.
  virtual bool on_init_dialog();
  virtual void do_data_exchange(DataExchange& exchange);
  // Enter with no push button focused, and Esc or the close box; both end the dialog.
  virtual void on_ok();
  virtual void on_cancel();

 private:
  friend struct detail::DialogState;
  std::shared_ptr<detail::DialogState> state_;
};

// Makes `dialog` the owner of the application's message boxes (nullptr: none).
void set_main_window(Dialog* dialog);
Dialog* main_window();

// ---- Message boxes and the wait cursor ---------------------------------------------------------

inline constexpr unsigned kMbOk = 0x0;
inline constexpr unsigned kMbIconError = 0x10;
inline constexpr unsigned kMbIconWarning = 0x30;
inline constexpr unsigned kMbIconInformation = 0x40;

struct MessageBoxRequest {
  std::wstring text;
  std::wstring caption;
  unsigned type = kMbOk;
  const Dialog* owner = nullptr;
};

// Shows the boxes; a test installs its own with ScopedMessageBoxes and answers them itself.
class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  virtual int show(const MessageBoxRequest& request) = 0;
};
using ScopedMessageBoxes = ScopedReplacement<MessageBoxes>;

// A modal box with one OK button; kIdOk when closed.
int message_box(const Dialog* owner, std::wstring_view text, std::wstring_view caption, unsigned type);
// The application's box: owned by the main window, captioned with the program's name without its
// extension, the warning icon when `type` names none.
int app_message_box(std::wstring_view text, unsigned type = kMbOk);

// Shows the wait cursor over the application for its lifetime; nests.
class WaitCursor {
 public:
  WaitCursor();
  ~WaitCursor();
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};
bool wait_cursor_shown();

// ---- Windows of other processes ----------------------------------------------------------------

// A top-level window of a live process, registered under run/windows/ by its dialog.
struct ForeignWindow {
  std::filesystem::path endpoint;
};

// The first live window whose title equals `title` exactly (any process, this one included).
std::optional<ForeignWindow> find_window(std::wstring_view title);
// Asks the window's process to bring it to the foreground; false when it has gone.
bool set_foreground_window(const ForeignWindow& window);

}  // namespace platform::ui
