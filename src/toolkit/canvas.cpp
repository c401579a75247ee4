/*
 * Software drawing onto 32-bit premultiplied pixels. Each fill and image draw first cuts its
 * target to the clip rectangle and to the surface bounds, then blends each pixel source-over
 * through BlendPixel with a coverage or fade factor. Rounded shapes get their coverage from 4x4
 * sampling inside the corner boxes, and borders use outer coverage minus inner coverage. Images
 * are drawn part by part, either mapped to the nearest source pixel or tiled, and nine-grid images
 * are split into up to nine parts first. ResampleImage is a separate two-pass cubic filter in
 * fixed point.
 */
#include "toolkit/canvas.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace SkinUI {
namespace {

// Rounded v / 255 for v up to 255 × 255. For example, 32640 (128 × 255) gives (32640 + 1 + 127) >>
// 8 = 128, and 65025 gives 255.
inline uint32_t Div255(uint32_t v) { return (v + 1 + (v >> 8)) >> 8; }

// Source-over of a premultiplied pixel scaled by alpha (0-255).
inline void BlendPixel(uint32_t& dst, uint32_t src, uint32_t alpha) {
  // Zero coverage leaves dst untouched, and 255 uses src unscaled.
  if (alpha == 0) return;
  if (alpha != 255) {
    // All four channels are scaled, so src stays premultiplied.
    const uint32_t a = Div255((src >> 24) * alpha);
    const uint32_t r = Div255(((src >> 16) & 0xFF) * alpha);
    const uint32_t g = Div255(((src >> 8) & 0xFF) * alpha);
    const uint32_t b = Div255((src & 0xFF) * alpha);
    src = (a << 24) | (r << 16) | (g << 8) | b;
  }
  const uint32_t sa = src >> 24;
  if (sa == 255) {
    dst = src;
    return;
  }
  // A source with zero alpha but some colour still falls through and adds its colour.
  if (sa == 0 && (src & 0xFFFFFF) == 0) return;
  const uint32_t inv = 255 - sa;
  // Each channel is src + dst × (255 − sa) / 255. A half red 0x80800000 over opaque blue
  // 0xFF0000FF gives inv 127, so a = 128 + 127 = 255, r = 128 and b = 127. The min calls cap any
  // rounding above 255.
  const uint32_t a = sa + Div255((dst >> 24) * inv);
  const uint32_t r = ((src >> 16) & 0xFF) + Div255(((dst >> 16) & 0xFF) * inv);
  const uint32_t g = ((src >> 8) & 0xFF) + Div255(((dst >> 8) & 0xFF) * inv);
  const uint32_t b = (src & 0xFF) + Div255((dst & 0xFF) * inv);
  dst = (std::min(a, 255u) << 24) | (std::min(r, 255u) << 16) | (std::min(g, 255u) << 8) | std::min(b, 255u);
}

RECT SurfaceClip(const CSurface& s, const RECT& rc, const RECT& clip) {
  // Intersect never returns an inverted rectangle, so an empty result stays empty after the second
  // cut.
  RECT r = Intersect(rc, clip);
  return Intersect(r, RECT{0, 0, s.width, s.height});
}

// Coverage (0-255) of pixel (x, y) by a rounded rectangle, sampled 4x4.
uint32_t RoundCoverage(const RECT& rc, double rx, double ry, int x, int y) {
  // These bounds are the centres of the corner ellipses, rx and ry in from each edge.
  const double left = rc.left + rx, right = rc.right - rx;
  const double top = rc.top + ry, bottom = rc.bottom - ry;
  const double px = x + 0.5, py = y + 0.5;
  // Only pixels in a corner box need sampling.
  if ((px >= left && px <= right) || (py >= top && py <= bottom)) return 255;
  // The centre of the corner ellipse nearest this pixel.
  const double cx = px < left ? left : right;
  const double cy = py < top ? top : bottom;
  int inside = 0;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      const double sx = x + (i + 0.5) / 4.0, sy = y + (j + 0.5) / 4.0;
      const double dx = (sx - cx) / rx, dy = (sy - cy) / ry;
      // Samples on the straight side of the centre are inside.
      const bool outsideX = (px < left) ? sx < cx : sx > cx;
      const bool outsideY = (py < top) ? sy < cy : sy > cy;
      if (!outsideX || !outsideY || dx * dx + dy * dy <= 1.0) ++inside;
    }
  }
  // The 16 samples scale to 0–255: all 16 give 255, and 8 give 127.
  return static_cast<uint32_t>(inside * 255 / 16);
}

