#pragma once
// Qt's own texts and file facts in Swedish, whatever the system's language: the file dialog, the
// edits' right-click menus, the dialogs' buttons.
#include <QFileDialog>
#include <QString>
#include <QWidget>

#include <memory>

namespace zx::window {

// Qt's own texts (the file dialog, the edits' right-click menus) in Swedish: Qt's Swedish
// catalogue where it is installed, and our own texts for what it lacks. Once per application.
void install_swedish_texts();

// The open-file dialog of the window's commands: Qt's own, with its file list's dates and sizes
// written as in Sweden.
std::unique_ptr<QFileDialog> open_file_dialog(QWidget* parent, const QString& title, const QString& filter);

}  // namespace zx::window
