#include "app/window/window_state.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSlider>
#include <QTextCursor>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include <nlohmann/json.hpp>

#include "app/window/control_ids.h"
#include "app/window/qt_text.h"
#include "app/window/theme.h"
#include "app/window/window_events.h"
#include "app/window/window_names.h"
#include "core/child_process.h"
#include "core/platform.h"
#include "core/read_capped.h"
#include "core/thread.h"
#include "core/unicode.h"
#include "core/write_atomic.h"

// The operations of window_state.h on the Qt widgets behind the state.
namespace zx::window {

std::atomic<bool> ui_busy{false};

namespace {

QListWidget* list_widget(const ControlWindowState& state, std::int32_t id) {
  const auto* control = find_control(state, id);
  return control ? qobject_cast<QListWidget*>(control->widget) : nullptr;
}

int clamp_int(std::int64_t value) {
  return static_cast<int>(std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

// A read-only text that is polled keeps where the operator has scrolled to: the same text changes
// nothing, a longer text that starts with the shown one is added at the end, any other replaces it
// in place (a running broadcast's view changes every second and is read lower down). Editable
// texts are simply replaced.
void set_plain_text(QPlainTextEdit& edit, const QString& text) {
  if (!edit.isReadOnly()) return edit.setPlainText(text);
  const QString shown = edit.property("zx_text").toString();
  if (shown == text && edit.property("zx_text").isValid()) return;
  edit.setProperty("zx_text", text);
  if (shown.isEmpty()) return edit.setPlainText(text);
  QScrollBar* vertical = edit.verticalScrollBar();
  QScrollBar* horizontal = edit.horizontalScrollBar();
  const int down = vertical->value();
  const int across = horizontal->value();
  QTextCursor cursor(edit.document());
  if (text.startsWith(shown)) {
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text.mid(shown.size()));
  } else {
    cursor.select(QTextCursor::Document);
    cursor.insertText(text);
  }
  vertical->setValue(down);
  horizontal->setValue(across);
}

}  // namespace

// Controls by id.

const CreatedControl* find_control(const ControlWindowState& state, std::int32_t id) {
  for (const auto& control : state.controls) {
    if (control.id == id) return &control;
  }
  return nullptr;
}

void set_control_text(const ControlWindowState& state, std::int32_t id, std::string_view text) {
  const auto* control = find_control(state, id);
  if (!control) return;
  QWidget* widget = control->widget;
  if (auto* line = qobject_cast<QLineEdit*>(widget)) {
    line->setText(qt_text(text));
    // A value the program writes is read from its start (setText leaves the end in view); the
    // operator who types in it keeps the cursor where it is.
    if (!line->hasFocus()) line->setCursorPosition(0);
  } else if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) {
    set_plain_text(*plain, qt_text(text));
  } else if (auto* label = qobject_cast<QLabel*>(widget)) {
    label->setText(qt_text(text));
    if (id == kStatusLabel) fit_status_text(state);
  } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
    button->setText(qt_text(text));
  }
}

void show_preview(const ControlWindowState& state) {
  const auto* control = find_control(state, kPreviewText);
  auto* plain = control ? qobject_cast<QPlainTextEdit*>(control->widget) : nullptr;
  if (plain == nullptr) return;
  const QString head = qt_text(state.preview_head);
  // The room of one line: inside the frame, less the document's margins on either side and a
  // scroll bar's width (the lines below may need one). Read from the control's own size, which a
  // layout sets at once even while its tab is hidden.
  const int room = plain->contentsRect().width() - 2 * static_cast<int>(std::ceil(plain->document()->documentMargin())) -
                   plain->verticalScrollBar()->sizeHint().width();
  const QString line = QFontMetrics(plain->font()).elidedText(head, Qt::ElideRight, std::max(room, 0));
  const QString lines = qt_text(state.preview_lines);
  set_plain_text(*plain, line.isEmpty() || lines.isEmpty() ? line + lines : line + "\n" + lines);
  plain->setToolTip(line == head ? QString() : head);
}