void FillShape(CSurface& s, const RECT& rc, const RECT& clip, uint32_t argb, SIZE ellipse, int border) {
  const RECT area = SurfaceClip(s, rc, clip);
  if (IsEmpty(area)) return;
  const uint32_t src = Premultiply(argb);
  // Radii below half a pixel on either axis give square corners. Radii are capped at half the
  // rectangle, so a large ellipse becomes a pill or an ellipse.
  double rx = ellipse.cx / 2.0, ry = ellipse.cy / 2.0;
  const bool round = rx >= 0.5 && ry >= 0.5;
  rx = std::min(rx, (rc.right - rc.left) / 2.0);
  ry = std::min(ry, (rc.bottom - rc.top) / 2.0);
  const RECT inner{rc.left + border, rc.top + border, rc.right - border, rc.bottom - border};
  // The inner edge is inset by border, with radii shrunk by the same amount. A border thicker than
  // the radius leaves square inner corners.
  const double irx = std::max(0.0, rx - border), iry = std::max(0.0, ry - border);
  const bool innerRound = round && irx >= 0.5 && iry >= 0.5;
  for (int y = area.top; y < area.bottom; ++y) {
    uint32_t* row = s.bits + static_cast<size_t>(y) * s.width;
    for (int x = area.left; x < area.right; ++x) {
      uint32_t cov = round ? RoundCoverage(rc, rx, ry, x, y) : 255;
      if (border > 0) {
        uint32_t innerCov = 0;
        if (x >= inner.left && x < inner.right && y >= inner.top && y < inner.bottom) {
          innerCov = innerRound ? RoundCoverage(inner, irx, iry, x, y) : 255;
        }
        // The ring is outer coverage minus inner coverage. With border 2, a pixel well inside gets
        // 255 − 255 = 0 and is left alone, while one in the frame gets 255 − 0.
        cov = cov > innerCov ? cov - innerCov : 0;
      }
      BlendPixel(row[x], src, cov);
    }
  }
}

// Source span [s0, s1) drawn into destination span [d0, d1): nearest
// pixel at each destination pixel centre.
inline int MapCoord(int d, int d0, int d1, int s0, int s1) {
  // Scales the destination pixel centre into the source, using 64-bit arithmetic so large spans
  // cannot overflow. Stretching 2 source pixels over 4 gives source offsets 0, 0, 1, 1. Callers
  // pass non-empty spans, so dw is never 0.
  const long long dw = d1 - d0, sw = s1 - s0;
  return s0 + static_cast<int>(((static_cast<long long>(d - d0) * 2 + 1) * sw) / (2 * dw));
}

