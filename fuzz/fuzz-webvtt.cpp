/* Fuzz target: the WebVTT parser and the cue-to-attribute mapping.
 *
 * The input is a WebVTT file. It is parsed twice, once whole and once fed
 * in chunks whose sizes the input's last byte chooses; both must give the
 * same cues. Every cue is mapped to attributes and read back with
 * read_cue(), directly and through the buffer-meta structure, and must
 * equal the parser's own cue: identifier, text as written, every setting
 * and its region at 32-bit float precision, the style sheets. The plain
 * text must be UTF-8, every span must lie in it on character boundaries,
 * and the Pango markup must be well-formed markup. Any mismatch, crash,
 * leak, GLib warning or critical is a finding (abort).
 *
 * Built with libFuzzer for fuzzing; linked with replay-main.cpp it
 * replays fuzz/corpus-webvtt in the test suite. */

#include "fuzz-target.h"
#include "webvtt-mapping.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

using fuzz::finding;
using fuzz::setup_once;

namespace {

struct Parsed {
  std::vector<webvtt::Cue> cues;
  std::vector<std::string> style_sheets;
};

Parsed
parse(const uint8_t *data, size_t size, size_t chunk_seed)
{
  Parsed out;
  webvtt::Parser parser({nullptr,
                         [&](const std::string &sheet) { out.style_sheets.push_back(sheet); },
                         [&](webvtt::Cue &&cue) { out.cues.push_back(std::move(cue)); }});
  fuzz::feed_in_chunks(data, size, chunk_seed, [&](const char *bytes, size_t n) { parser.feed(bytes, n); });
  parser.finish();
  return out;
}

bool
same_float(double parsed, float carried)
{
  float expected = webvtt::attribute_float(parsed);
  return expected == carried || (std::isnan(expected) && std::isnan(carried));
}

void
check(bool ok, const char *what, const webvtt::Cue &cue)
{
  if (!ok)
    finding(std::string(what) + " differs, cue at line " + std::to_string(cue.line_number));
}

void
compare(const webvtt::Cue &cue, const webvtt::CueView &view,
        const std::vector<std::string> &style_sheets)
{
  check(view.id == cue.id, "id", cue);
  check(view.text == cue.text, "text", cue);
  check(view.vertical == cue.vertical, "vertical", cue);
  check(view.snap_to_lines == cue.snap_to_lines, "snapToLines", cue);
  check(view.line.has_value() == cue.line.has_value(), "line auto", cue);
  if (cue.line)
    check(same_float(*cue.line, *view.line), "line", cue);
  check(view.line_align == cue.line_align, "lineAlign", cue);
  check(view.position.has_value() == cue.position.has_value(), "position auto", cue);
  if (cue.position)
    check(same_float(*cue.position, *view.position), "position", cue);
  check(view.position_align == cue.position_align, "positionAlign", cue);
  check(same_float(cue.size, view.size), "size", cue);
  check(view.align == cue.align, "align", cue);
  check(view.style_sheets.texts() == style_sheets, "style sheets", cue);
  check(view.region.has_value() == (cue.region != nullptr), "region presence", cue);
  if (cue.region) {
    const webvtt::Region &r = *cue.region;
    const webvtt::RegionView &v = *view.region;
    check(v.id == r.id, "region id", cue);
    check(same_float(r.width, v.width), "region width", cue);
    check(v.lines == r.lines, "region lines", cue);
    check(same_float(r.region_anchor_x, v.region_anchor_x), "regionAnchorX", cue);
    check(same_float(r.region_anchor_y, v.region_anchor_y), "regionAnchorY", cue);
    check(same_float(r.viewport_anchor_x, v.viewport_anchor_x), "viewportAnchorX", cue);
    check(same_float(r.viewport_anchor_y, v.viewport_anchor_y), "viewportAnchorY", cue);
    check(v.scroll == r.scroll, "scroll", cue);
  }

  const std::string &text = view.plain_text;
  check(g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr),
        "plain text UTF-8", cue);
  auto boundary = [&](std::uint32_t i) {
    return i == text.size() || (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xc0) != 0x80);
  };
  for (const webvtt::SpanView &span : view.spans)
    check(span.start <= span.stop && boundary(span.start) && boundary(span.stop),
          "span range", cue);
}

