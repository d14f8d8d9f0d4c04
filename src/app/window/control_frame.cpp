#include "app/window/control_frame.h"

#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyleOptionFrame>
#include <QStyledItemDelegate>
#include <QTextEdit>
#include <QWindow>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>

#include <nlohmann/json.hpp>

#include "app/window/background_requests.h"
#include "app/window/commands.h"
#include "app/window/control_ids.h"
#include "app/window/device_commands.h"
#include "app/window/qt_text.h"
#include "app/window/tab_refresh.h"
#include "app/window/theme.h"
#include "core/platform.h"

namespace zx::window {
namespace {

QColor colour(const theme::Rgb& rgb) { return QColor(rgb.red, rgb.green, rgb.blue); }
const QColor kWindowColor = colour(theme::kWindow);
const QColor kEditColor = colour(theme::kEdit);
const QColor kTextColor = colour(theme::kText);
const QColor kCaptionColor = colour(theme::kCaption);
const QColor kFocusColor = colour(theme::kFocus);
constexpr int kCaptionPixels = 12;
constexpr int kSmallestCaptionPixels = 9;
constexpr int kNarrowCaptionPixels = 8;

// Owner-drawn: the colour pair by id, the pressed colour and a one-pixel offset while down; a
// light frame while it has the keyboard's focus; no hover or border.
class ThemedButton : public QPushButton {
 public:
  // The focus comes by Tab only: a click leaves it where it was, so that Space after a click on
  // "Blank" still takes the next slide instead of pressing "Blank" again.
  ThemedButton(std::int32_t id, const QString& text, QWidget* parent) : QPushButton(text, parent), id_(id) {
    setFocusPolicy(Qt::TabFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const bool pressed = isDown();
    QColor fill = colour(pressed ? theme::kButtonPressed : theme::kButton);
    QColor ink = kTextColor;
    if (id_ == kLiveButton) {
      fill = colour(pressed ? theme::kLivePressed : theme::kLive);
      ink = colour(theme::kLiveText);
    } else if (id_ == kBlankButton) {
      fill = colour(pressed ? theme::kBlankPressed : theme::kBlank);
    }
    painter.fillRect(rect(), fill);
    painter.setPen(ink);
    painter.setFont(font());
    // One line where it holds the text, else the words on two (the layout makes them fit).
    const bool one_line = fontMetrics().horizontalAdvance(text()) + 6 <= width();
    painter.drawText(pressed ? rect().adjusted(1, 1, 0, 0) : rect(),
                     Qt::AlignCenter | (one_line ? Qt::TextSingleLine : Qt::TextWordWrap), text());
    if (hasFocus()) {
      painter.setPen(QPen(kFocusColor, 2));
      painter.drawRect(rect().adjusted(1, 1, -1, -1));
    }
  }
  // Return and Enter press the button as Space does (Qt leaves them to a dialog's default button,
  // and the window is no dialog). Held down, they press it once.
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) return QPushButton::keyPressEvent(event);
    event->accept();
    if (!event->isAutoRepeat() && isEnabled()) click();
  }

 private:
  std::int32_t id_;
};

// The fader, framed as a focused button is while it has the keyboard's focus.
class FocusSlider : public QSlider {
 public:
  explicit FocusSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent) {}

 protected:
  void paintEvent(QPaintEvent* event) override {
    QSlider::paintEvent(event);
    if (!hasFocus()) return;
    QPainter painter(this);
    painter.setPen(QPen(kFocusColor, 2));
    painter.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
  }
};

// A list shows where its keyboard focus is: while it has the focus, the row the keys act on is
// framed as a focused button is, also when no row is chosen.
class FocusFrame : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem plain = option;
    plain.state &= ~QStyle::State_HasFocus;
    QStyledItemDelegate::paint(painter, plain, index);
    if (!(option.state & QStyle::State_HasFocus)) return;
    painter->save();
    painter->setPen(QPen(kFocusColor, 2));
    painter->drawRect(QRectF(option.rect).adjusted(1, 1, -1, -1));
    painter->restore();
  }
};

// A list whose keys have a row to act on as soon as it takes the focus: where no row is chosen,
// the live slide's row of the running order (the row marked "▶"), else the row it had, else the
// first row that can be chosen. Taking the focus chooses nothing.
class FocusList : public QListWidget {
 public:
  explicit FocusList(QWidget* parent) : QListWidget(parent) { setItemDelegate(new FocusFrame(this)); }

