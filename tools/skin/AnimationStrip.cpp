/*
 * Packs the frames of an animation into one tall image and unpacks them again. The encoder stores
 * frame 0 whole and each later frame as its colour difference from the one before; the decoder
 * applies these differences in order, so a wrong block also spoils the frames after it. A third
 * function compares the drawn frames with the decoded ones pixel by pixel.
 */
#include "tools/skin/AnimationStrip.h"

#include <algorithm>

namespace skin {
namespace {

constexpr QRgb colourBits = 0x00FFFFFFu;

// XOR is its own inverse, so this serves both directions: 102030 and 112030 give 010000, and
// 102030 with 010000 gives 112030 again.
QRgb xorColour(QRgb a, QRgb b, int alpha) { return ((a ^ b) & colourBits) | (QRgb(alpha) << 24); }

}  // namespace

QImage encodeStrip(const std::vector<QImage>& frames) {
  // The list must hold at least one frame, as front() of an empty one is undefined.
  const int width = frames.front().width();
  const int height = frames.front().height();
  QImage strip(width, height * int(frames.size()), QImage::Format_ARGB32);
  const QImage first = frames.front().convertToFormat(QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y) {
    std::copy_n(reinterpret_cast<const QRgb*>(first.constScanLine(y)), width, reinterpret_cast<QRgb*>(strip.scanLine(y)));
  }
  for (size_t k = 1; k < frames.size(); ++k) {
    const QImage previous = frames[k - 1].convertToFormat(QImage::Format_ARGB32);
    const QImage current = frames[k].convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < height; ++y) {
      const auto* before = reinterpret_cast<const QRgb*>(previous.constScanLine(y));
      const auto* after = reinterpret_cast<const QRgb*>(current.constScanLine(y));
      auto* block = reinterpret_cast<QRgb*>(strip.scanLine(int(k) * height + y));
      for (int x = 0; x < width; ++x) {
        block[x] = xorColour(before[x], after[x], 255);  // the block's alpha is not used; opaque keeps its colour intact
      }
    }
  }
  return strip;
}

std::vector<QImage> decodeStrip(const QImage& strip, int frameCount) {
  const QImage source = strip.convertToFormat(QImage::Format_ARGB32);
  const int width = source.width();
  // frameCount must be at least 1; a strip 90 high with 3 frames gives blocks of 30.
  const int height = source.height() / frameCount;
  std::vector<QImage> frames;
  frames.push_back(source.copy(0, 0, width, height));
  for (int k = 1; k < frameCount; ++k) {
    QImage frame = frames.back().copy();
    for (int y = 0; y < height; ++y) {
      auto* line = reinterpret_cast<QRgb*>(frame.scanLine(y));
      const auto* block = reinterpret_cast<const QRgb*>(source.constScanLine(k * height + y));
      for (int x = 0; x < width; ++x) {
        // The line still holds the previous frame's pixels, copied above, and keeps their alpha;
        // that is how frame 0's alpha reaches each frame.
        line[x] = xorColour(line[x], block[x], qAlpha(line[x]));
      }
    }
    frames.push_back(frame);
  }
  return frames;
}

QString compareFrames(const std::vector<QImage>& drawn, const std::vector<QImage>& decoded) {
  if (drawn.size() != decoded.size()) {
    return QStringLiteral("%1 frames drawn, %2 decoded").arg(drawn.size()).arg(decoded.size());
  }
  for (size_t k = 0; k < drawn.size(); ++k) {
    const QImage expected = drawn[k].convertToFormat(QImage::Format_ARGB32);
    if (expected.size() != decoded[k].size()) {
      return QStringLiteral("frame %1 has another size").arg(k);
    }
    for (int y = 0; y < expected.height(); ++y) {
      for (int x = 0; x < expected.width(); ++x) {
        // Alpha is compared too, so a drawn frame whose alpha departs from frame 0's is reported.
        if (expected.pixel(x, y) != decoded[k].pixel(x, y)) {
          return QStringLiteral("frame %1 differs at %2,%3: drawn %4, decoded %5")
              .arg(k)
              .arg(x)
              .arg(y)
              .arg(expected.pixel(x, y), 8, 16, QLatin1Char('0'))
              .arg(decoded[k].pixel(x, y), 8, 16, QLatin1Char('0'));
        }
      }
    }
  }
  return {};
}

}  // namespace skin
