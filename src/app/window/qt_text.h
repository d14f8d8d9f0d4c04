#pragma once
// Texts between Qt and the rest of the window: UTF-8 on our side, QString on Qt's.
#include <QString>

#include <string>
#include <string_view>

namespace zx::window {

inline QString qt_text(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::string utf8(const QString& text) { return text.toStdString(); }

}  // namespace zx::window