 protected:
  void focusInEvent(QFocusEvent* event) override {
    if (selectedItems().isEmpty() && count() > 0) {
      int row = -1;
      for (int i = 0; i < count() && row < 0; ++i) {
        if (item(i)->text().startsWith(QString::fromUtf8("▶"))) row = i;
      }
      for (int i = 0; i < count() && row < 0 && currentRow() < 0; ++i) {
        if (item(i)->flags() & Qt::ItemIsSelectable) row = i;
      }
      if (row >= 0) setCurrentRow(row, QItemSelectionModel::NoUpdate);
    }
    QListWidget::focusInEvent(event);
  }
};

bool is_edit(const QWidget* widget) {
  return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QPlainTextEdit*>(widget) ||
         qobject_cast<const QTextEdit*>(widget);
}

bool is_return(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }

std::optional<std::int32_t> command_for_key(int key) {
  switch (key) {
    case Qt::Key_Space: case Qt::Key_Right: case Qt::Key_Down: case Qt::Key_N: return kNextButton;
    case Qt::Key_Left: case Qt::Key_Up: case Qt::Key_P: return kPreviousButton;
    case Qt::Key_B: return kBlankButton;
    case Qt::Key_L: return kLiveButton;
    case Qt::Key_J: return kMediaBackButton;
    case Qt::Key_K: return kMediaPlayPauseButton;
    case Qt::Key_S: return kMediaStopButton;
    case Qt::Key_F: return kMediaForwardButton;
    default: return std::nullopt;
  }
}

// "Paket\0*.zinxz;*.zip\0Alla filer\0*.*\0" → "Paket (*.zinxz *.zip);;Alla filer (*.*)".
QString dialog_filter(const std::string& pairs) {
  QStringList parts;
  std::size_t pos = 0;
  while (pos < pairs.size()) {
    const auto name_end = pairs.find('\0', pos);
    if (name_end == std::string::npos) break;
    const auto pattern_end = pairs.find('\0', name_end + 1);
    std::string patterns = pairs.substr(name_end + 1, pattern_end == std::string::npos ? std::string::npos : pattern_end - name_end - 1);
    std::replace(patterns.begin(), patterns.end(), ';', ' ');
    parts << qt_text(pairs.substr(pos, name_end - pos)) + " (" + qt_text(patterns) + ")";
    if (pattern_end == std::string::npos) break;
    pos = pattern_end + 1;
  }
  return parts.join(";;");
}

}  // namespace

// The frame.

bool KeyPreFilter::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
  const UiBusy busy;
  if (!busy) return false;
  auto& state = window_.state();
  // Escape leaves an edit of the window on every tab, so the slide keys work again without the mouse.
  if (QWidget* focus = QApplication::focusWidget(); static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
                                                     focus && is_edit(focus) && window_.isAncestorOf(focus)) {
    // The focus goes where it is seen: the tab list, framed on the tab shown.
    focus->clearFocus();
    window_.rest_focus();
    return true;
  }
  // Ctrl+Tab and Ctrl+Page Down show the next tab, Ctrl+Shift+Tab and Ctrl+Page Up the previous
  // one, from any control (on the service tab the arrows are the slide keys, also in the tab list).
  if (const auto* press = static_cast<QKeyEvent*>(event);
      (press->modifiers() & Qt::ControlModifier) &&
      (watched == &window_ || window_.isAncestorOf(static_cast<QWidget*>(watched)))) {
    const int key = press->key();
    const int step = key == Qt::Key_Tab || key == Qt::Key_PageDown ? 1 : key == Qt::Key_Backtab || key == Qt::Key_PageUp ? -1 : 0;
    if (step != 0) {
      window_.switch_tab((static_cast<int>(state.current_tab) + step + kTabCount) % kTabCount);
      return true;
    }
  }
  if (state.current_tab != kServiceTab) return false;
  QWidget* const focus = QApplication::focusWidget();
  if (focus && is_edit(focus)) return false;
  const auto* press = static_cast<QKeyEvent*>(event);
  // Return or Enter on the running order goes to the row its focus is on.
  if (auto* order = qobject_cast<QListWidget*>(window_.control(kRunningOrderList));
      order && focus == order && is_return(press->key())) {
    if (press->isAutoRepeat()) return true;
    auto* row = order->currentItem();
    if (row != nullptr && (row->flags() & Qt::ItemIsSelectable)) row->setSelected(true);
    on_command(state, kGotoButton);
    return true;
  }
  // Space is "Ta nästa" wherever the focus is but an edit, on a button and in a list too: the
  // focused button is pressed with Return or Enter, a row gone to with Return or Enter.
  // Modifiers are not looked at, and every auto-repeat runs the command again.
  const auto command = command_for_key(press->key());
  if (!command) return false;
  on_command(state, *command);
  return true;
}

