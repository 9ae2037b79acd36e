/* Fuzz target: plain text cues as subattroverlay reads them (text/x-raw
 * without the meta, plugin/plain-text-core.h).
 *
 * The input's first byte chooses the format (even: utf8, odd:
 * pango-markup), the rest is the buffer's text. The copy must carry the
 * meta, which reads back with read_cue() to the view of the text as
 * written from the parser's side; the plain text must be UTF-8 with every
 * range on character boundaries. Any mismatch, crash, leak, GLib warning
 * or critical is a finding (abort).
 *
 * Built with libFuzzer for fuzzing; linked with replay-main.cpp it
 * replays fuzz/corpus-plain-text in the test suite. */

#include "gstsubattributesmeta.h"
#include "fuzz-target.h"
#include "plain-text-core.h"

#include <cstdint>
#include <string>

using fuzz::finding;
using fuzz::setup_once;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  setup_once();
  if (size == 0) return 0;
  const auto format = data[0] % 2 ? subattributes::PlainTextFormat::PangoMarkup : subattributes::PlainTextFormat::Utf8;
  /* an empty text buffer may have no memory at all */
  GstBuffer *in = gst_buffer_new_allocate(nullptr, size - 1, nullptr);
  gst_buffer_fill(in, 0, data + 1, size - 1);
  GST_BUFFER_PTS(in) = 0;
  GST_BUFFER_DURATION(in) = GST_SECOND;
  GstBuffer *out = subattributes::with_attributes(in, format);
  if (out == nullptr) finding("no buffer");
  const auto view = subrip::read_cue(gst_sub_attributes_meta_get_structure(out));
  if (!view) finding("the meta does not read back");
  subrip::Cue cue;
  cue.text = view->text;
  if (!(subrip::view_of(cue, subattributes::read_plain_text(view->text, format)) == *view))
    finding("read back differs from the text's view");
  const std::string &text = view->plain_text;
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) finding("plain text not UTF-8");
  auto boundary = [&](std::uint32_t i) {
    return i == text.size() || (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xc0) != 0x80);
  };
  for (const subrip::Element &e : view->elements)
    if (!(e.start <= e.stop && boundary(e.start) && boundary(e.stop))) finding("element range");
  gst_buffer_unref(out);
  gst_buffer_unref(in);
  return 0;
}
