/* The inspector's WebVTT path; see inspect-webvtt.h. */

#include "inspect-webvtt.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <any>
#include <atomic>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "inspect-cue-record.h"
#include "inspect-json.h"
#include "webvtt-converter.h"
#include "webvtt-mapping.h"
#include "webvtt-parser.h"

namespace inspect {

int
webvtt_signature (std::string_view head, bool complete)
{
  static constexpr std::string_view bom = "\xEF\xBB\xBF";
  static constexpr std::string_view word = "WEBVTT";
  std::string_view rest = head;
  if (rest.substr (0, bom.size ()) == bom) {
    rest.remove_prefix (bom.size ());
  } else if (bom.substr (0, rest.size ()) == rest && !complete) {
    return -1;   /* a BOM may still be coming */
  }
  if (rest.size () < word.size ()) {
    if (word.substr (0, rest.size ()) != rest)
      return 0;
    return complete ? 0 : -1;
  }
  if (rest.substr (0, word.size ()) != word)
    return 0;
  if (rest.size () == word.size ())
    return complete ? 1 : -1;
  const char next = rest[word.size ()];
  return next == ' ' || next == '\t' || next == '\n' || next == '\r';
}

namespace {

/* The order a cue's chains are shown in: its settings and box first, then
 * its text, then the spans. */
const GstSubAttriType kShownKinds[] = {
  GST_SUB_ATTRI_TYPE_WEBVTTCUE, GST_SUB_ATTRI_TYPE_REGION,
  GST_SUB_ATTRI_TYPE_WINDOW, GST_SUB_ATTRI_TYPE_RAW_DATA,
  GST_SUB_ATTRI_TYPE_FONT, GST_SUB_ATTRI_TYPE_FONT_SC_SIZE_WEIGHT_STYLE_COLOR,
  GST_SUB_ATTRI_TYPE_FONT_SC_COLORS_AND_OPACITIES,
  GST_SUB_ATTRI_TYPE_FONT_SC_SIZE, GST_SUB_ATTRI_TYPE_FONT_SC_WEIGHT,
  GST_SUB_ATTRI_TYPE_FONT_SC_STYLE, GST_SUB_ATTRI_TYPE_FONT_SC_COLOR,
  GST_SUB_ATTRI_TYPE_FONT_SC_FAMILY,
};

/* HH:MM:SS.mmm, as WebVTT writes a timestamp; seconds beyond what that
 * form holds exactly are written as a number. */
std::string
timestamp (double seconds)
{
  if (!(seconds >= 0.0 && seconds < 1e12)) {
    char buf[64];
    const auto r = std::to_chars (buf, buf + sizeof buf, seconds);
    return std::string (buf, r.ptr);
  }
  const long long ms = std::llround (seconds * 1000.0);
  char buf[48];
  std::snprintf (buf, sizeof buf, "%02lld:%02lld:%02lld.%03lld", ms / 3600000,
      ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
  return buf;
}

void
write_region (JsonWriter &w, const webvtt::RegionView &r)
{
  w.StartObject ();
  w.Key ("id");
  write_json_string (w, r.id);
  w.Key ("width");
  write_json_number (w, r.width);
  w.Key ("lines");
  w.Uint (r.lines);
  w.Key ("regionAnchorX");
  write_json_number (w, r.region_anchor_x);
  w.Key ("regionAnchorY");
  write_json_number (w, r.region_anchor_y);
  w.Key ("viewportAnchorX");
  write_json_number (w, r.viewport_anchor_x);
  w.Key ("viewportAnchorY");
  write_json_number (w, r.viewport_anchor_y);
  w.Key ("scroll");
  w.String (webvtt::keyword (r.scroll));
  w.EndObject ();
}

}  // namespace

/* One cue's record, made on a converter worker: the output and messages
 * the ordered handler writes. */
struct PreparedCue
{
  LineResult result;
  bool skipped = false;          /* too many spans, to be reported */
  bool has_record = true;        /* --cues: false when nothing reads back */
};

struct WebvttInspector::State
{
  const Source &source;
  const Limits &limits;
  WebvttOutput format;
  Output &output;