std::unique_ptr<QMessageBox> confirm_box(QWidget* parent, const QString& title, const QString& text) {
  auto box = std::make_unique<QMessageBox>(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
  box->addButton(title, QMessageBox::AcceptRole);
  QPushButton* cancel = box->addButton(QStringLiteral("Avbryt"), QMessageBox::RejectRole);
  // Nothing is replaced by a press of Return or Escape alone.
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  return box;
}

ControlWindow::ControlWindow(ControlEndpoint api) : keys_(*this) {
  install_swedish_texts();
  state_.api = std::move(api);
  if (!state_.api.traffic) state_.api.traffic = std::make_shared<ServerTraffic>();
  state_.window = this;
  if (const auto exe = platform::executable_path(); exe && exe->has_parent_path()) {
    state_.download_folder = exe->parent_path();
  }
  state_.file_dialog = [this](const std::string& title, const std::string& filter) -> std::optional<std::string> {
    const auto dialog = open_file_dialog(this, qt_text(title), dialog_filter(filter));
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return std::nullopt;
    const QString chosen = dialog->selectedFiles().front();
    if (chosen.isEmpty()) return std::nullopt;
    return utf8(chosen);
  };
  state_.confirm_dialog = [this](const std::string& title, const std::string& text) {
    const auto box = confirm_box(this, qt_text(title), qt_text(text));
    box->exec();
    return box->clickedButton() != nullptr && box->buttonRole(box->clickedButton()) == QMessageBox::AcceptRole;
  };
  state_.open_target = open_with_shell;

  setWindowTitle("zintrax");
  setAttribute(Qt::WA_DeleteOnClose, false);
  QPalette palette;
  palette.setColor(QPalette::Window, kWindowColor);
  palette.setColor(QPalette::WindowText, kTextColor);
  palette.setColor(QPalette::Base, kEditColor);
  palette.setColor(QPalette::AlternateBase, kEditColor);
  palette.setColor(QPalette::Text, kTextColor);
  palette.setColor(QPalette::Button, colour(theme::kButton));
  palette.setColor(QPalette::ButtonText, kTextColor);
  palette.setColor(QPalette::Highlight, colour(theme::kButtonPressed));
  palette.setColor(QPalette::HighlightedText, kTextColor);
  // A control that cannot be used now (the fader of a console that has not answered) looks so.
  const QColor dim = colour(theme::kDisabledText);
  palette.setColor(QPalette::Disabled, QPalette::WindowText, dim);
  palette.setColor(QPalette::Disabled, QPalette::Text, dim);
  palette.setColor(QPalette::Disabled, QPalette::ButtonText, dim);
  palette.setColor(QPalette::Disabled, QPalette::Button, QColor(30, 32, 36));
  palette.setColor(QPalette::Disabled, QPalette::Base, kWindowColor);
  palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(38, 40, 44));
  palette.setColor(QPalette::Disabled, QPalette::Light, QColor(38, 40, 44));
  palette.setColor(QPalette::Disabled, QPalette::Dark, QColor(26, 28, 32));
  palette.setColor(QPalette::Disabled, QPalette::Mid, QColor(30, 32, 36));
  setPalette(palette);
  setAutoFillBackground(true);
  QFont font("Segoe UI");
  font.setPixelSize(16);
  font.setWeight(QFont::Normal);
  setFont(font);
  resize(1480, 980);

  create_controls();

  register_result_window(this);
  qApp->installEventFilter(&keys_);
  connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
  timer_.start(1000);

  if (const UiBusy busy; busy) {
    std::vector<ListLine> tabs;
    for (int i = 0; i < kTabCount; ++i) tabs.push_back({std::string(tab_names()[static_cast<std::size_t>(i)]), i});
    fill_list_box(state_, kTabList, tabs);
    state_.filling_list = true;
    select_row(state_, kTabList, 0);
    state_.filling_list = false;
    show_tab_controls(state_, state_.current_tab);
    layout_controls(width(), height());
  }
  // The keys work from the start, and the focus is seen where they start.
  rest_focus();
  post_refresh(this);
}