void
check_markup(const webvtt::AttributeSet &set, const webvtt::Cue &cue)
{
  const std::string wrapped = "<markup>" + webvtt::pango_markup(set) + "</markup>";
  GMarkupParser none{};
  GMarkupParseContext *context =
      g_markup_parse_context_new(&none, static_cast<GMarkupParseFlags>(0), nullptr, nullptr);
  GError *error = nullptr;
  bool ok = g_markup_parse_context_parse(context, wrapped.data(),
                                         static_cast<gssize>(wrapped.size()), &error)
      && g_markup_parse_context_end_parse(context, &error);
  g_markup_parse_context_free(context);
  if (!ok) {
    std::string message = error ? error->message : "";
    g_clear_error(&error);
    finding("markup not well-formed (" + message + "), cue at line " +
            std::to_string(cue.line_number));
  }
}

bool
same_cue(const webvtt::Cue &a, const webvtt::Cue &b)
{
  auto same_region = [](const webvtt::Region *x, const webvtt::Region *y) {
    if (!x || !y)
      return x == y;
    return x->id == y->id && x->width == y->width && x->lines == y->lines &&
           x->region_anchor_x == y->region_anchor_x && x->region_anchor_y == y->region_anchor_y &&
           x->viewport_anchor_x == y->viewport_anchor_x &&
           x->viewport_anchor_y == y->viewport_anchor_y && x->scroll == y->scroll;
  };
  return a.id == b.id && a.start == b.start && a.end == b.end && a.text == b.text &&
         a.vertical == b.vertical && a.snap_to_lines == b.snap_to_lines && a.line == b.line &&
         a.line_align == b.line_align && a.position == b.position &&
         a.position_align == b.position_align && a.size == b.size && a.align == b.align &&
         same_region(a.region.get(), b.region.get()) && a.line_number == b.line_number;
}

}  // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  setup_once();

  Parsed whole = parse(data, size, 0);
  Parsed chunked = parse(data, size, size > 0 ? 1 + data[size - 1] % 61 : 1);
  if (whole.cues.size() != chunked.cues.size() || whole.style_sheets != chunked.style_sheets)
    finding("chunked input gives other cues or style sheets");
  for (size_t i = 0; i < whole.cues.size(); ++i)
    if (!same_cue(whole.cues[i], chunked.cues[i]))
      finding("chunked input gives another cue at line " +
              std::to_string(whole.cues[i].line_number));

  /* The style sheets travel with every cue, one value shared by all, as
   * the tools send them. */
  const webvtt::StyleSheets shared(whole.style_sheets);
  const std::vector<std::string> &sheets = whole.style_sheets;
  for (size_t i = 0; i < whole.cues.size(); ++i) {
    const webvtt::Cue &cue = whole.cues[i];
    webvtt::AttributeSet set = webvtt::map_cue(cue, shared);
    /* map_cue() parses the cue text without building its tree: the
     * attributes must be those of the tree. */
    {
      webvtt::AttributeSet from_tree = webvtt::map_cue(cue, webvtt::parse_cue_text(cue.text), shared);
      for (int k = 0; k < GST_SUB_ATTRI_TYPE_UNKNOWN; ++k) {
        GstStructure *a = set.chain(static_cast<GstSubAttriType>(k));
        GstStructure *b = from_tree.chain(static_cast<GstSubAttriType>(k));
        if ((a == nullptr) != (b == nullptr) || (a && !gst_structure_is_equal(a, b)))
          finding("map_cue differs from mapping the cue text's tree");
      }
    }
    std::optional<webvtt::CueView> view = webvtt::read_cue(set);
    if (!view)
      finding("no webvttcue attribute");
    compare(cue, *view, sheets);

    GstStructure *meta = set.to_structure("GstSubAttributesMeta");
    std::optional<webvtt::CueView> again = webvtt::read_cue(meta);
    gst_structure_free(meta);
    if (!again)
      finding("no webvttcue attribute through the meta structure");
    compare(cue, *again, sheets);
    if (again->plain_text != view->plain_text || again->spans.size() != view->spans.size())
      finding("the meta structure changes the text or the spans");

    check_markup(set, cue);
  }
  return 0;
}