  /* The header's blocks, for --cues and the style sheets' carrier: the
   * parser reports them before any cue, so the workers only read them. */
  std::vector<webvtt::Region> regions;
  std::vector<std::string> style_sheets;

  /* The ordered handler's (one call at a time, in file order). */
  std::size_t cues = 0;
  std::size_t records = 0;

  std::uint64_t parsed_before = 0;
  std::size_t bytes_since_cue = 0;
  std::atomic<bool> ok {true};
  bool abandoned = false;
  webvtt::Converter converter;

  State (const Source &s, const Limits &l, WebvttOutput f, Output &o,
      unsigned threads)
    : source (s), limits (l), format (f), output (o),
      converter (handler (), options (threads))
  {
  }

  webvtt::Converter::Handler handler ()
  {
    webvtt::Converter::Handler h;
    h.region = [this] (const webvtt::Region &r) { regions.push_back (r); };
    h.style_sheet = [this] (const std::string &sheet) {
      style_sheets.push_back (sheet);
    };
    h.prepare = [this] (const webvtt::Cue &cue,
        const webvtt::StyleSheets &sheets) {
      return std::any (prepare (cue, sheets));
    };
    h.prepared = [this] (webvtt::Cue &&cue, std::any &&prepared) {
      on_cue (cue, *std::any_cast<PreparedCue> (&prepared));
    };
    return h;
  }

  static webvtt::Converter::Options options (unsigned threads)
  {
    webvtt::Converter::Options o;
    o.threads = threads;
    return o;
  }

  void message (std::uint64_t number, const std::string &text)
  {
    std::string line = source.name;
    if (number > 0)
      line += ":" + std::to_string (number);
    line += ": " + text + "\n";
    write_all (2, line.data (), line.size ());
    ok = false;
  }

  /* The regions and style sheets of the document, each read back from
   * the attributes of a cue that carries it (the mapping has no other
   * way in). */
  void write_document_head ()
  {
    rapidjson::StringBuffer buffer;
    JsonWriter w (buffer);
    w.StartArray ();
    for (const webvtt::Region &region : regions) {
      webvtt::Cue carrier;
      carrier.region = std::make_shared<const webvtt::Region> (region);
      const auto view = webvtt::read_cue (webvtt::map_cue (carrier));
      if (view && view->region)
        write_region (w, *view->region);
      else
        message (0, "region \"" + region.id + "\" does not read back from "
            "its attributes");
    }
    w.EndArray ();
    std::string head = "{\"regions\": ";
    head.append (buffer.GetString (), buffer.GetSize ());

    buffer.Clear ();
    w.Reset (buffer);
    w.StartArray ();
    if (!style_sheets.empty ()) {
      const auto view = webvtt::read_cue (webvtt::map_cue (webvtt::Cue {},
              webvtt::StyleSheets (style_sheets)));
      const std::vector<std::string> read = view
          ? view->style_sheets.texts () : std::vector<std::string> {};
      for (const std::string &sheet : read)
        write_json_string (w, sheet);
      if (read.size () != style_sheets.size ())
        message (0, "the style sheets do not read back from the attributes");
    }
    w.EndArray ();
    head += ", \"styleSheets\": ";
    head.append (buffer.GetString (), buffer.GetSize ());
    head += ", \"cues\": [";
    output.write (head);
  }