ControlWindow::~ControlWindow() {
  timer_.stop();
  qApp->removeEventFilter(&keys_);
  unregister_result_window(this);
}

void ControlWindow::create_controls() {
  for (const auto& record : control_table()) {
    if (record.kind == ControlKind::End) break;
    const QString label = qt_text(record.label);
    QWidget* widget = nullptr;
    switch (record.kind) {
      case ControlKind::Button: {
        auto* button = new ThemedButton(record.id, label, this);
        const std::int32_t id = record.id;
        connect(button, &QPushButton::clicked, this, [this, id] { clicked(id); });
        widget = button;
        break;
      }
      case ControlKind::Edit: {
        auto* edit = new QLineEdit(label, this);
        edit->setCursorPosition(0);  // its start in view, as set_control_text leaves it
        // The two service keys are never shown on screen.
        if (record.id == kApiKeyEdit || record.id == kWhisperKeyEdit) edit->setEchoMode(QLineEdit::Password);
        // Return or Enter in an edit presses the button that acts on what it holds.
        if (const std::int32_t button = edit_button(record.id); button != 0) {
          connect(edit, &QLineEdit::returnPressed, this, [this, button] {
            if (auto* pressed = qobject_cast<QAbstractButton*>(control(button))) pressed->click();
          });
        }
        edit->setPlaceholderText(qt_text(edit_placeholder(record.id)));
        edit->setToolTip(edit->placeholderText());
        frame_edit(edit);
        widget = edit;
        break;
      }
      case ControlKind::MultiLineEdit:
      case ControlKind::ReadOnlyText: {
        auto* edit = new QPlainTextEdit(label, this);
        edit->setReadOnly(record.kind == ControlKind::ReadOnlyText);
        // A polled text grows in place (set_plain_text): no undo history to keep.
        if (record.kind == ControlKind::ReadOnlyText) edit->setUndoRedoEnabled(false);
        edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        // Tab goes on to the next control, as everywhere in the window.
        edit->setTabChangesFocus(true);
        if (record.kind == ControlKind::MultiLineEdit) {
          edit->setPlaceholderText(qt_text(edit_placeholder(record.id)));
          edit->setToolTip(edit->placeholderText());
        }
        frame_edit(edit);
        widget = edit;
        break;
      }
      case ControlKind::ListBox: {
        auto* list = new FocusList(this);
        list->setSelectionMode(QAbstractItemView::SingleSelection);
        if (record.id == kTabList) {
          connect(list, &QListWidget::currentRowChanged, this, [this](int row) {
            if (state_.filling_list) return;
            const UiBusy busy;
            // The list and the page are one choice: a switch that cannot happen now puts the
            // list back on the page shown.
            if (busy) return switch_tab(row);
            show_current_tab_in_list();
          });
        } else if (record.id == kRunningOrderList) {
          connect(list, &QListWidget::itemDoubleClicked, this, [this] {
            const UiBusy busy;
            if (busy && !state_.filling_list) on_command(state_, kGotoButton);
          });
        }
        widget = list;
        break;
      }
      case ControlKind::Trackbar: {
        auto* slider = new FocusSlider(this);
        slider->setTickPosition(QSlider::TicksBelow);
        // Reached with Tab like every control; the arrow keys move it then.
        slider->setFocusPolicy(Qt::StrongFocus);
        // Only the operator moves it with signals on (set_slider blocks them).
        connect(slider, &QSlider::valueChanged, this, [this](int value) { choose_gain(state_, value); });
        widget = slider;
        break;
      }
      case ControlKind::Label:
      case ControlKind::End: {
        auto* text = new QLabel(label, this);
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        widget = text;
        break;
      }
    }
    widget->setObjectName(QString::number(record.id));
    widget->setGeometry(record.x, record.y, record.width, record.height);
    widget->setVisible(record.tab == kServiceTab || record.tab == kEveryTab);
    state_.controls.push_back({record.id, record.tab, record.kind, widget});
  }
  // The edits that hold a value say what it is above them.
  for (const auto& record : caption_table()) {
    auto* caption = new QLabel(qt_text(record.label), this);
    caption->setTextFormat(Qt::PlainText);
    caption->setAlignment(Qt::AlignLeft | Qt::AlignBottom);
    QPalette dimmed = caption->palette();
    dimmed.setColor(QPalette::WindowText, kCaptionColor);
    caption->setPalette(dimmed);
    caption->setObjectName("caption " + QString::number(record.id));
    caption->setGeometry(record.x, record.y, record.width, record.height);
    caption->setVisible(record.tab == kServiceTab);
    state_.captions.push_back({record.id, record.tab, record.kind, caption});
  }
}

