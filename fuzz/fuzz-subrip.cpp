/* Fuzz target: the SubRip reader and the cue-to-attribute mapping.
 *
 * The input is a SubRip file. It is read twice, once whole and once fed
 * in chunks whose sizes the input's last byte chooses; both must give the
 * same cues, each with UTF-8 text within the per-cue bound. Every cue is
 * mapped to attributes and read back with read_cue(), directly and
 * through the buffer-meta structure, and must equal view_of() from the
 * parser's side; every range must lie in the plain text on character
 * boundaries, and the Pango markup must be well-formed. Any mismatch,
 * crash, leak, GLib warning or critical is a finding (abort).
 *
 * Built with libFuzzer for fuzzing; linked with replay-main.cpp it
 * replays fuzz/corpus-subrip in the test suite. */

#include "fuzz-target.h"
#include "subrip-mapping.h"

#include <cstdint>
#include <string>
#include <vector>

using fuzz::finding;
using fuzz::setup_once;

namespace {

std::vector<subrip::Cue> parse(const uint8_t *data, size_t size, size_t chunk_seed) {
  std::vector<subrip::Cue> cues;
  subrip::Parser parser([&](subrip::Cue &&cue) { cues.push_back(std::move(cue)); }, "WINDOWS-1252");
  fuzz::feed_in_chunks(data, size, chunk_seed, [&](const char *bytes, size_t n) { parser.feed(bytes, n); });
  parser.finish();
  return cues;
}

bool same_cue(const subrip::Cue &a, const subrip::Cue &b) {
  return a.index == b.index && a.start == b.start && a.end == b.end && a.box == b.box && a.text == b.text &&
         a.line_number == b.line_number;
}

void check(bool ok, const char *what, const subrip::Cue &cue) {
  if (!ok) finding(std::string(what) + ", cue at line " + std::to_string(cue.line_number));
}

void check_markup(const std::string &markup, const subrip::Cue &cue) {
  const std::string wrapped = "<markup>" + markup + "</markup>";
  GMarkupParser none{};
  GMarkupParseContext *context = g_markup_parse_context_new(&none, static_cast<GMarkupParseFlags>(0), nullptr, nullptr);
  GError *error = nullptr;
  const bool ok = g_markup_parse_context_parse(context, wrapped.data(), static_cast<gssize>(wrapped.size()), &error) &&
                  g_markup_parse_context_end_parse(context, &error);
  g_markup_parse_context_free(context);
  g_clear_error(&error);
  check(ok, "markup not well-formed", cue);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setup_once();
  const std::vector<subrip::Cue> whole = parse(data, size, 0);
  const std::vector<subrip::Cue> chunked = parse(data, size, size > 0 ? 1 + data[size - 1] % 61 : 1);
  if (whole.size() != chunked.size()) finding("chunked input gives other cues");
  for (size_t i = 0; i < whole.size(); ++i)
    check(same_cue(whole[i], chunked[i]), "chunked input gives another cue", whole[i]);

  for (const subrip::Cue &cue : whole) {
    check(g_utf8_validate(cue.text.data(), static_cast<gssize>(cue.text.size()), nullptr), "text not UTF-8", cue);
    check(cue.text.size() <= subrip::kMaxCueText, "text over the bound", cue);
    const subrip::CueText parsed = subrip::parse_cue_text(cue.text);
    const subrip::CueView expected = subrip::view_of(cue, parsed);
    std::string mapped_markup;
    const webvtt::AttributeSet set = subrip::map_cue(cue, parsed, &mapped_markup);
    const auto view = subrip::read_cue(set);
    check(view && *view == expected, "read back differs", cue);
    GstStructure *meta = set.to_structure("meta");
    const auto from_meta = subrip::read_cue(meta);
    gst_structure_free(meta);
    check(from_meta && *from_meta == expected, "read back from the meta layout differs", cue);

    const std::string &text = view->plain_text;
    check(g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr), "plain text not UTF-8", cue);
    auto boundary = [&](std::uint32_t i) {
      return i == text.size() || (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xc0) != 0x80);
    };
    for (const subrip::Element &e : view->elements)
      check(e.start <= e.stop && boundary(e.start) && boundary(e.stop), "element range", cue);
    check(view->alignment >= 1 && view->alignment <= 9, "alignment", cue);
    const std::string markup = subrip::pango_markup(*view);
    check(markup == subrip::pango_markup(parsed) && markup == mapped_markup,
          "markup from the parser's side differs", cue);
    check_markup(markup, cue);
  }
  return 0;
}