void fit_status_text(const ControlWindowState& state) {
  const auto* control = find_control(state, kStatusLabel);
  auto* label = control ? qobject_cast<QLabel*>(control->widget) : nullptr;
  if (label == nullptr) return;
  // The window's font, a step smaller at a time (not below 10 pixels) while the text needs more
  // lines than the label holds; the whole text is its tool tip.
  QFont font = state.window != nullptr ? state.window->font() : label->font();
  if (font.pixelSize() <= 0) font.setPixelSize(16);
  const QRect room = label->contentsRect();
  while (font.pixelSize() > 10) {
    const QRect needed =
        QFontMetrics(font).boundingRect(QRect(0, 0, room.width(), 1 << 20), Qt::TextWordWrap, label->text());
    if (needed.height() <= room.height()) break;
    font.setPixelSize(font.pixelSize() - 1);
  }
  label->setFont(font);
  label->setToolTip(label->text());
}

std::string get_control_text(const ControlWindowState& state, std::int32_t id) {
  const auto* control = find_control(state, id);
  if (!control) return {};
  QWidget* widget = control->widget;
  // The whole text: a long song is never cut.
  if (auto* line = qobject_cast<QLineEdit*>(widget)) return utf8(line->text());
  if (auto* plain = qobject_cast<QPlainTextEdit*>(widget)) return utf8(plain->toPlainText());
  if (auto* label = qobject_cast<QLabel*>(widget)) return utf8(label->text());
  if (auto* button = qobject_cast<QPushButton*>(widget)) return utf8(button->text());
  return {};
}

std::string trimmed_control_text(const ControlWindowState& state, std::int32_t id) {
  return std::string(trim_white_space(get_control_text(state, id)));
}

void fill_list_box(ControlWindowState& state, std::int32_t id, const std::vector<ListLine>& lines) {
  auto* list = list_widget(state, id);
  if (!list) return;
  // The same lines again (a poll) change nothing; new lines keep the row chosen (by its value,
  // where it still is) and the scroll position.
  bool same = list->count() == static_cast<int>(lines.size());
  for (int row = 0; same && row < list->count(); ++row) {
    const auto* item = list->item(row);
    same = item->text() == qt_text(lines[static_cast<std::size_t>(row)].text) &&
           item->data(Qt::UserRole).value<qint64>() == lines[static_cast<std::size_t>(row)].value;
  }
  if (same) return;
  const auto chosen = selected_item_value(state, id);
  // The row the keyboard's focus is on, where none is chosen: kept by its value too.
  std::optional<qint64> focused;
  if (!chosen && list->currentItem() != nullptr) focused = list->currentItem()->data(Qt::UserRole).value<qint64>();
  const int scrolled = list->verticalScrollBar()->value();
  const bool was_filling = std::exchange(state.filling_list, true);
  list->setUpdatesEnabled(false);
  list->clear();
  int chosen_row = -1;
  int focused_row = -1;
  for (const auto& line : lines) {
    auto* item = new QListWidgetItem(qt_text(line.text));
    item->setData(Qt::UserRole, QVariant::fromValue<qint64>(line.value));
    if (line.note) {
      // Says what the list leaves out: shown, never chosen.
      item->setFlags(Qt::ItemIsEnabled);
      QFont font = item->font();
      font.setItalic(true);
      item->setFont(font);
    }
    if (chosen && chosen_row < 0 && line.value == *chosen && line.value != 0) chosen_row = list->count();
    if (focused && focused_row < 0 && line.value == *focused && !line.note) focused_row = list->count();
    list->addItem(item);
  }
  list->setCurrentRow(chosen_row);
  if (chosen_row < 0 && focused_row >= 0) list->setCurrentRow(focused_row, QItemSelectionModel::NoUpdate);
  list->verticalScrollBar()->setValue(scrolled);
  list->setUpdatesEnabled(true);
  state.filling_list = was_filling;
}

