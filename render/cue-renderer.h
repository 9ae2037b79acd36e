/* Cue renderer: places subtitle cues by the W3C WebVTT standard's
 * rendering rules ("Processing model", "Processing cue settings",
 * "Obtaining CSS boxes", the region rules) and draws them with
 * Pango/cairo, reading each cue from its attribute set.
 *
 * Internal to this project (static library gstsubattributes-render):
 * the overlay element links it; nothing here is exported from the
 * installed library. Plain C++17, no GObject: tests drive it without a
 * pipeline.
 *
 * A cue is the attribute-set structure of the buffer meta: one field per
 * kind present, named by the kind's structure name and holding the
 * newest attribute of that kind's chain ("subtitle/raw-data",
 * "subtitle-attribute/webvttcue", "subtitle-attribute/region",
 * "subtitle-attribute/window", "subtitle-attribute/font" and the seven
 * "subtitle-attribute-font-shotcut/..." kinds).
 *
 * Everything is read with the library's readers, but the links of the
 * font chains, whose fields are read by quark as those readers read
 * them (they print a line per link); the numbers use the encodings of
 * docs/webvtt-mapping.md. Where the attributes leave a unit
 * or a precedence open the renderer reads:
 *   - font "size": a percentage of the frame height (5.0 is the WebVTT
 *     default of 5vh), scaled by Options::font_scale;
 *   - outline thickness, window paddings and margins: frame pixels;
 *   - a value of 0 (GST_SUB_ATTRI_FLOATE_NONE for floats, 0 for integers
 *     and colours, NULL or "" for a family) in a font attribute or a
 *     shortcut means "not set": that property keeps the style beneath;
 *   - colours ARGB 0xAARRGGBB; an opacity that is set multiplies the
 *     colour's alpha;
 *   - where ranges overlap, the newest attribute of a chain wins, and the
 *     single-property shortcuts win over the composite ones, which win
 *     over the full font attribute;
 *   - a window attribute replaces the cue's default background (painted
 *     only when "show-bg" is not 0) and pads the cue box; its margins
 *     shrink the area the cue must stay in;
 *   - the newest raw-data, webvttcue, region and window attributes are
 *     the cue's; older links of those chains are not read.
 *
 * Layout follows the standard's rules step by step, with one text track
 * shown (line auto is -1). The cue text is white-space: pre-line where
 * "webvtt-css-styles" sets no other. Lines
 * are not balanced (CSS text-wrap: balance). Vertical cues turn their
 * lines a quarter clockwise, Latin lying along the line and the
 * characters whose Unicode vertical orientation (UAX #50) is upright, CJK
 * and emoji among them, stood up by Pango's east gravity
 * (text-orientation: mixed). The CSS properties of "webvtt-css-styles"
 * are drawn as docs/webvtt-mapping.md says; a CSS px is a frame pixel.
 * Options::safe_area insets the standard's title area: snap-to-lines
 * cues step into it, percentage cues are moved into it as they are moved
 * away from other cues, and a cue box's inline extent is kept inside it.
 * A region's painted box grows up from its bottom edge as its cues' lines
 * are added (flex-end), lines beyond its height hidden at its top; region
 * scrolling is not animated.
 *
 * Bounded work (namespace limits below): whatever a producer sends, one
 * render() reads, shapes and places a bounded amount; what lies past a
 * bound is left out and said in warnings(). Text is laid out only as far
 * as its lines fill the title area: a snap-to-lines cue taller than the
 * area is removed (it fits at no line, as the standard's step loop
 * finds); a cue at a percentage line keeps the lines that fill the area
 * and loses the rest (the standard lets it overflow the frame, where the
 * rest could not be seen either). Cues with more lines than
 * limits::kBoxesPerCue are kept apart from others by their whole box. No attribute set is copied
 * and no chain is walked recursively: a cue is read link by link into
 * the renderer's own values, and those are what it compares and keeps.
 * Every number read is made finite and clamped to a range (below, at
 * read_cue in the source) before it becomes a size or a pixel.
 *
 * Not thread-safe: one Renderer per streaming thread. gst_init() and
 * gst_sub_attributes_init() must have been called. */
#pragma once

#include <gst/gst.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace subrender {

/* The bounds on one render() or layout(). */
namespace limits {
/* Cues considered, the first ones given; the others are not shown. At
 * 1080p with the default font the title area holds 17 rows of lines;
 * 64 leaves room for smaller fonts and cues side by side. */
constexpr std::size_t kCues = 64;
/* Bytes of one cue's text read; what follows is not shown. More than a
 * frame shows at any legible size: at the default size a 1080p frame
 * holds about 1,200 characters. */
constexpr std::size_t kTextBytes = 64 * 1024;
/* Font links read over all the cues, newest first in each chain; older
 * links lie beneath newer ones, so those left out are the least visible.
 * More than one a character of a 1080p frame at a legible size (the
 * WebVTT mapping writes at most 256 a chain); as many links cutting the
 * first bytes of a cue each anew are read, styled and laid out within a
 * frame's time (bench-render, hostile/font_chain). subattroverlay
 * refuses a cue of more than four times as many links of all kinds
 * (MAX_LINKS_PER_CUE) before anything reads it. */
constexpr std::size_t kFontLinks = 16384;
/* Positions the overlap rule tries for one percentage cue: the closest
 * 16 offsets along each axis, paired. */
constexpr std::size_t kAxisOffsets = 16;
constexpr std::size_t kPositions = kAxisOffsets * kAxisOffsets;
/* A cue with more lines than this is kept apart from others by its
 * whole painted box instead of line by line. */
constexpr std::size_t kBoxesPerCue = 16;
/* The smallest font size drawn, in pixels: smaller sizes are invisible
 * and would let a frame hold millions of glyphs. */
constexpr double kMinFontPx = 1.0;
}  // namespace limits