void DrawPart(CSurface& s, const CImage& img, const RECT& dst, const RECT& src, const RECT& clip, int fade, bool xtiled,
              bool ytiled) {
  if (IsEmpty(dst) || IsEmpty(src)) return;
  const RECT area = SurfaceClip(s, dst, clip);
  if (IsEmpty(area)) return;
  const int sw = src.right - src.left, sh = src.bottom - src.top;
  const uint32_t alpha = static_cast<uint32_t>(fade);
  // Drawn at its own size without fading (a page background taken at the
  // window's scale): a row is a run of source pixels, and opaque ones are
  // simply copied, as the blend would give them.
  const bool oneToOne = alpha == 255 && !xtiled && dst.right - dst.left == sw;
  // Otherwise the source column of each destination column, worked out
  // once rather than per pixel (a page background is a million pixels at
  // 200 %).
  std::vector<int> columns;
  // The one-to-one path needs equal widths only; rows are still mapped or tiled per row at sy.
  // Columns are precomputed only when that path is not taken.
  if (!oneToOne) {
    columns.resize(static_cast<size_t>(area.right - area.left));
    for (int x = area.left; x < area.right; ++x) {
      // Tiling restarts at dst.left, and x ≥ area.left ≥ dst.left keeps the modulo non-negative.
      // With sw 3, x − dst.left = 7 reads src.left + 1.
      columns[static_cast<size_t>(x - area.left)] =
          xtiled ? src.left + (x - dst.left) % sw : MapCoord(x, dst.left, dst.right, src.left, src.right);
    }
  }
  for (int y = area.top; y < area.bottom; ++y) {
    const int sy = ytiled ? src.top + (y - dst.top) % sh : MapCoord(y, dst.top, dst.bottom, src.top, src.bottom);
    const uint32_t* srow = img.pixels.data() + static_cast<size_t>(sy) * img.width;
    uint32_t* drow = s.bits + static_cast<size_t>(y) * s.width;
    if (oneToOne) {
      // With equal widths, MapCoord would give src.left + (x − dst.left), so a fixed offset gives
      // the same pixels.
      const int offset = src.left - dst.left;
      for (int x = area.left; x < area.right; ++x) {
        const uint32_t p = srow[x + offset];
        if ((p >> 24) == 255) {
          drow[x] = p;
        } else {
          BlendPixel(drow[x], p, 255);
        }
      }
      continue;
    }
    // Shifted so that column[x] reads the entry for x − area.left.
    const int* column = columns.data() - area.left;
    for (int x = area.left; x < area.right; ++x) BlendPixel(drow[x], srow[column[x]], alpha);
  }
}

// Catmull-Rom cubic (B = 0, C = 0.5).
double Cubic(double x) {
  // The kernel is 1 at 0 and 0 at ±1 and ±2. It goes slightly negative between 1 and 2, which
  // sharpens edges but can overshoot.
  x = std::fabs(x);
  if (x < 1.0) return 1.5 * x * x * x - 2.5 * x * x + 1.0;
  if (x < 2.0) return -0.5 * x * x * x + 2.5 * x * x - 4.0 * x + 2.0;
  return 0.0;
}

// Weights in 1/16384ths.
constexpr int kWeightBits = 14;

// For each destination pixel the same number of taps: source indices
// (clamped to the image) and weights summing to 1 << kWeightBits.
struct Taps {
  int count = 0;
  std::vector<int> index;
  std::vector<int> weight;
};

Taps FilterTaps(int from, int to) {
  // Shrinking widens the kernel by the ratio so every source pixel contributes. 200→100 gives
  // widen 2, support 4 and 8 taps; enlarging 100→200 gives support 2 and 4 taps.
  const double ratio = static_cast<double>(from) / to;
  const double widen = std::max(1.0, ratio);
  const double support = 2.0 * widen;
  Taps t;
  // At most this many whole positions lie strictly within the support.
  t.count = static_cast<int>(std::ceil(2 * support));
  t.index.resize(static_cast<size_t>(to) * t.count);
  t.weight.resize(t.index.size());
  std::vector<double> w(static_cast<size_t>(t.count));
  for (int d = 0; d < to; ++d) {
    // The source position of the destination pixel centre. At ratio 0.5, pixel 0 maps to −0.25, so
    // the taps start at floor(−2.25) + 1 = −2.
    const double centre = (d + 0.5) * ratio - 0.5;
    const int first = static_cast<int>(std::floor(centre - support)) + 1;
    double sum = 0;
    for (int i = 0; i < t.count; ++i) {
      w[static_cast<size_t>(i)] = Cubic((first + i - centre) / widen);
      sum += w[static_cast<size_t>(i)];
    }
    int given = 0, biggest = 0;
    for (int i = 0; i < t.count; ++i) {
      const size_t at = static_cast<size_t>(d) * t.count + i;
      // Taps past the image edge reuse the edge pixel. Weights are normalised by sum before
      // rounding, so clamped taps do not darken borders.
      t.index[at] = std::clamp(first + i, 0, from - 1);
      t.weight[at] = static_cast<int>(std::lround(w[static_cast<size_t>(i)] / sum * (1 << kWeightBits)));
      given += t.weight[at];
      // Tracks the index of the largest weight so far, which receives the rounding remainder
      // below.
      if (t.weight[at] > t.weight[static_cast<size_t>(d) * t.count + biggest]) biggest = i;
    }
    // Rounding leftovers go to the heaviest tap, so flat areas stay exact.
    t.weight[static_cast<size_t>(d) * t.count + biggest] += (1 << kWeightBits) - given;
  }
  return t;
}

}  // namespace

