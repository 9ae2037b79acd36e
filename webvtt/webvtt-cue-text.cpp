/* The W3C WebVTT standard's "WebVTT cue text parsing rules": the cue
 * text tokenizer, the HTML character references it consumes, and the
 * tree of WebVTT Node Objects. */

#include "webvtt-parser.h"
#include "webvtt-parser-private.h"
#include "webvtt-entities.h"

#include <algorithm>

namespace webvtt {

using detail::is_ascii_digit;
using detail::is_ascii_whitespace;

Node::~Node() {
  if (children.empty())
    return;
  // Ordinary trees are freed recursively; past a fixed depth the rest of
  // the subtree is freed from an explicit list, so that the depth of the
  // tree never becomes the depth of the call stack.
  static thread_local int depth = 0;
  constexpr int kMaxRecursion = 64;
  if (depth < kMaxRecursion) {
    depth++;
    children.clear();
    depth--;
    return;
  }
  std::vector<Node> pending = std::move(children);
  while (!pending.empty()) {
    Node node = std::move(pending.back());
    pending.pop_back();
    for (Node &child : node.children)
      pending.push_back(std::move(child));
    node.children.clear();  // moved-from shells, no grandchildren left
  }
}

namespace {

bool is_ascii_alphanumeric(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

int hex_value(char c) {
  if (is_ascii_digit(c))
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

const entities::Entry *find_entity(std::string_view name) {
  const entities::Entry *begin = entities::table, *end = entities::table + entities::count;
  const entities::Entry *it = std::lower_bound(begin, end, name, [](const entities::Entry &e, std::string_view n) {
    return std::string_view(e.name, e.name_len) < n;
  });
  if (it != end && std::string_view(it->name, it->name_len) == name)
    return it;
  return nullptr;
}

/* HTML "consume a character reference" (not in an attribute), starting at
 * the character after the "&". On success appends the characters, moves
 * pos past what was consumed and returns true; otherwise consumes
 * nothing. */
bool consume_character_reference(std::string_view in, std::size_t &pos, char additional_allowed,
                                 std::string &out) {
  const std::size_t n = in.size();
  if (pos >= n)
    return false;
  char c = in[pos];
  if (c == '\t' || c == '\n' || c == '\f' || c == ' ' || c == '<' || c == '&' ||
      (additional_allowed != 0 && c == additional_allowed))
    return false;
  if (c == '#') {
    std::size_t p = pos + 1;
    bool hex = p < n && (in[p] == 'x' || in[p] == 'X');
    if (hex)
      p++;
    std::size_t digits_start = p;
    std::uint32_t value = 0;
    while (p < n) {
      int d = hex ? hex_value(in[p]) : (is_ascii_digit(in[p]) ? in[p] - '0' : -1);
      if (d < 0)
        break;
      value = std::min<std::uint32_t>(value * (hex ? 16 : 10) + static_cast<std::uint32_t>(d), 0x110000);
      p++;
    }
    if (p == digits_start)
      return false;  // "&#" or "&#x" with no digits: not a reference
    if (p < n && in[p] == ';')
      p++;
    char32_t cp = value;
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF)
      cp = 0xFFFD;
    else if (value >= 0x80 && value <= 0x9F && entities::c1_replacements[value - 0x80] != 0)
      cp = entities::c1_replacements[value - 0x80];
    detail::append_utf8(out, cp);
    pos = p;
    return true;
  }
  // The longest name of the table that the input starts with: names are
  // alphanumerics, with or without a final ";".
  constexpr std::size_t kLongestName = 32;
  std::size_t run = 0;
  while (pos + run < n && run < kLongestName && is_ascii_alphanumeric(in[pos + run]))
    run++;
  if (run < kLongestName && pos + run < n && in[pos + run] == ';')
    run++;
  for (std::size_t len = run; len > 0; len--) {
    if (const entities::Entry *e = find_entity(in.substr(pos, len))) {
      out.append(e->value, e->value_len);
      pos += len;
      return true;
    }
  }
  return false;
}

struct Token {
  enum class Type { String, StartTag, EndTag, TimestampTag };
  Type type = Type::String;
  std::string result;  // the string, tag name or timestamp tag value
  std::string classes;  // each class after a '.', as written (empty ones too)
  std::string annotation;
};

/* "WebVTT cue text tokenizer". */
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view input) : in_(input) {}

  bool at_end() const { return pos_ >= in_.size(); }