std::optional<int> selected_row(const ControlWindowState& state, std::int32_t id) {
  auto* list = list_widget(state, id);
  if (!list) return std::nullopt;
  const auto selected = list->selectedItems();
  if (selected.isEmpty()) return std::nullopt;
  return list->row(selected.front());
}

std::optional<std::int64_t> selected_item_value(const ControlWindowState& state, std::int32_t id) {
  const auto row = selected_row(state, id);
  if (!row) return std::nullopt;
  return list_widget(state, id)->item(*row)->data(Qt::UserRole).value<qint64>();
}

void select_row(const ControlWindowState& state, std::int32_t id, int row) {
  if (auto* list = list_widget(state, id)) list->setCurrentRow(row);
}

void set_slider(const ControlWindowState& state, std::int32_t id, std::int64_t minimum, std::int64_t maximum,
                std::int64_t position) {
  const auto* control = find_control(state, id);
  auto* slider = control ? qobject_cast<QSlider*>(control->widget) : nullptr;
  if (!slider) return;
  // The operator's own moves are the only ones that count as a choice.
  const QSignalBlocker quiet(slider);
  slider->setMinimum(clamp_int(minimum));
  slider->setMaximum(clamp_int(maximum));
  slider->setValue(clamp_int(position));
}

bool slider_held(const ControlWindowState& state, std::int32_t id) {
  const auto* control = find_control(state, id);
  auto* slider = control ? qobject_cast<QSlider*>(control->widget) : nullptr;
  return slider && slider->isSliderDown();
}

void enable_control(const ControlWindowState& state, std::int32_t id, bool enabled) {
  if (const auto* control = find_control(state, id)) control->widget->setEnabled(enabled);
}

bool control_enabled(const ControlWindowState& state, std::int32_t id) {
  const auto* control = find_control(state, id);
  return control && control->widget->isEnabled();
}

void set_tool_tip(const ControlWindowState& state, std::int32_t id, std::string_view text) {
  if (const auto* control = find_control(state, id)) control->widget->setToolTip(qt_text(text));
}

void mark_warning(const ControlWindowState& state, std::int32_t id, bool warn) {
  const auto* control = find_control(state, id);
  if (!control) return;
  QWidget* widget = control->widget;
  if (widget->property("zx_warning").toBool() == warn) return;
  widget->setProperty("zx_warning", warn);
  frame_edit(widget, warn);
}

void frame_edit(QWidget* widget, bool warning) {
  // A widget with a style sheet draws with what the sheet names, not with the window's palette:
  // the sheet names the theme's colours whole, and the focus changes only the border's colour.
  // The same width with and without the focus, so nothing moves when it comes.
  const std::string kind = qobject_cast<QLineEdit*>(widget) ? "QLineEdit" : "QPlainTextEdit";
  const auto& back = warning ? theme::kWarning : theme::kEdit;
  const std::string sheet =
      kind +
      " { border: " + (warning ? "3px solid " + theme::kWarningBorder.css() : "2px solid " + theme::kEditBorder.css()) +
      "; background-color: " + back.css() + "; color: " + theme::kText.css() +
      "; selection-background-color: " + theme::kButtonPressed.css() + "; selection-color: " + theme::kText.css() +
      "; } " + kind + ":focus { border-color: " + theme::kFocus.css() + "; } " + kind +
      ":disabled { background-color: " + theme::kWindow.css() + "; color: " + theme::kDisabledText.css() + "; }" +
      // Its scroll bars too: a dark groove, a handle in the buttons' colour.
      " QScrollBar { background-color: " + theme::kWindow.css() + "; border: none; width: 14px; height: 14px; }" +
      " QScrollBar::handle { background-color: " + theme::kButtonPressed.css() +
      "; min-height: 24px; min-width: 24px; border-radius: 3px; margin: 2px; }" +
      " QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; }" +
      " QScrollBar::add-page, QScrollBar::sub-page { background: none; }";
  widget->setStyleSheet(QString::fromStdString(sheet));
}