// Integer arithmetic throughout, optimised for speed even in a size-optimised
// build: a background at 200 % is resampled before the window's first paint.
__attribute__((optimize("O3"))) CImage ResampleImage(const CImage& img, int width, int height) {
  CImage out;
  out.logicalWidth = img.logicalWidth;
  out.logicalHeight = img.logicalHeight;
  // Bad sizes or a pixel count that does not match width × height give an empty image that keeps
  // only the logical size.
  if (img.width <= 0 || img.height <= 0 || width <= 0 || height <= 0 ||
      img.pixels.size() != static_cast<size_t>(img.width) * img.height) {
    return out;
  }
  out.width = width;
  out.height = height;
  // Premultiplied channels filter without dark fringes at transparent edges.
  const Taps xt = FilterTaps(img.width, width), yt = FilterTaps(img.height, height);
  // The horizontal pass keeps 6 fractional bits per channel (the cubic's
  // overshoot stays well inside 16 bits).
  const size_t rowLength = static_cast<size_t>(width) * 4;
  // Intermediate buffer: every source row is filtered to the new width first, four int16 channels
  // per pixel, then filtered vertically.
  std::vector<int16_t> rows(rowLength * img.height);
  const uint8_t* src = reinterpret_cast<const uint8_t*>(img.pixels.data());
  for (int y = 0; y < img.height; ++y) {
    const uint8_t* line = src + static_cast<size_t>(y) * img.width * 4;
    int16_t* dst = rows.data() + static_cast<size_t>(y) * rowLength;
    for (int x = 0; x < width; ++x) {
      const int* index = xt.index.data() + static_cast<size_t>(x) * xt.count;
      const int* weight = xt.weight.data() + static_cast<size_t>(x) * xt.count;
      int acc0 = 0, acc1 = 0, acc2 = 0, acc3 = 0;
      for (int i = 0; i < xt.count; ++i) {
        const uint8_t* p = line + static_cast<size_t>(index[i]) * 4;
        // Each byte is filtered on its own, in memory order B, G, R, A.
        acc0 += weight[i] * p[0];
        acc1 += weight[i] * p[1];
        acc2 += weight[i] * p[2];
        acc3 += weight[i] * p[3];
      }
      // Shifting by 8 keeps 6 fraction bits. A flat 255 gives 255 × 16384 >> 8 = 16320, which is
      // 255 × 64.
      constexpr int kShift = kWeightBits - 6, kHalf = 1 << (kShift - 1);
      dst[x * 4 + 0] = static_cast<int16_t>((acc0 + kHalf) >> kShift);
      dst[x * 4 + 1] = static_cast<int16_t>((acc1 + kHalf) >> kShift);
      dst[x * 4 + 2] = static_cast<int16_t>((acc2 + kHalf) >> kShift);
      dst[x * 4 + 3] = static_cast<int16_t>((acc3 + kHalf) >> kShift);
    }
  }
  out.pixels.resize(static_cast<size_t>(width) * height);
  std::vector<int32_t> acc(rowLength);
  uint8_t* dst = reinterpret_cast<uint8_t*>(out.pixels.data());
  for (int y = 0; y < height; ++y) {
    std::fill(acc.begin(), acc.end(), 0);
    for (int i = 0; i < yt.count; ++i) {
      const size_t at = static_cast<size_t>(y) * yt.count + i;
      const int w = yt.weight[at];
      // Zero-weight taps add nothing and are skipped.
      if (w == 0) continue;
      const int16_t* row = rows.data() + static_cast<size_t>(yt.index[at]) * rowLength;
      // A flat 255 adds up to 16384 × 16320, about 2.7e8, which fits in int32.
      for (size_t j = 0; j < rowLength; ++j) acc[j] += w * row[j];
    }
    uint8_t* line = dst + static_cast<size_t>(y) * rowLength;
    // Removes both the 14 weight bits and the 6 fraction bits.
    constexpr int kShift = kWeightBits + 6, kHalf = 1 << (kShift - 1);
    for (size_t j = 0; j < rowLength; j += 4) {
      // Byte order B, G, R, A: the cubic overshoots a little at hard edges,
      // and premultiplied colour never exceeds its alpha.
      const int a = std::clamp((acc[j + 3] + kHalf) >> kShift, 0, 255);
      // Capping colour at alpha keeps the output a valid premultiplied pixel.
      line[j + 0] = static_cast<uint8_t>(std::clamp((acc[j + 0] + kHalf) >> kShift, 0, a));
      line[j + 1] = static_cast<uint8_t>(std::clamp((acc[j + 1] + kHalf) >> kShift, 0, a));
      line[j + 2] = static_cast<uint8_t>(std::clamp((acc[j + 2] + kHalf) >> kShift, 0, a));
      line[j + 3] = static_cast<uint8_t>(a);
    }
  }
  return out;
}

