// The picture the graphic window exports (plot, title above, a legend of the
// shown channels below, one column per source), its suggested file name and
// the save by extension (".jpg" JPEG at quality 95, anything else a bitmap).
// The file is chosen in a save dialog reached through GraphicSaveDialog(),
// which tests replace. Main thread only.
#pragma once

#include <QImage>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zrv {

class TTavro_Channels;
class TTavro_Plot;

// ImageName + "_" + YYMMDD_HHNNSS of dateTime (local) + ".jpg".
std::string GraphicImageFileName(const std::string& imageName, double dateTime);

// One legend column: the header and the listed channels of a selector.
struct TLegendColumn {
  std::string Header;  // "[" + letter + ": " + friendly name + "]" or "[" + letter + "]"
  const TTavro_Channels* Selector = nullptr;
  std::vector<int32_t> Channels;
  bool BlackOnWhite = true;  // names of source 1; source 2 writes them on the channel colour
};
// "[L: F]" or "[L]".
std::string LegendHeader(char letter, const std::string& friendly);
// Channels 1..count enabled and visible in the selector.
std::vector<int32_t> LegendChannels(const TTavro_Channels& selector, int32_t count);

// Line height: the text height of "Kanal" + 3.
int32_t LegendLineHeight();
// Picture height for a plot of plotHeight and the longer legend of lines channels.
int32_t GraphicImageHeight(int32_t plotHeight, int32_t lines, int32_t lineHeight);
// The picture; one or two legend columns (the second from half the width).
QImage ComposeGraphicImage(const TTavro_Plot& plot, const std::string& title,
                           const std::vector<TLegendColumn>& legend);
// ".jpg" (any case) JPEG at quality 95, else a bitmap file; throws on failure.
void SaveGraphicImage(const QImage& image, const std::string& fileName);

// The window's save dialog.
struct TSaveDialogRequest {
  std::string Title = "Save image";
  std::string DefaultExt = ".jpg";
  std::string Filter = "JPEG|*.jpg|Bitmap|*.bmp";
  std::string InitialDir;
  std::string FileName;
};
// The chosen file; empty when cancelled.
using TSaveFileDialog = std::function<std::string(const TSaveDialogRequest& request)>;
// The installed dialog (Qt's file dialog until replaced).
TSaveFileDialog& GraphicSaveDialog();

}  // namespace zrv
