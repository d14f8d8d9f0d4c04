#pragma once
// The control window's frame (Qt): the top-level widget with its 186 controls, the dark theme,
// the key pre-filter of the service tab, the one-second polls and the posted refresh and
// background-result events. The window's own header; nothing outside src/app/window includes it.
#include <QEvent>
#include <QFileDialog>
#include <QMessageBox>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <memory>

#include "app/window/swedish_qt.h"
#include "app/window/window_events.h"
#include "app/window/window_state.h"

namespace zx::window {

class ControlWindow;

// The question before a step that replaces what is stored: its button to go on is named by the
// step (the title, "Återställ backup"), the other is "Avbryt", which Return and Escape press.
std::unique_ptr<QMessageBox> confirm_box(QWidget* parent, const QString& title, const QString& text);

// The service tab's keys, seen before any widget: Space, Right, Down, N next; Left, Up, P previous;
// B blank; L live; J, K, S, F film. Only on tab 0 and never while an edit has the focus; wherever
// else the focus is (a button, a list, the tab list, nothing) they do what they name, Space on a
// button included. Return or Enter on the running order goes to the row its focus is on; on a
// button they press it (every tab), in an edit the button it belongs to. Escape leaves an edit.
class KeyPreFilter : public QObject {
 public:
  explicit KeyPreFilter(ControlWindow& window) : window_(window) {}
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  ControlWindow& window_;
};

class ControlWindow : public QWidget {
 public:
  explicit ControlWindow(ControlEndpoint api);
  ~ControlWindow() override;

  ControlWindowState& state() { return state_; }
  QWidget* control(std::int32_t id) const;
  // Moves the status label, the refresh button and the tab list to fit W × H, and shrinks the
  // tabs' controls (places, sizes and fonts) where W × H is smaller than they need, so that no
  // control and no text is cut.
  void layout_controls(int width, int height);
  // Makes the window, with the window manager's frame, no larger than the screen's free area
  // (1280 × 720 on a projector laptop) and places it inside it.
  void fit_to_screen();
  // Shows the window fitted to the screen, and fits it again once the window manager's frame is
  // known.
  void open_on_screen();
  // The one-second poll: every tab that shows the server's state reads it again (tab_refresh.h).
  void poll();
  // Shows the tab of the row; the tab list always marks the tab shown.
  void switch_tab(int row);
  // Gives the keyboard's focus to the tab list, where it is seen (the row of the tab shown is
  // framed) and where the service tab's keys work: the place the focus rests when Escape leaves an
  // edit.
  void rest_focus();

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void create_controls();
  void clicked(std::int32_t id);
  void show_current_tab_in_list();

  ControlWindowState state_;
  KeyPreFilter keys_;
  QTimer timer_;
};

}  // namespace zx::window