QWidget* ControlWindow::control(std::int32_t id) const {
  const auto* found = find_control(state_, id);
  return found ? found->widget : nullptr;
}

void ControlWindow::clicked(std::int32_t id) {
  // A press is run now or refused now (on_command decides), never kept for later.
  const UiBusy busy;
  if (busy) on_command(state_, id);
}

void ControlWindow::switch_tab(int row) {
  if (row < 0 || row >= kTabCount) return show_current_tab_in_list();
  // The operator acts: the label's message stays with the tab left, the tab shown has its own.
  if (static_cast<unsigned>(row) != state_.current_tab)
    change_tab_status(state_, state_.current_tab, static_cast<unsigned>(row));
  state_.current_tab = static_cast<unsigned>(row);
  // What the tabs left still wait to read would not be shown: it never asks.
  drop_reads_of_tabs_left(state_);
  show_tab_controls(state_, state_.current_tab);
  show_current_tab_in_list();
  // The tab is read again now, or once a running request it could depend on has finished.
  if (tab_waits_for_request(state_)) {
    state_.refresh_after_request = true;
    return;
  }
  refresh_current_tab(state_);
}

void ControlWindow::rest_focus() {
  if (QWidget* tabs = control(kTabList)) tabs->setFocus(Qt::OtherFocusReason);
}

void ControlWindow::show_current_tab_in_list() {
  auto* tabs = qobject_cast<QListWidget*>(control(kTabList));
  if (!tabs || tabs->currentRow() == static_cast<int>(state_.current_tab)) return;
  const QSignalBlocker quiet(tabs);
  tabs->setCurrentRow(static_cast<int>(state_.current_tab));
}

void ControlWindow::poll() {
  const UiBusy busy;
  if (!busy) return;
  // Requests that have waited for seconds: the status says whether the server is slow or silent.
  judge_server_wait(state_);
  if (!tab_waits_for_request(state_)) poll_current_tab(state_);
}

namespace {

// The tabs' controls lie right of the tab list and above the status row. Where the window is
// narrower or lower than they need, their places and sizes shrink in proportion (never grow).
constexpr int kContentLeft = 190;
constexpr int kMarginRight = 8;
constexpr int kStatusRow = 52;  // the status label and the refresh button, from the bottom edge
constexpr int kStatusHeight = 46;  // two lines of the window's font

struct ContentExtent {
  int right = kContentLeft + 1;
  int bottom = 1;
};
// The room each tab's controls need: a tab narrower than the widest keeps more of its size.
std::array<ContentExtent, kTabCount> content_extents() {
  std::array<ContentExtent, kTabCount> extents{};
  for (const auto& record : control_table()) {
    if (record.tab >= kTabCount || record.kind == ControlKind::End) continue;
    auto& extent = extents[record.tab];
    extent.right = std::max(extent.right, record.x + record.width);
    extent.bottom = std::max(extent.bottom, record.y + record.height);
  }
  return extents;
}

// How much a tab's places shrink across and down in a window of W × H, and its font's size.
struct TabScale {
  double across = 1.0;
  double down = 1.0;
  int pixels = 16;
};
TabScale tab_scale(const ContentExtent& extent, int width, int height) {
  TabScale scale;
  scale.across = std::min(
      1.0, static_cast<double>(width - kMarginRight - kContentLeft) / static_cast<double>(extent.right - kContentLeft));
  scale.down = std::min(1.0, static_cast<double>(height - kStatusRow) / static_cast<double>(extent.bottom));
  scale.pixels = std::clamp(static_cast<int>(std::lround(16 * std::min(scale.across, scale.down))), 10, 16);
  return scale;
}

int scaled(int value, int origin, double factor) {
  return origin + static_cast<int>(std::lround((value - origin) * factor));
}

// Whether the control shows its whole text in its font: labels wrap, buttons hold one line (or,
// with `wrapped`, their words on as many lines as their height holds, no word cut).
bool text_fits(const QWidget& widget, const QFont& font, bool wrapped = false) {
  const QFontMetrics metrics(font);
  if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
    const QRect needed = metrics.boundingRect(QRect(0, 0, widget.width(), 1 << 20), Qt::TextWordWrap, label->text());
    return needed.width() <= widget.width() && needed.height() <= widget.height();
  }
  if (const auto* button = qobject_cast<const QPushButton*>(&widget)) {
    if (wrapped) {
      const QRect needed =
          metrics.boundingRect(QRect(0, 0, widget.width() - 6, 1 << 20), Qt::TextWordWrap, button->text());
      return needed.width() <= widget.width() - 6 && needed.height() <= widget.height();
    }
    return metrics.horizontalAdvance(button->text()) + 6 <= widget.width() && metrics.height() <= widget.height();
  }
  if (qobject_cast<const QLineEdit*>(&widget)) return metrics.height() + 4 <= widget.height();
  return true;
}