// Fully transparent colours all become 0. For example, 0x80FF0000 becomes 0x80800000.
uint32_t Premultiply(uint32_t argb) {
  const uint32_t a = argb >> 24;
  if (a == 255) return argb;
  if (a == 0) return 0;
  const uint32_t r = Div255(((argb >> 16) & 0xFF) * a);
  const uint32_t g = Div255(((argb >> 8) & 0xFF) * a);
  const uint32_t b = Div255((argb & 0xFF) * a);
  return (a << 24) | (r << 16) | (g << 8) | b;
}

uint32_t Unpremultiply(uint32_t pixel) {
  const uint32_t a = pixel >> 24;
  if (a == 255 || a == 0) return pixel;
  // Rounded division by alpha; for example, 0x80800000 gives (128 × 255 + 64) / 128 = 255 red.
  // Zero alpha has no colour to recover, so the pixel is returned as is.
  const uint32_t r = std::min(255u, (((pixel >> 16) & 0xFF) * 255 + a / 2) / a);
  const uint32_t g = std::min(255u, (((pixel >> 8) & 0xFF) * 255 + a / 2) / a);
  const uint32_t b = std::min(255u, ((pixel & 0xFF) * 255 + a / 2) / a);
  return (a << 24) | (r << 16) | (g << 8) | b;
}

RECT Intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  // With no overlap the result collapses to zero size instead of inverting, so IsEmpty holds and
  // widths are never negative.
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

// Zero or negative width or height both count as empty.
bool IsEmpty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

