/*
 * Builds the exported picture and writes it to disk. ComposeGraphicImage stacks a title, the plot
 * and the legend columns in one image whose height GraphicImageHeight works out beforehand, so the
 * two must agree on the line spacing. LegendHeader and LegendChannels supply the heading and the
 * channels of a column. The file name comes from a replaceable dialog, and its extension alone
 * decides the format in SaveGraphicImage.
 */
#include "views/GraphicExport.h"

#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "foundation/Format.h"
#include "foundation/Tavro_Convert.h"
#include "views/Tavro_Channels.h"
#include "views/Tavro_Colors.h"
#include "views/Tavro_Plot.h"

namespace zrv {

namespace {

constexpr int32_t kTitleHeight = 15;  // the plot is copied below the title
constexpr int32_t kTitleSize = 10;
constexpr int32_t kLegendSize = 8;

QFont CanvasFont() {
  return QGuiApplication::font();
}

// Keeps the dot: "/a/Plot.JPG" gives ".jpg". A dot in front of the last slash belongs to a folder,
// so "/a.b/plot" gives an empty text.
std::string LowerExtension(const std::string& fileName) {
  const auto slash = fileName.find_last_of('/');
  const auto dot = fileName.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string ext = fileName.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  return ext;
}

// Text at (x, y) (top left) on a filled background, as a canvas writes it.
void TextOut(QPainter& p, int32_t x, int32_t y, const std::string& text, const QColor& back,
             const QColor& fore) {
  const QString t = QString::fromStdString(text);
  const QFontMetrics fm(p.font());
  p.fillRect(QRect(x, y, fm.horizontalAdvance(t), fm.height()), back);
  p.setPen(fore);
  p.drawText(QPoint(x, y + fm.ascent()), t);
}

std::string DefaultDialog(const TSaveDialogRequest& r) {
  std::string start = r.InitialDir;
  if (!start.empty() && start.back() != '/') start += '/';
  start += r.FileName;
  QString name =
      QFileDialog::getSaveFileName(nullptr, QString::fromStdString(r.Title), QString::fromStdString(start),
                                   QStringLiteral("JPEG (*.jpg);;Bitmap (*.bmp)"));
  std::string chosen = name.toStdString();
  // The extension is added only to a chosen name, so a cancelled dialog still returns the empty
  // text; "plot" becomes "plot.jpg" with the default request.
  if (!chosen.empty() && LowerExtension(chosen).empty()) chosen += r.DefaultExt;
  return chosen;
}

}  // namespace

std::string GraphicImageFileName(const std::string& imageName, double dateTime) {
  return imageName + "_" + FormatDateTime("YYMMDD_HHNNSS", dateTime) + ".jpg";
}

std::string LegendHeader(char letter, const std::string& friendly) {
  return friendly.empty() ? "[" + std::string(1, letter) + "]"
                          : "[" + std::string(1, letter) + ": " + friendly + "]";
}

std::vector<int32_t> LegendChannels(const TTavro_Channels& selector, int32_t count) {
  std::vector<int32_t> channels;
  for (int32_t c = 1; c <= std::min(count, 24); ++c)
    if (selector.GetChannelEnabled(c) && selector.IsChannelVisible(c)) channels.push_back(c);
  return channels;
}

int32_t LegendLineHeight() {
  return QFontMetrics(CanvasFont()).height() + 3;
}

// The 25 covers the title strip of 15 and leaves 10 spare; the extra line is the legend header. A
// plot height of 400 with 3 channels and a line height of 19 gives 400 + 25 + 4 * 21 = 509.
int32_t GraphicImageHeight(int32_t plotHeight, int32_t lines, int32_t lineHeight) {
  return plotHeight + 25 + (lines + 1) * (lineHeight + 2);
}

QImage ComposeGraphicImage(const TTavro_Plot& plot, const std::string& title,
                           const std::vector<TLegendColumn>& legend) {
  const int32_t plotWidth = plot.GetImage().isNull() ? plot.width() : plot.GetImage().width();
  const int32_t plotHeight = plot.GetImage().isNull() ? plot.height() : plot.GetImage().height();
  std::size_t lines = 0;
  for (const TLegendColumn& col : legend) lines = std::max(lines, col.Channels.size());
  const int32_t h = LegendLineHeight();
  // At least one pixel wide, as a QImage of width 0 is null and could not be painted on.
  QImage image(std::max(plotWidth, 1), GraphicImageHeight(plotHeight, static_cast<int32_t>(lines), h),
               QImage::Format_RGB32);
  image.fill(Qt::white);
  {
    // The block ends this painter before PaintToImage receives the image, since Qt allows one
    // active painter per paint device. The legend below keeps its painters in short scopes for the
    // same reason.
    QPainter p(&image);
    QFont font = CanvasFont();
    p.setFont(font);
    // The title is centred by its width in the canvas font, then written larger.
    const QString t = QString::fromStdString(title);
    const int32_t x = (image.width() - QFontMetrics(font).horizontalAdvance(t)) / 2;
    font.setPointSize(kTitleSize);
    p.setFont(font);
    p.setPen(Qt::black);
    p.drawText(QPoint(x, QFontMetrics(font).ascent()), t);
  }
  plot.PaintToImage(&image, kTitleHeight);
  for (std::size_t i = 0; i < legend.size(); ++i) {
    const TLegendColumn& col = legend[i];
    const int32_t x = i == 0 ? 10 : image.width() / 2;
    int32_t y = kTitleHeight + plotHeight;
    {
      QPainter p(&image);
      QFont font = CanvasFont();
      font.setPointSize(kLegendSize);
      p.setFont(font);
      TextOut(p, x, y, col.Header, Qt::white, Qt::black);
    }
    for (const int32_t c : col.Channels) {
      // Moves down first, because the header takes the top line. The step equals lineHeight + 2 in
      // GraphicImageHeight; a larger step here alone could push the last channels off the picture.
      y += h + 2;
      if (col.Selector) col.Selector->DrawChannelCell(c, QRect(x, y, h, h), image);
      QPainter p(&image);
      QFont font = CanvasFont();
      font.setPointSize(kLegendSize);
      p.setFont(font);
      const std::string name = col.Selector ? col.Selector->ChannelData().GetName(c) : std::string();
      if (col.BlackOnWhite) {
        TextOut(p, x + h + 3, y, name, Qt::white, Qt::black);
      } else {
        // The channel colour is the background here, so the text colour is picked to contrast with
        // it; white stands in when there is no selector.
        const int32_t fill = col.Selector ? static_cast<int32_t>(col.Selector->GetChannelColor(c)) : 0xFFFFFF;
        TextOut(p, x + h + 3, y, name, ToQColor(static_cast<TColor>(fill)),
                ToQColor(static_cast<TColor>(GetContrastTextColor(fill))));
      }
    }
  }
  return image;
}

void SaveGraphicImage(const QImage& image, const std::string& fileName) {
  const bool jpeg = LowerExtension(fileName) == ".jpg";
  // For a bitmap, -1 leaves the quality at Qt's default. QImage::save reports failure only through
  // its result, which becomes an exception here.
  if (!image.save(QString::fromStdString(fileName), jpeg ? "JPG" : "BMP", jpeg ? 95 : -1))
    throw std::runtime_error("cannot write the image file " + fileName);
}

TSaveFileDialog& GraphicSaveDialog() {
  static TSaveFileDialog dialog = DefaultDialog;
  return dialog;
}

}  // namespace zrv