// The width a one-line edit has for its text: inside its frame and margins, less the two pixels
// Qt leaves on either side.
int text_room(const QLineEdit& line) {
  QStyleOptionFrame option;
  option.initFrom(&line);
  option.rect = line.rect();
  option.lineWidth = line.hasFrame() ? line.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &line) : 0;
  option.state |= QStyle::State_Sunken;
  const QRect contents = line.style()->subElementRect(QStyle::SE_LineEditContents, &option, &line);
  return contents.marginsRemoved(line.textMargins()).width() - 4;
}

// What an empty edit says it holds, never cut: its description (its tool tip) where it fits the
// edit in its font, else the name of its caption where that fits, else nothing (the caption above
// names it).
void fit_placeholder(QLineEdit& line, std::int32_t id) {
  const QFontMetrics metrics(line.font());
  const int room = text_room(line);
  QString shown = line.toolTip();
  if (metrics.horizontalAdvance(shown) > room) {
    shown.clear();
    for (const auto& caption : caption_table()) {
      if (caption.id != id) continue;
      const QString name = qt_text(caption.label);
      if (metrics.horizontalAdvance(name) <= room) shown = name;
      break;
    }
  }
  if (line.placeholderText() != shown) line.setPlaceholderText(shown);
}

}  // namespace

void ControlWindow::layout_controls(int width, int height) {
  if (width < 400 || height < 200) return;
  // The status label holds two lines: a result that needs them is shown whole.
  if (auto* status = control(kStatusLabel)) {
    status->setGeometry(190, height - kStatusRow + 2, width <= 540 ? 200 : width - 340, kStatusHeight);
    fit_status_text(state_);
  }
  if (auto* refresh = control(kRefreshButton)) refresh->setGeometry(width - 132, height - 44, 120, 28);
  if (auto* tabs = control(kTabList)) tabs->setGeometry(8, 8, 170, height - 60);

  static const auto extents = content_extents();
  std::array<TabScale, kTabCount> scales{};
  for (std::size_t tab = 0; tab < scales.size(); ++tab) scales[tab] = tab_scale(extents[tab], width, height);
  const auto table = control_table();
  for (std::size_t i = 0; i < state_.controls.size() && i < table.size(); ++i) {
    const auto& record = table[i];
    if (record.tab >= kTabCount) continue;
    const auto [across, down, base_pixels] = scales[record.tab];
    QWidget* widget = state_.controls[i].widget;
    const int left = scaled(record.x, kContentLeft, across);
    const int top = scaled(record.y, 0, down);
    widget->setGeometry(left, top, scaled(record.x + record.width, kContentLeft, across) - left,
                        scaled(record.y + record.height, 0, down) - top);
    // The font shrinks with the smaller factor, and further for a control whose text does not
    // fit; a button that one line cannot hold then has its words on two, in the largest font
    // that holds them.
    QFont font = this->font();
    font.setPixelSize(base_pixels);
    while (font.pixelSize() > 9 && !text_fits(*widget, font)) font.setPixelSize(font.pixelSize() - 1);
    if (!text_fits(*widget, font)) {
      font.setPixelSize(base_pixels);
      while (font.pixelSize() > 9 && !text_fits(*widget, font, true)) font.setPixelSize(font.pixelSize() - 1);
    }
    widget->setFont(font);
    if (auto* line = qobject_cast<QLineEdit*>(widget)) fit_placeholder(*line, record.id);
  }
  // The captions keep to the edits they name: the same place above them, in a smaller font.
  const auto& captions = caption_table();
  for (std::size_t i = 0; i < state_.captions.size() && i < captions.size(); ++i) {
    const auto& record = captions[i];
    if (record.tab >= kTabCount) continue;
    const double across = scales[record.tab].across;
    const double down = scales[record.tab].down;
    QWidget* widget = state_.captions[i].widget;
    const int left = scaled(record.x, kContentLeft, across);
    const int bottom = scaled(record.y + record.height, 0, down);
    // As large as the room above the edit allows (up to the lowest control of its tab above it
    // within its width), so that a low window keeps its captions readable: the largest font from
    // kCaptionPixels down whose line fits that room and whose text fits the width.
    const int right = scaled(record.x + record.width, kContentLeft, across);
    int top_limit = 0;
    for (const auto& other : state_.controls) {
      if (other.tab != record.tab && other.tab != kEveryTab) continue;
      const QRect place = other.widget->geometry();
      if (place.right() < left || place.left() >= right || place.bottom() >= bottom) continue;
      top_limit = std::max(top_limit, place.bottom() + 1);
    }
    const int room = std::max(bottom - top_limit, 10);
    QFont font = this->font();
    font.setPixelSize(kCaptionPixels);
    const QString text = qobject_cast<QLabel*>(widget)->text();
    while (font.pixelSize() > kSmallestCaptionPixels &&
           (QFontMetrics(font).height() > room || QFontMetrics(font).horizontalAdvance(text) > right - left)) {
      font.setPixelSize(font.pixelSize() - 1);
    }
    const int scaled_height = std::max(10, static_cast<int>(std::lround(record.height * std::min(1.0, down))));
    // A caption longer than its narrow edit is as wide as the edit, in a smaller font.
    while (font.pixelSize() > kNarrowCaptionPixels && QFontMetrics(font).horizontalAdvance(text) > right - left) {
      font.setPixelSize(font.pixelSize() - 1);
    }
    const int height = std::min(room, std::max(scaled_height, QFontMetrics(font).height()));
    widget->setGeometry(left, bottom - height, right - left, height);
    widget->setFont(font);
  }
  // The preview's head is cut anew to its new width.
  show_preview(state_);
}