bool edit_in_use(const ControlWindowState& state, std::int32_t id) {
  const auto* control = find_control(state, id);
  auto* line = control ? qobject_cast<QLineEdit*>(control->widget) : nullptr;
  return line && (line->hasFocus() || line->isModified());
}

void show_tab_controls(const ControlWindowState& state, unsigned tab) {
  for (const auto* list : {&state.controls, &state.captions}) {
    for (const auto& control : *list) {
      if (control.tab != kEveryTab) control.widget->setVisible(control.tab == tab);
    }
  }
}

void write_status(ControlWindowState& state, std::string_view text) {
  // While background requests run, the status keeps saying so.
  std::string shown(text);
  state.status_base = shown;
  for (const auto& request : state.running) {
    if (request.text != text && !request.text.empty()) shown += (shown.empty() ? "" : "  ·  ") + request.text;
  }
  set_control_text(state, kStatusLabel, shown);
}

void set_status(ControlWindowState& state, std::string_view text) {
  if (state.status_capture) {
    *state.status_capture = text;
    return;
  }
  release_status(state);
  write_status(state, text);
}

void set_refresh_status(ControlWindowState& state, std::string_view text) {
  if (state.status_held && !state.status_capture) return;
  set_status(state, text);
}

void show_read_failure(ControlWindowState& state, std::string_view text) {
  state.read_failed_now = true;
  if (state.status_held) return;
  state.read_failure = std::string(text);
  write_status(state, text);
}

void replace_status_text(ControlWindowState& state, std::string_view was, std::string_view now) {
  if (was.empty()) return;
  const auto replaced = [&](std::string& text) {
    const auto at = text.find(was);
    if (at == std::string::npos) return false;
    text.replace(at, was.size(), now);
    return true;
  };
  std::string base = state.status_base;
  if (state.status_held) replaced(state.held_status);
  if (replaced(base)) write_status(state, base);
}

void release_status(ControlWindowState& state) {
  state.status_held = false;
  state.held_status.clear();
}

void change_tab_status(ControlWindowState& state, unsigned from, unsigned to) {
  const std::string own = state.status_held ? state.held_status : state.status_base;
  if (!own.empty() && own != state.read_failure) {
    state.tab_messages[from] = {own, false};
  } else {
    state.tab_messages.erase(from);
  }
  ControlWindowState::TabMessage next;
  if (const auto kept = state.tab_messages.find(to); kept != state.tab_messages.end()) {
    next = std::move(kept->second);
    state.tab_messages.erase(kept);
  }
  state.read_failure.clear();
  state.status_held = next.held;
  state.held_status = next.held ? next.text : std::string();
  write_status(state, next.text);
}

const Result<nlohmann::json, std::string>& show_api_result(ControlWindowState& state,
                                                           const Result<nlohmann::json, std::string>& outcome) {
  set_status(state, outcome ? std::string_view("klart") : std::string_view(outcome.error()));
  return outcome;
}

// Files and pages.

bool choose_file(ControlWindowState& state, std::int32_t id, const std::string& title, const std::string& filter) {
  const std::string named = trimmed_control_text(state, id);
  std::error_code ec;
  if (!named.empty() && std::filesystem::is_regular_file(named, ec)) return true;
  std::optional<std::string> chosen;
  if (state.file_dialog) chosen = state.file_dialog(title, filter);
  if (chosen && !trim_white_space(*chosen).empty()) {
    set_control_text(state, id, *chosen);
    return true;
  }
  set_status(state, "ingen fil vald");
  return false;
}