  void next(Token &token) {
    enum class State { Data, Tag, StartTag, StartTagClass, StartTagAnnotation, EndTag, TimestampTag };
    State state = State::Data;
    token.result.clear();
    token.classes.clear();
    token.annotation.clear();
    std::string buffer;
    const std::size_t n = in_.size();
    for (;;) {
      const bool eof = pos_ >= n;
      const char c = eof ? '\0' : in_[pos_];
      switch (state) {
        case State::Data:
          if (eof) {
            token.type = Token::Type::String;
            return;
          }
          if (c == '&') {
            pos_++;
            if (!consume_character_reference(in_, pos_, 0, token.result))
              token.result += '&';
            continue;  // the reference consumed what it used
          }
          if (c == '<') {
            if (token.result.empty()) {
              state = State::Tag;
              break;
            }
            token.type = Token::Type::String;
            return;
          }
          {
            // A run of ordinary characters at once.
            std::size_t end = pos_;
            while (end < n && in_[end] != '&' && in_[end] != '<')
              end++;
            token.result.append(in_.substr(pos_, end - pos_));
            pos_ = end;
          }
          continue;
        case State::Tag:
          if (eof) {
            token.type = Token::Type::StartTag;
            return;
          }
          if (c == '\t' || c == '\n' || c == '\f' || c == ' ') {
            state = State::StartTagAnnotation;
          } else if (c == '.') {
            token.classes += c;
            state = State::StartTagClass;
          } else if (c == '/') {
            state = State::EndTag;
          } else if (is_ascii_digit(c)) {
            token.result.assign(1, c);
            state = State::TimestampTag;
          } else if (c == '>') {
            pos_++;
            token.type = Token::Type::StartTag;
            return;
          } else {
            token.result.assign(1, c);
            state = State::StartTag;
          }
          break;
        case State::StartTag:
          if (eof || c == '>') {
            if (!eof)
              pos_++;
            token.type = Token::Type::StartTag;
            return;
          }
          if (c == '\t' || c == '\f' || c == ' ') {
            state = State::StartTagAnnotation;
          } else if (c == '\n') {
            buffer.assign(1, c);
            state = State::StartTagAnnotation;
          } else if (c == '.') {
            token.classes += c;
            state = State::StartTagClass;
          } else {
            token.result += c;
          }
          break;
        case State::StartTagClass:
          // The classes stay one string, each after its '.': a list of
          // strings would cost tens of bytes for every two of the input.
          if (eof || c == '>') {
            if (!eof)
              pos_++;
            token.type = Token::Type::StartTag;
            return;
          }
          if (c == '\t' || c == '\f' || c == ' ') {
            state = State::StartTagAnnotation;
          } else if (c == '\n') {
            buffer.assign(1, c);
            state = State::StartTagAnnotation;
          } else {
            token.classes += c;   // '.' too: it starts the next class
          }
          break;
        case State::StartTagAnnotation:
          if (eof || c == '>') {
            if (!eof)
              pos_++;
            collapse_whitespace(buffer, token.annotation);
            token.type = Token::Type::StartTag;
            return;
          }
          if (c == '&') {
            pos_++;
            if (!consume_character_reference(in_, pos_, '>', buffer))
              buffer += '&';
            continue;
          }
          buffer += c;
          break;
        case State::EndTag:
          if (eof || c == '>') {
            if (!eof)
              pos_++;
            token.type = Token::Type::EndTag;
            return;
          }
          token.result += c;
          break;
        case State::TimestampTag:
          if (eof || c == '>') {
            if (!eof)
              pos_++;
            token.type = Token::Type::TimestampTag;
            return;
          }
          token.result += c;
          break;
      }
      pos_++;
    }
  }

 private:
  /* Strips leading and trailing ASCII whitespace and turns each inner run
   * of it into one space. */
  static void collapse_whitespace(std::string_view in, std::string &out) {
    out.clear();
    bool pending_space = false;
    for (char c : in) {
      if (is_ascii_whitespace(c)) {
        pending_space = !out.empty();
        continue;
      }
      if (pending_space)
        out += ' ';
      pending_space = false;
      out += c;
    }
  }

  std::string_view in_;
  std::size_t pos_ = 0;
};

}  // namespace

