/* WebVTT parser: the W3C WebVTT standard's file parsing algorithm
 * ("WebVTT file parsing", "WebVTT region settings parsing", "WebVTT cue
 * timings and settings parsing") and its cue text parsing rules, run
 * incrementally over a byte stream.
 *
 * Internal to this project (static library gstsubattributes-webvtt):
 * the inspector and the GStreamer plugin link it; nothing here is
 * exported from the installed library. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace webvtt {

/* The enumerations follow the order of the standard's IDL enums
 * (DirectionSetting, LineAlignSetting, PositionAlignSetting,
 * AlignSetting, ScrollSetting); their integer values are the encodings
 * the attribute mapping uses. */
enum class Vertical : int { Horizontal = 0, RightToLeft = 1 /* rl */, LeftToRight = 2 /* lr */ };
enum class LineAlign : int { Start = 0, Center = 1, End = 2 };
enum class PositionAlign : int { LineLeft = 0, Center = 1, LineRight = 2, Auto = 3 };
enum class Align : int { Start = 0, Center = 1, End = 2, Left = 3, Right = 4 };
enum class Scroll : int { None = 0, Up = 1 };

/* The standard's keyword for each value, as the VTTCue and VTTRegion
 * attributes give it: "" for a horizontal cue and for no scrolling. */
inline const char *keyword(Vertical v) {
  static constexpr const char *k[] = {"", "rl", "lr"};
  return k[static_cast<int>(v)];
}
inline const char *keyword(LineAlign v) {
  static constexpr const char *k[] = {"start", "center", "end"};
  return k[static_cast<int>(v)];
}
inline const char *keyword(PositionAlign v) {
  static constexpr const char *k[] = {"line-left", "center", "line-right", "auto"};
  return k[static_cast<int>(v)];
}
inline const char *keyword(Align v) {
  static constexpr const char *k[] = {"start", "center", "end", "left", "right"};
  return k[static_cast<int>(v)];
}
inline const char *keyword(Scroll v) { return v == Scroll::Up ? "up" : ""; }

/* A WebVTT region ("WebVTT region settings parsing"); numbers are the
 * standard's percentages. */
struct Region {
  std::string id;
  double width = 100.0;
  std::uint32_t lines = 3;
  double region_anchor_x = 0.0, region_anchor_y = 100.0;
  double viewport_anchor_x = 0.0, viewport_anchor_y = 100.0;
  Scroll scroll = Scroll::None;
};

/* A node of the cue text tree ("WebVTT cue text parsing rules"). */
struct Node {
  enum class Type { Root, Class, Italic, Bold, Underline, Ruby, RubyText, Voice, Language, Text, Timestamp };
  Type type = Type::Root;
  std::vector<std::string> classes;   // internal nodes: the applicable classes
  std::string annotation;             // Voice: the name; Language: the language tag
  /* The applicable language, inherited: one string shared by every node
   * under the same <lang> (copies per node would grow with the square of
   * the cue). Null: none. */
  std::shared_ptr<const std::string> language;
  std::string text;                   // Text: the decoded text (UTF-8)
  double timestamp = 0.0;             // Timestamp: seconds
  std::vector<Node> children;

  /* Cue text may nest tags as deep as it likes: the destructor frees a
   * tree of any depth without recursing (copying still recurses, so walk
   * and move trees rather than copy deep ones). */
  Node() = default;
  Node(const Node &) = default;
  Node(Node &&) = default;
  Node &operator=(const Node &) = default;
  Node &operator=(Node &&) = default;
  ~Node();
};

/* A cue as the file parsing algorithm leaves it. Times are seconds. */
struct Cue {
  std::string id;
  double start = 0.0, end = 0.0;
  Vertical vertical = Vertical::Horizontal;
  bool snap_to_lines = true;
  std::optional<double> line;          // nullopt: "auto"
  LineAlign line_align = LineAlign::Start;
  std::optional<double> position;      // nullopt: "auto"
  PositionAlign position_align = PositionAlign::Auto;
  double size = 100.0;
  Align align = Align::Center;
  std::shared_ptr<const Region> region;  // null: none
  std::string text;                    // the cue text as written (UTF-8, NUL replaced)
  std::size_t line_number = 0;         // 1-based input line where the cue block starts
};

/* The cue text parsing rules applied to a cue's text; fallback_language,
 * when not empty, is the root's applicable language. Text and timestamp
 * nodes carry the applicable language of the node they are in. */
Node parse_cue_text(std::string_view text, std::string_view fallback_language = {});

/* How many elements and timestamps parse_cue_text() would give (the
 * attribute mapping's spans), counted without building anything: what a
 * caller bounding the work per cue reads before it maps the cue. */
std::size_t count_cue_text_spans(std::string_view text);

/* The file parsing algorithm, fed bytes in any chunking: the same bytes
 * give the same calls whatever their split. Memory stays bounded by the
 * largest block, not by the file (plus the last region of each region
 * identifier, which later cues may name); comment blocks and anything
 * after a failed signature are not kept at all. Handlers are called from
 * inside feed() and finish() and must not call back into the parser. */
class Parser {
 public:
  struct Handler {
    std::function<void(const Region &)> region;            // each REGION block, as it completes
    std::function<void(const std::string &)> style_sheet;  // each STYLE block's text
    std::function<void(Cue &&)> cue;                       // each cue, in file order
  };

  explicit Parser(Handler handler);
  ~Parser();
  Parser(const Parser &) = delete;
  Parser &operator=(const Parser &) = delete;

  void feed(const char *data, std::size_t size);
  void finish();                 // end of stream: the last block completes
  void reset();                  // back to the start of a new stream (e.g. after a flush)
  /* Back to the start of a block of the same document: upstream goes on
   * from a later cue (a demuxer after a seek sends no header again). The
   * signature counts as seen, the regions stay known; the half-read
   * block is dropped, and no STYLE or REGION block follows a cue. */
  void resume();

  /* False once the input has been found not to start with the WebVTT
   * signature: the algorithm has aborted and later bytes are ignored. */
  bool signature_ok() const;
  /* True once the signature has been seen (known good). */
  bool signature_seen() const;
  /* True when the bytes so far ended a line (or there are none). */
  bool at_line_start() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace webvtt
