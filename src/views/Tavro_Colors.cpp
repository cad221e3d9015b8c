#include "views/Tavro_Colors.h"

#include <QGuiApplication>
#include <QWidget>

namespace zrv {

namespace {

uint32_t ToTableValue(const QColor& color) {
  return static_cast<uint32_t>(FromQColor(color));
}

}  // namespace

QColor ToQColor(TColor color) {
  const uint32_t rgb = ResolveColor(color);
  return QColor(static_cast<int>(rgb & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                static_cast<int>((rgb >> 16) & 0xFF));
}

void FillBackground(QWidget* widget, const QColor& color) {
  if (widget == nullptr) return;
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, color);
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

TColor FromQColor(const QColor& color) {
  const QColor rgb = color.toRgb();
  return static_cast<TColor>(static_cast<uint32_t>(rgb.red()) | static_cast<uint32_t>(rgb.green()) << 8 |
                             static_cast<uint32_t>(rgb.blue()) << 16);
}

TSystemColorTable SystemColorTableFromPalette(const QPalette& palette) {
  using R = QPalette::ColorRole;
  const auto role = [&palette](R r) { return ToTableValue(palette.color(QPalette::Active, r)); };
  const auto inactive = [&palette](R r) { return ToTableValue(palette.color(QPalette::Inactive, r)); };
  const auto disabled = [&palette](R r) { return ToTableValue(palette.color(QPalette::Disabled, r)); };
  return {
      role(R::Button),           // scroll bar
      role(R::Window),           // desktop
      role(R::Highlight),        // active caption
      inactive(R::Highlight),    // inactive caption
      role(R::Window),           // menu
      role(R::Base),             // window background
      role(R::Shadow),           // window frame
      role(R::WindowText),       // menu text
      role(R::Text),             // window text
      role(R::HighlightedText),  // caption text
      role(R::Button),           // active border
      role(R::Button),           // inactive border
      role(R::Dark),             // application workspace
      role(R::Highlight),        // highlight
      role(R::HighlightedText),  // highlighted text
      role(R::Button),           // button face
      role(R::Dark),             // button shadow
      disabled(R::Text),         // grey text
      role(R::ButtonText),       // button text
      inactive(R::HighlightedText),
      role(R::Light),     // button highlight
      role(R::Shadow),    // 3-D dark shadow
      role(R::Midlight),  // 3-D light
      role(R::ToolTipText),
      role(R::ToolTipBase),
      role(R::Button),  // unused index
      role(R::Link),    // hot light
      role(R::Highlight),
      inactive(R::Highlight),
      role(R::Highlight),  // menu highlight
      role(R::Window),     // menu bar
      role(R::Window),     // form
  };
}

void InstallQtSystemColors() {
  if (QGuiApplication::instance() == nullptr) return;
  SetSystemColorTable(SystemColorTableFromPalette(QGuiApplication::palette()));
}

}  // namespace zrv