namespace detail {

void parse_cue_text_events(std::string_view text, CueTextSink &sink) {
  // The types of the open nodes, the root first: the rules look at the
  // current node's type for "rt" and for every end tag.
  // Scratch space kept per thread between calls (never re-entered).
  static thread_local std::vector<Node::Type> open;
  static thread_local Token token;
  open.assign(1, Node::Type::Root);
  Tokenizer tokenizer(text);
  auto start = [&](Node::Type type) {
    open.push_back(type);
    sink.open(type, token.classes, token.annotation);
  };
  auto end = [&] {
    open.pop_back();
    sink.close();
  };

  while (!tokenizer.at_end()) {
    tokenizer.next(token);
    switch (token.type) {
      case Token::Type::String:
        sink.text(token.result);
        break;
      case Token::Type::StartTag: {
        const std::string_view name = token.result;
        if (name == "c") {
          start(Node::Type::Class);
        } else if (name == "i") {
          start(Node::Type::Italic);
        } else if (name == "b") {
          start(Node::Type::Bold);
        } else if (name == "u") {
          start(Node::Type::Underline);
        } else if (name == "ruby") {
          start(Node::Type::Ruby);
        } else if (name == "rt") {
          if (open.back() == Node::Type::Ruby)
            start(Node::Type::RubyText);
        } else if (name == "v") {
          start(Node::Type::Voice);
        } else if (name == "lang") {
          start(Node::Type::Language);
        }
        break;
      }
      case Token::Type::EndTag: {
        static constexpr std::pair<std::string_view, Node::Type> kClosers[] = {
            {"c", Node::Type::Class},   {"i", Node::Type::Italic}, {"b", Node::Type::Bold},
            {"u", Node::Type::Underline}, {"ruby", Node::Type::Ruby}, {"rt", Node::Type::RubyText},
            {"v", Node::Type::Voice},   {"lang", Node::Type::Language}};
        const Node::Type current = open.back();
        const std::string_view name = token.result;
        bool closed = false;
        for (const auto &[tag, type] : kClosers) {
          if (name == tag && current == type) {
            end();
            closed = true;
            break;
          }
        }
        if (!closed && name == "ruby" && current == Node::Type::RubyText) {
          end();
          end();
        }
        break;
      }
      case Token::Type::TimestampTag: {
        std::size_t pos = 0;
        double seconds;
        if (detail::collect_timestamp(token.result, pos, seconds) && pos == token.result.size())
          sink.timestamp(seconds);
        break;
      }
    }
  }
  // What one very long tag made the scratch token grow to is given back.
  constexpr std::size_t kKept = 64 * 1024;
  for (std::string *kept : {&token.result, &token.classes, &token.annotation})
    if (kept->capacity() > kKept)
      std::string().swap(*kept);
  if (open.capacity() > kKept)
    std::vector<Node::Type>().swap(open);
}

}  // namespace detail

namespace {

/* The tree of WebVTT Node Objects, with each node's applicable language. */
class TreeSink final : public detail::CueTextSink {
 public:
  TreeSink(Node &root, std::string_view fallback_language) {
    open_.push_back(&root);
    if (!fallback_language.empty()) {
      root.language = std::make_shared<const std::string>(fallback_language);
      language_stack_.push_back(root.language);
    }
  }

  void text(std::string &text) override { append_leaf(Node::Type::Text).text = std::move(text); }

  void open(Node::Type type, std::string_view classes, std::string &annotation) override {
    if (type == Node::Type::Language)
      language_stack_.push_back(std::make_shared<const std::string>(annotation));
    Node &node = new_child(*open_.back());
    node.type = type;
    detail::for_each_class(classes, '.', [&](std::string_view c) { node.classes.emplace_back(c); });
    if (!language_stack_.empty())
      node.language = language_stack_.back();
    if (type == Node::Type::Voice || type == Node::Type::Language)
      node.annotation = std::move(annotation);
    open_.push_back(&node);
  }

  void close() override {
    if (open_.back()->type == Node::Type::Language)
      language_stack_.pop_back();
    open_.pop_back();
  }

  void timestamp(double seconds) override { append_leaf(Node::Type::Timestamp).timestamp = seconds; }

 private:
  // No room reserved ahead: in deeply nested text every node has one
  // child, and spare room would be most of the tree's memory.
  static Node &new_child(Node &parent) { return parent.children.emplace_back(); }

  Node &append_leaf(Node::Type type) {
    Node &parent = *open_.back();
    Node &node = new_child(parent);
    node.type = type;
    node.language = parent.language;
    return node;
  }

  // The chain from the root to the current node; each is the last child
  // of the one before, so the pointers stay valid while children are
  // only appended to the last.
  std::vector<Node *> open_;
  std::vector<std::shared_ptr<const std::string>> language_stack_;
};

}  // namespace

std::size_t count_cue_text_spans(std::string_view text) {
  class Counter final : public detail::CueTextSink {
   public:
    std::size_t spans = 0;
    void text(std::string &) override {}
    void open(Node::Type, std::string_view, std::string &) override { spans++; }
    void close() override {}
    void timestamp(double) override { spans++; }
  } counter;
  detail::parse_cue_text_events(text, counter);
  return counter.spans;
}

Node parse_cue_text(std::string_view text, std::string_view fallback_language) {
  Node result;
  result.type = Node::Type::Root;
  TreeSink sink(result, fallback_language);
  detail::parse_cue_text_events(text, sink);
  return result;
}

}  // namespace webvtt