std::optional<std::string> read_file_from_control(ControlWindowState& state, std::int32_t id) {
  constexpr std::uint64_t kMaxFileBytes = 1ull << 30;
  const std::string path = trimmed_control_text(state, id);
  if (path.empty()) {
    set_status(state, "ange en sökväg");
    return std::nullopt;
  }
  const auto too_large = [&] { set_status(state, "Filen «" + path + "» är större än 1 GiB. Välj en mindre fil."); };
  // A file known to be too large is refused before a byte of it is read; the capped read still
  // catches one that grows meanwhile.
  std::error_code ec;
  if (std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) > kMaxFileBytes && !ec) {
    too_large();
    return std::nullopt;
  }
  auto bytes = read_file_capped(path, kMaxFileBytes);
  if (!bytes) {
    set_status(state, "Filen «" + path + "» gick inte att läsa. Välj en fil som finns och som du får läsa. (" +
                          display_text(bytes.error()) + ")");
    return std::nullopt;
  }
  if (bytes->size() > kMaxFileBytes) {
    too_large();
    return std::nullopt;
  }
  return std::move(*bytes);
}

std::optional<std::string> open_with_shell(const std::string& target) {
  std::error_code ec;
  const bool address = target.starts_with("http://") || target.starts_with("https://");
  if (!address && !std::filesystem::is_regular_file(target, ec)) return "kan inte öppna «" + target + "»";
  auto child = ChildProcess::spawn("xdg-open", {target});
  if (!child) return "kunde inte starta xdg-open: " + display_text(child.error());
  // Let go of it: a thread of its own reaps it when it ends.
  auto owned = std::make_shared<ChildProcess>(std::move(*child));
  (void)spawn_named("xdg-open", [owned] { owned->wait(); });
  return std::nullopt;
}

void open_page_in_browser(ControlWindowState& state, std::string_view path) {
  const std::string address = "http://127.0.0.1:" + std::to_string(state.api.port) + std::string(path);
  if (const auto failed = state.open_target(address)) set_status(state, *failed);
}

namespace {

// The running executable and the window module beside it.
bool is_program_file(const std::filesystem::path& target) {
  const auto exe = platform::executable_path();
  if (!exe) return false;
  std::error_code ec;
  if (std::filesystem::equivalent(target, *exe, ec)) return true;
  const auto module = exe->parent_path() / kWindowModuleFile;
  return std::filesystem::equivalent(target, module, ec) || std::filesystem::weakly_canonical(target, ec) == module;
}

}  // namespace

std::optional<std::string> write_download(const std::filesystem::path& target, std::string_view bytes) {
  if (is_program_file(target)) return "vägrar skriva över programfilen " + target.string();
  auto written = write_atomic(target, bytes);
  if (!written) return "kunde inte skriva " + target.string() + ": " + display_text(written.error());
  return std::nullopt;
}

std::string save_download(const ControlEndpoint& api, std::string_view path, std::string_view default_name,
                          const std::filesystem::path& folder) {
  auto download = control_download(api, path);
  if (!download) return download.error();
  std::string name = download->file_name;
  const auto cut = name.find_last_of("/\\:");
  if (cut != std::string::npos) name = name.substr(cut + 1);
  if (name.empty() || name == "." || name == "..") name = std::string(default_name);
  const auto target = folder / name;
  if (auto failed = write_download(target, download->bytes)) return *failed;
  return "sparade " + target.string();
}

std::filesystem::path backup_target_path(const ControlWindowState& state) {
  const std::string named = trimmed_control_text(state, kBackupFileEdit);
  if (!named.empty()) return std::filesystem::path(named);
  return state.download_folder / "voved-backup.zinxbak";
}

void post_refresh(QWidget* window) { QCoreApplication::postEvent(window, new QEvent(kRefreshEvent)); }
void post_result_ready(QWidget* window) { QCoreApplication::postEvent(window, new QEvent(kResultReadyEvent)); }

}  // namespace zx::window