namespace Canvas {

void FillRect(CSurface& s, const RECT& rc, const RECT& clip, uint32_t argb) {
  const RECT area = SurfaceClip(s, rc, clip);
  // A fully transparent colour draws nothing.
  if (IsEmpty(area) || (argb >> 24) == 0) return;
  const uint32_t src = Premultiply(argb);
  for (int y = area.top; y < area.bottom; ++y) {
    uint32_t* row = s.bits + static_cast<size_t>(y) * s.width;
    // Opaque colour simply overwrites whole row spans; translucent colour is blended per pixel.
    if ((src >> 24) == 255) {
      std::fill(row + area.left, row + area.right, src);
    } else {
      for (int x = area.left; x < area.right; ++x) BlendPixel(row[x], src, 255);
    }
  }
}

void FillRoundRect(CSurface& s, const RECT& rc, const RECT& clip, uint32_t argb, SIZE ellipse) {
  if ((argb >> 24) == 0) return;
  // An ellipse under 1 pixel on either axis takes the square fill.
  if (ellipse.cx < 1 || ellipse.cy < 1) {
    FillRect(s, rc, clip, argb);
    return;
  }
  FillShape(s, rc, clip, argb, ellipse, 0);
}

void DrawBorder(CSurface& s, const RECT& rc, const RECT& clip, uint32_t argb, int size, SIZE ellipse) {
  if (size <= 0 || (argb >> 24) == 0) return;
  // The frame lies inside rc: it is the shape minus the same shape inset by size. An ellipse of
  // zero gives a square frame.
  FillShape(s, rc, clip, argb, ellipse, size);
}

void DrawImage(CSurface& s, const CImage& img, const ImageDesc& desc, const RECT& control, const RECT& clip) {
  if (img.width <= 0 || img.height <= 0 || desc.fade <= 0) return;
  RECT dst = control;
  // Dest offsets are relative to the control's top-left corner.
  if (!IsEmptyRect(desc.dest)) {
    dst = RECT{control.left + desc.dest.left, control.top + desc.dest.top, control.left + desc.dest.right,
               control.top + desc.dest.bottom};
  }
  // Drawing is limited to the clip, the control and the destination together.
  const RECT drawClip = Intersect(Intersect(clip, control), dst);
  if (IsEmpty(drawClip)) return;
  RECT src{0, 0, img.width, img.height};
  // A source part is cut to the image bounds.
  if (!IsEmptyRect(desc.source)) src = Intersect(desc.source, src);
  if (IsEmpty(src)) return;

  const RECT& c = desc.corner;
  if (IsEmptyRect(c)) {
    DrawPart(s, img, dst, src, drawClip, desc.fade, desc.xtiled, desc.ytiled);
    return;
  }
  // Nine-grid: corners keep their size, edges stretch along one axis, the
  // centre along both. Corners wider than the target shrink evenly.
  auto fit = [](long a, long b, long space, long& outA, long& outB) {
    outA = std::max(0L, a);
    outB = std::max(0L, b);
    if (outA + outB > space && outA + outB > 0) {
      outA = outA * space / (outA + outB);
      outB = space - outA;
    }
  };
  long sl, sr, st, sb, dl, dr, dt, db;
  fit(c.left, c.right, src.right - src.left, sl, sr);
  fit(c.top, c.bottom, src.bottom - src.top, st, sb);
  // Destination corners start from the fitted source corners, so they keep their pixel size unless
  // the target is narrower.
  fit(sl, sr, dst.right - dst.left, dl, dr);
  fit(st, sb, dst.bottom - dst.top, dt, db);
  const long sx[4] = {src.left, src.left + sl, src.right - sr, src.right};
  const long sy[4] = {src.top, src.top + st, src.bottom - sb, src.bottom};
  const long dx[4] = {dst.left, dst.left + dl, dst.right - dr, dst.right};
  const long dy[4] = {dst.top, dst.top + dt, dst.bottom - db, dst.bottom};
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      // With hole set, the centre part is left undrawn.
      if (row == 1 && col == 1 && desc.hole) continue;
      const RECT d{dx[col], dy[row], dx[col + 1], dy[row + 1]};
      const RECT sp{sx[col], sy[row], sx[col + 1], sy[row + 1]};
      // Only the middle column tiles across and only the middle row tiles down; corners are always
      // stretched. Zero-size parts are skipped in DrawPart.
      DrawPart(s, img, d, sp, drawClip, desc.fade, desc.xtiled && col == 1, desc.ytiled && row == 1);
    }
  }
}

void BlendMask(CSurface& s, const uint8_t* coverage, int stride, const RECT& area, uint32_t argb) {
  // The mask is clipped only to the surface, not to a separate clip rectangle.
  const RECT a = Intersect(area, RECT{0, 0, s.width, s.height});
  if (IsEmpty(a) || (argb >> 24) == 0) return;
  const uint32_t src = Premultiply(argb);
  for (int y = a.top; y < a.bottom; ++y) {
    // Shifted so that crow[x] is the mask byte for column x, with mask rows stride bytes apart
    // starting at area's top-left.
    const uint8_t* crow = coverage + static_cast<size_t>(y - area.top) * stride - area.left;
    uint32_t* row = s.bits + static_cast<size_t>(y) * s.width;
    for (int x = a.left; x < a.right; ++x) BlendPixel(row[x], src, crow[x]);
  }
}

}  // namespace Canvas
}  // namespace SkinUI