  /* Everything a cue's record needs but the order: the cue text, the
   * span bound, the mapping, the read-back and the formatting. Runs on
   * the converter's workers, several cues at once. */
  PreparedCue prepare (const webvtt::Cue &cue,
      const webvtt::StyleSheets &sheets) const
  {
    PreparedCue p;
    if (output.failed ())
      return p;   /* never written: no work for it */
    LineResult &result = p.result;
    const std::uint64_t number = cue.line_number;
    /* Each element and timestamp becomes a link of a chain, and chains
     * are copied and freed by recursion: the cue is counted, without a
     * tree, before anything is built for it. */
    if (webvtt::count_cue_text_spans (cue.text) > limits.max_depth) {
      p.skipped = true;
      return p;
    }
    const webvtt::AttributeSet set = webvtt::map_cue (cue, sheets);

    if (format == WebvttOutput::Cues) {
      const auto view = webvtt::read_cue (set);
      if (!view) {
        p.has_record = false;
        return p;
      }
      rapidjson::StringBuffer buffer;
      JsonWriter w (buffer);
      write_cue_object (w, *view, view->id, view->text, cue.start, cue.end);
      result.out.append (buffer.GetString (), buffer.GetSize ());
      return p;
    }

    const ShownKinds shown {kShownKinds, G_N_ELEMENTS (kShownKinds)};
    if (format == WebvttOutput::Text)
      append_text_record (source, number, cue.id, timestamp (cue.start),
          timestamp (cue.end), set, shown, result);
    else   /* JSON Lines: one object per cue */
      append_json_record (source, number, cue.start, cue.end, cue.id, set,
          shown, result);
    return p;
  }

  /* The ordered part: in file order, one cue at a time. */
  void on_cue (const webvtt::Cue &cue, PreparedCue &p)
  {
    if (output.failed ())
      return;
    const std::uint64_t number = cue.line_number;
    if (p.skipped) {
      message (number, "cue with more than " + std::to_string (limits.max_depth)
          + " spans, whose chains would be deeper than allowed "
          "(limit --max-depth); skipped");
      return;
    }
    const bool first = cues++ == 0;

    if (format == WebvttOutput::Cues) {
      if (first)
        write_document_head ();
      if (!p.has_record) {
        message (number, "the cue's attributes hold no webvttcue attribute");
        return;
      }
      if (records++ > 0)
        p.result.out.insert (0, ",\n");
    }
    output.write (p.result.out);
    write_all (2, p.result.err.data (), p.result.err.size ());
    if (!p.result.ok)
      ok = false;
  }
};

WebvttInspector::WebvttInspector (const Source &source, const Limits &limits,
    WebvttOutput format, Output &output, unsigned threads)
  : state_ (std::make_unique<State> (source, limits, format, output, threads))
{
}

WebvttInspector::~WebvttInspector () = default;

bool
WebvttInspector::feed (const char *data, std::size_t size)
{
  State &s = *state_;
  if (s.abandoned || s.output.failed ())
    return false;
  s.converter.feed (data, size);
  const std::uint64_t parsed = s.converter.cues_parsed ();
  s.bytes_since_cue = parsed != s.parsed_before ? 0 : s.bytes_since_cue + size;
  s.parsed_before = parsed;
  if (s.bytes_since_cue > LineSplitter::kSkipFactor * s.limits.max_line_length) {
    s.abandoned = true;
    s.converter.drain ();   /* the cues before it are written first */
    s.message (0, "no cue ends within "
        + std::to_string (LineSplitter::kSkipFactor)
        + " times --max-line-length; the rest is not read");
    return false;
  }
  return !s.output.failed ();
}

bool
WebvttInspector::finish ()
{
  State &s = *state_;
  if (!s.abandoned && !s.output.failed ())
    s.converter.finish ();
  else
    s.converter.drain ();
  if (s.format == WebvttOutput::Cues && !s.output.failed ()) {
    if (s.cues == 0)
      s.write_document_head ();
    s.output.write ("]}\n");
  }
  if (!s.converter.signature_ok ())
    s.message (0, "not a WebVTT file: it does not start with \"WEBVTT\"");
  return s.ok && !s.abandoned && !s.output.failed ();
}

}  // namespace inspect
