// Colours of the program (0x00BBGGRR, system colours with the top bit set)
// as Qt colours, and the theme's system colours for the channel tables.
#pragma once

#include <QColor>
#include <QPalette>

#include "data/Tavro_ChannelData.h"

class QWidget;

namespace zrv {

// Resolves system colours through the installed table (ResolveColor).
QColor ToQColor(TColor color);
TColor FromQColor(const QColor& color);

// Fills the widget's background with color (panels and labels coloured like
// a source or channel); nothing for no widget.
void FillBackground(QWidget* widget, const QColor& color);

// The system colour table taken from a palette, in the widget library's
// order of system colour indices.
TSystemColorTable SystemColorTableFromPalette(const QPalette& palette);
// Installs the application palette's colours as the system colours; called
// on the main thread once the application object exists.
void InstallQtSystemColors();

}  // namespace zrv