/* What the last layout did (render() or layout() that laid out anew);
 * tests bound the work with these, never with time. */
struct Stats {
  std::size_t cues_given = 0;       /* cues in the list */
  std::size_t cues_read = 0;        /* read into the renderer's values */
  std::size_t cues_shaped = 0;      /* newly shaped with Pango */
  std::size_t cues_shown = 0;
  std::size_t font_links_read = 0;
  std::size_t text_bytes_shaped = 0;    /* bytes given to Pango, summed over passes */
  std::size_t pango_passes = 0;         /* times Pango laid out a text */
  std::size_t positions_tried = 0;      /* by the overlap rule, all cues */
  std::size_t max_positions_per_cue = 0;
  std::size_t segments = 0;             /* styled runs of the text laid out, all cues */
  std::size_t cues_restyled = 0;        /* kept in place, drawn in a new state of the position */
};

struct Options {
  /* Multiplies every font size (the 5vh default and sizes set by
   * attributes). */
  double font_scale = 1.0;
  /* Fraction of the frame's width (left and right) and height (top and
   * bottom) kept free of cues: the standard's title area is the frame
   * inset by it. 0 to 0.25. */
  double safe_area = 0.0;
  /* Family used where no attribute sets one (the standard's
   * "sans-serif"). */
  std::string default_family = "sans-serif";
};

/* One cairo ARGB32 image (premultiplied alpha, native-endian 32-bit
 * words: BGRA bytes on little-endian machines, as
 * GstVideoOverlayRectangle's premultiplied BGRA/ARGB expects) to be
 * composited over the frame with its top-left corner at (x, y). The
 * stride is width * 4 bytes. The area lies inside the frame and covers
 * one cue's backgrounds and ink, or one region's background. */
struct Bitmap {
  int x = 0, y = 0, width = 0, height = 0;
  std::vector<uint32_t> pixels;
};

/* A rectangle in frame pixels; fractional, as the layout computes it. */
struct Rect {
  double x = 0, y = 0, width = 0, height = 0;
  double right () const { return x + width; }
  double bottom () const { return y + height; }
};

/* Where the layout put one cue (for tests and for the element's
 * diagnostics). */
struct CueBox {
  /* Index of the cue in the list given to layout()/render(). */
  size_t cue = 0;
  /* False when the standard's rules leave the cue out (no text, or no
   * room left for a snap-to-lines cue), and for the cues past
   * limits::kCues. */
  bool shown = false;
  /* The CSS block box of the cue (width size vw, or height size vh for
   * vertical cues), in frame pixels. */
  Rect box;
  /* The painted area: the union of the line boxes' backgrounds (the
   * WebVTT cue background box) and the window background if any. This
   * is what the overlap rule keeps apart. */
  Rect bounds;
  /* One rectangle per line box (the background of that line). */
  std::vector<Rect> lines;
  /* The region's painted box when the cue is in a region. */
  bool in_region = false;
  Rect region;
};

class Renderer {
 public:
  explicit Renderer (Options options = Options ());
  ~Renderer ();
  Renderer (const Renderer &) = delete;
  Renderer &operator= (const Renderer &) = delete;

  /* Takes effect at the next render(); a change re-lays out. */
  void set_options (const Options &options);
  const Options &options () const;

  /* The bitmaps to composite, in order, over a width × height frame for
   * the cues active now, given in cue order (region backgrounds first,
   * then one bitmap per shown cue). Cues that stay active keep the place
   * they were first given (the standard's "display state"); cues that
   * become active are placed around them. When neither the cues (by
   * content, compared with gst_structure_is_equal) nor the frame size
   * nor the options changed since the previous call, nothing is laid out
   * or drawn again and the same vector is returned. The reference stays
   * valid until the next call on this Renderer.
   *
   * @position is the current playback position, in seconds on the
   * timeline of the cues' inner timestamps (for WebVTT the file's: a
   * cue's start time plus the frame's time into the cue), NaN when not
   * known. It picks each cue's state in "webvtt-timed-styles" (the
   * standard's :past and :future); a cue that enters another state is
   * drawn again in its place, not laid out again, and only at its
   * timestamps. Without a position no state applies. */
  const std::vector<Bitmap> &render (const std::vector<const GstStructure *> &cues,
      int width, int height, double position = std::numeric_limits<double>::quiet_NaN ());

  /* True when a cue of the last render() or layout() has states of the
   * playback position: a frame at another position may look otherwise,
   * so an element calls render() for each frame while this holds. */
  bool depends_on_position () const;

  /* True when the last render() reused the previous bitmaps. */
  bool last_render_reused_layout () const;

  /* Increases each time render() produces new bitmaps; an element can
   * keep its overlay composition while it stays the same. */
  uint64_t generation () const;

  /* Layout only: where render() with the same arguments would put each
   * cue, one CueBox per cue, in the given order. Shares render()'s
   * display state (a cue laid out here keeps its place in the next
   * render()). */
  std::vector<CueBox> layout (const std::vector<const GstStructure *> &cues,
      int width, int height, double position = std::numeric_limits<double>::quiet_NaN ());

  /* The work of the last layout. */
  const Stats &stats () const;

  /* What the last layout left out because of a bound (Limits), one
   * sentence each, e.g. "cue 3: font links past the 16384th of this
   * frame not read, 16384 read (the newest)". Empty when nothing was
   * left out. An element posts them as a GST_MESSAGE_WARNING when
   * generation() changes. */
  const std::vector<std::string> &warnings () const;

  /* Forgets every cue's display state (e.g. after a seek or a flush). */
  void reset ();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace subrender