void ControlWindow::fit_to_screen() {
  const QScreen* shown_on = screen();
  if (!shown_on) return;
  const QRect room = shown_on->availableGeometry();
  // The frame the window manager adds (title bar, borders), as far as it is known yet: the whole
  // window, frame included, fits the screen's free area.
  const QMargins frame = windowHandle() != nullptr ? windowHandle()->frameMargins() : QMargins();
  const QSize wanted(std::min(1480, room.width() - frame.left() - frame.right()),
                     std::min(980, room.height() - frame.top() - frame.bottom()));
  if (size() != wanted) resize(wanted);
  // A top-level window's position is its frame's.
  const QRect outer(pos(), wanted.grownBy(frame));
  if (!room.contains(outer)) move(room.topLeft());
}

void ControlWindow::open_on_screen() {
  fit_to_screen();
  show();
  // A window manager frames the window only after it is shown, and says how large the frame is
  // later still: the window is fitted again as soon as the frame is known (for a few seconds;
  // without a window manager there is none).
  auto* refit = new QTimer(this);
  refit->setInterval(50);
  connect(refit, &QTimer::timeout, this, [this, refit, ticks = 0]() mutable {
    fit_to_screen();
    const QMargins frame = windowHandle() != nullptr ? windowHandle()->frameMargins() : QMargins();
    if (++ticks >= 60 || (!frame.isNull() && ticks >= 4)) refit->deleteLater();
  });
  refit->start();
}

bool ControlWindow::event(QEvent* event) {
  if (event->type() == kRefreshEvent) {
    const UiBusy busy;
    if (busy && !tab_waits_for_request(state_)) {
      refresh_current_tab(state_);
    } else if (busy) {
      state_.refresh_after_request = true;
    }
    return true;
  }
  if (event->type() == kResultReadyEvent) {
    const UiBusy busy;
    if (busy) {
      show_background_result(state_);
    } else {
      // A file dialog runs its own loop meanwhile: the result is shown once it has closed.
      QTimer::singleShot(50, this, [this] { post_result_ready(this); });
    }
    return true;
  }
  return QWidget::event(event);
}

void ControlWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  const UiBusy busy;
  if (busy) layout_controls(event->size().width(), event->size().height());
}


}  // namespace zx::window
