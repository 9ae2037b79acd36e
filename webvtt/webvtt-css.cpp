/* CSS for WebVTT STYLE blocks (webvtt-css.h). No Debian 12 package offers
 * a maintained CSS3 parser with a C or C++ API for this (libcroco is
 * deprecated and gone from Debian 12; NetSurf's libcss is not packaged;
 * libcss-parser reads CSS1 only, without attribute selectors), and the
 * WebVTT subset is small: the tokenizer follows CSS Syntax 3 section 4,
 * the rule parser section 5, for the selectors and properties WebVTT
 * gives meaning to. */
#include "webvtt-css.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace webvtt::css {

namespace {

using T = Token::Type;

// Bytes from 0x80 up count as name characters, so a UTF-8 character passes into a name byte by
// byte without being decoded. The parameter is unsigned because isalpha() is undefined for
// negative values; callers cast before the call.
bool is_name_start(unsigned char c) { return std::isalpha(c) || c == '_' || c >= 0x80; }
bool is_name(unsigned char c) { return is_name_start(c) || std::isdigit(c) || c == '-'; }
bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Zero, surrogates and values above 0x10ffff come out as U+FFFD, so an escape cannot put a NUL or
// an unencodable code point into a token. Example: 0xe9 is below 0x800, so it becomes 0xc0 | 3 and
// 0x80 | 0x29, the bytes c3 a9.
void append_utf8(std::string &out, std::uint32_t cp)
{
  if (cp == 0 || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
    cp = 0xfffd;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// One forward pass over the text with a single cursor. Either run() takes everything, or a caller
// alternates done() and next() to hold few tokens at a time. The text is viewed, not copied, so it
// must outlive the tokenizer.
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view in) : s_(in) {}

  std::vector<Token> run()
  {
    std::vector<Token> out;
    while (i_ < s_.size())
      next(out);
    return out;
  }

  // Looks ahead from the cursor without a bounds check at the caller: past the end it gives NUL. A
  // NUL byte in the text looks the same, so code that must tell the two apart compares i_ with the
  // size.
  char at(std::size_t k) const { return i_ + k < s_.size() ? s_[i_ + k] : '\0'; }
  // A backslash before a newline, or as the last byte, is no escape. The explicit size test is
  // needed because at() would give NUL past the end, which is not a newline.
  bool valid_escape(std::size_t k) const { return at(k) == '\\' && at(k + 1) != '\n' && i_ + k + 1 < s_.size(); }
  // The offset lets a caller ask about the text after a prefix, as next() does for the name behind
  // "@". "-x" and "--x" start an identifier, "-5" does not.
  bool starts_ident(std::size_t k) const
  {
    const auto c = static_cast<unsigned char>(at(k));
    if (c == '-') {
      const auto d = static_cast<unsigned char>(at(k + 1));
      return is_name_start(d) || d == '-' || valid_escape(k + 1);
    }
    return is_name_start(c) || valid_escape(k);
  }
  // Needs a digit within the lookahead: "+.5" starts a number, while "+", "." and "-x" do not and
  // are left to the later branches of next().
  bool starts_number() const
  {
    const char c = at(0);
    if (std::isdigit(static_cast<unsigned char>(c)))
      return true;
    if (c == '.')
      return std::isdigit(static_cast<unsigned char>(at(1)));
    if (c == '+' || c == '-')
      return std::isdigit(static_cast<unsigned char>(at(1))) ||
             (at(1) == '.' && std::isdigit(static_cast<unsigned char>(at(2))));
    return false;
  }
  /* After the backslash (section 4.3.7). */
  void escape(std::string &out)
  {
    // A backslash that ends the input still yields a character, U+FFFD.
    if (i_ >= s_.size()) {
      append_utf8(out, 0xfffd);
      return;
    }
    if (std::isxdigit(static_cast<unsigned char>(s_[i_]))) {
      // Up to six hex digits, then one whitespace character that only ends the escape. Example: in
      // "\31 0" the digits give 0x31, "1", the space is swallowed and the 0 stays an ordinary
      // character, so the name reads "10".
      std::uint32_t cp = 0;
      for (int n = 0; n < 6 && i_ < s_.size() && std::isxdigit(static_cast<unsigned char>(s_[i_])); ++n, ++i_)
        cp = cp * 16 + static_cast<std::uint32_t>(std::stoi(std::string(1, s_[i_]), nullptr, 16));
      if (i_ < s_.size() && is_ws(s_[i_]))
        ++i_;
      append_utf8(out, cp);
      return;
    }
    // Any other character stands for itself. Of a multi-byte character just the first byte is
    // taken here; the remaining bytes are from 0x80 up and the caller's loop appends them as
    // ordinary content.
    out += s_[i_++];
  }
  // Reads as far as name characters and escapes go, and gives an empty string if there are none,
  // so callers check for a start first. The case is kept as written: comparisons that ignore it
  // use ieq() or lower().
  std::string name()
  {
    std::string out;
    while (i_ < s_.size()) {
      if (is_name(static_cast<unsigned char>(s_[i_]))) {
        out += s_[i_++];
      } else if (valid_escape(0)) {
        ++i_;
        escape(out);
      } else {
        break;
      }
    }
    return out;
  }
  // Expects starts_number() to have held. The point and the exponent are taken only when a digit
  // follows, so that units survive: "1em" stops before the "e" and leaves "em" as the unit, while
  // "1e3" is read whole as 1000.
  double number()
  {
    const std::size_t begin = i_;
    if (at(0) == '+' || at(0) == '-')
      ++i_;
    while (std::isdigit(static_cast<unsigned char>(at(0)))) ++i_;
    if (at(0) == '.' && std::isdigit(static_cast<unsigned char>(at(1)))) {
      ++i_;
      while (std::isdigit(static_cast<unsigned char>(at(0)))) ++i_;
    }
    if ((at(0) == 'e' || at(0) == 'E') &&
        (std::isdigit(static_cast<unsigned char>(at(1))) ||
         ((at(1) == '+' || at(1) == '-') && std::isdigit(static_cast<unsigned char>(at(2)))))) {
      // Steps over the "e" and either the sign or the first digit; the loop takes the digits left.
      i_ += 2;
      while (std::isdigit(static_cast<unsigned char>(at(0)))) ++i_;
    }
    // strtod() needs a terminated string, which a piece of the view is not, hence the copy.
    const double v = std::strtod(std::string(s_.substr(begin, i_ - begin)).c_str(), nullptr);
    // An overflowing number such as 1e999 is held at a large finite value of the same sign, so
    // arithmetic on token numbers starts from finite operands.
    return std::isfinite(v) ? v : (v > 0 ? 3.4e38 : -3.4e38);
  }
 private:
  void push(std::vector<Token> &out, T type, std::string value = {}, double number = 0.0)
  {
    Token t;
    t.type = type;
    t.value = std::move(value);
    t.number = number;
    out.push_back(std::move(t));
  }
  // The opening quote has been consumed. A string still open at the end of the text is accepted
  // with what it holds; one broken by a newline gives a BadString without its text.
  void string_token(std::vector<Token> &out, char quote)
  {
    std::string value;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == quote) {
        ++i_;
        break;
      }
      if (c == '\n') {   // a newline ends a bad string, left for the next token
        push(out, T::BadString);
        return;
      }
      ++i_;
      if (c == '\\') {
        // A backslash as the very last byte adds nothing; the loop condition then ends the string.
        if (i_ >= s_.size())
          continue;
        // An escaped newline continues the string on the next line and leaves no character behind.
        if (s_[i_] == '\n') {
          ++i_;
          continue;
        }
        escape(value);
        continue;
      }
      value += c;
    }
    push(out, T::String, std::move(value));
  }
  // Reads the unquoted form, with the cursor just after "url(". Exactly one token is pushed on
  // each way out: Url, also when the text ends before ")", or BadUrl once the remnants have been
  // skipped.
  void url_token(std::vector<Token> &out)
  {
    std::string value;
    while (i_ < s_.size() && is_ws(s_[i_])) ++i_;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == ')') {
        ++i_;
        push(out, T::Url, std::move(value));
        return;
      }
      // Whitespace is allowed only before the closing parenthesis or the end: "url( a )" gives
      // "a", while "url(a b)" leaves the loop and becomes a bad URL.
      if (is_ws(c)) {
        while (i_ < s_.size() && is_ws(s_[i_])) ++i_;
        if (at(0) == ')' || i_ >= s_.size()) {
          if (i_ < s_.size()) ++i_;
          push(out, T::Url, std::move(value));
          return;
        }
        break;
      }
      // A quote or an opening parenthesis inside an unquoted URL makes it bad; the loop after this
      // one finds its end.
      if (c == '"' || c == '\'' || c == '(') break;
      if (c == '\\') {
        if (!valid_escape(0)) break;
        ++i_;
        escape(value);
        continue;
      }
      value += c;
      ++i_;
    }
    if (i_ >= s_.size()) {
      push(out, T::Url, std::move(value));
      return;
    }
    /* Bad URL: consume the remnants up to ")". */
    while (i_ < s_.size() && s_[i_] != ')') {
      // An escape is stepped over as a pair, so that "\)" does not end the bad URL early.
      if (valid_escape(0)) ++i_;
      ++i_;
    }
    if (i_ < s_.size()) ++i_;
    push(out, T::BadUrl);
  }
  // A name directly followed by "(" becomes a Function token that includes the parenthesis, so no
  // LeftParen follows it; opens() and closing() rely on that.
  void ident_like(std::vector<Token> &out)
  {
    std::string n = name();
    if (at(0) == '(') {
      ++i_;
      std::string lower = n;
      std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
      if (lower == "url") {
        // Looks past whitespace with an index of its own, leaving the cursor alone. With a quote
        // next, "url(" stays an ordinary function whose argument is a String token; otherwise the
        // rest is read as one URL token.
        std::size_t k = i_;
        while (k < s_.size() && is_ws(s_[k])) ++k;
        if (k >= s_.size() || (s_[k] != '"' && s_[k] != '\'')) {
          url_token(out);
          return;
        }
      }
      push(out, T::Function, std::move(n));
      return;
    }
    push(out, T::Ident, std::move(n));
  }
  // The unit is looked for right behind the number, before the percent sign: "1.2em" is a
  // Dimension of 1.2 with the value "em", "50%" a Percentage of 50, and "5 vh" a Number,
  // whitespace and an identifier.
  void numeric(std::vector<Token> &out)
  {
    const double v = number();
    if (starts_ident(0)) {
      push(out, T::Dimension, name(), v);
    } else if (at(0) == '%') {
      ++i_;
      push(out, T::Percentage, {}, v);
    } else {
      push(out, T::Number, {}, v);
    }
  }

 public:
  // To be asked before each next(), which reads the byte at the cursor without checking.
  bool done() const { return i_ >= s_.size(); }

  // Consumes at least one byte and appends at most one token; a comment appends none, which
  // parse_style_sheets() recognises by the unchanged size. The order of the tests matters: numbers
  // come before identifiers because both may begin with "-".
  void next(std::vector<Token> &out)
  {
    const char c = s_[i_];
    if (c == '/' && at(1) == '*') {
      const std::size_t end = s_.find("*/", i_ + 2);
      // A comment that is never closed takes the rest of the text.
      i_ = end == std::string_view::npos ? s_.size() : end + 2;
      return;
    }
    if (is_ws(c)) {
      while (i_ < s_.size() && is_ws(s_[i_])) ++i_;
      push(out, T::Whitespace, " ");
      return;
    }
    if (c == '"' || c == '\'') {
      ++i_;
      string_token(out, c);
      return;
    }
    if (c == '#') {
      // A "#" with no name behind it falls through to the delimiter at the end.
      if (is_name(static_cast<unsigned char>(at(1))) || valid_escape(1)) {
        ++i_;
        // Asked before name() moves the cursor. "#1a2b3c" is a Hash that can be a colour but not
        // an ID selector, since an identifier cannot start with a digit; "#abc" can be either.
        const bool id = starts_ident(0);
        push(out, T::Hash, name());
        out.back().hash_id = id;
        return;
      }
    } else if (starts_number()) {
      numeric(out);
      return;
    } else if (c == '-' && at(1) == '-' && at(2) == '>') {
      // This test has to precede the one for identifiers: starts_ident() accepts "--", so "-->"
      // would otherwise turn into an identifier followed by ">".
      i_ += 3;
      push(out, T::Cdc);
      return;
    } else if (c == '<' && at(1) == '!' && at(2) == '-' && at(3) == '-') {
      i_ += 4;
      push(out, T::Cdo);
      return;
    } else if (starts_ident(0)) {
      ident_like(out);
      return;
    } else if (c == '@' && starts_ident(1)) {
      ++i_;
      push(out, T::AtKeyword, name());
      return;
    } else {
      // Single characters with a token type of their own. A character not listed here leaves the
      // loop and becomes a Delim that carries its text, which is how the selector parser sees ".",
      // ">", "*" and "=".
      static const struct { char c; T type; } kPunctuation[] = {
        {'(', T::LeftParen}, {')', T::RightParen}, {'[', T::LeftBracket},
        {']', T::RightBracket}, {'{', T::LeftBrace}, {'}', T::RightBrace},
        {',', T::Comma}, {':', T::Colon}, {';', T::Semicolon},
      };
      for (const auto &p : kPunctuation)
        if (p.c == c) {
          ++i_;
          push(out, p.type);
          return;
        }
    }
    /* A delim: one code point. */
    std::size_t n = 1;
    while (i_ + n < s_.size() && (static_cast<unsigned char>(s_[i_ + n]) & 0xc0) == 0x80) ++n;
    push(out, T::Delim, std::string(s_.substr(i_, n)));
    i_ += n;
  }

  std::string_view s_;
  // The next unread byte. Comments and unclosed constructs may move it right to the size, which is
  // what done() tests for.
  std::size_t i_ = 0;
};

// The parameter of the lambda is unsigned for the same reason as in is_name_start(): tolower() is
// undefined for negative values, which bytes from 0x80 up are where char is signed.
std::string lower(std::string_view s)
{
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool ieq(std::string_view a, std::string_view b)
{
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

/* The tokens of one component value list, with its blocks matched. */
using Tokens = std::vector<Token>;
using It = Tokens::const_iterator;

// Meant for types that opens() accepts; another type comes back unchanged. Function pairs with
// RightParen because its token contains the opening parenthesis. A new opening type has to be
// added to both functions.
T closing(T open)
{
  switch (open) {
    case T::LeftParen: case T::Function: return T::RightParen;
    case T::LeftBracket: return T::RightBracket;
    case T::LeftBrace: return T::RightBrace;
    default: return open;
  }
}
bool opens(T t) { return t == T::LeftParen || t == T::Function || t == T::LeftBracket || t == T::LeftBrace; }

/* Past one component value starting at @it (a block or function whole). */
It skip_component(It it, It end)
{
  // The caller guarantees that there is a token here. Anything that opens nothing, a stray closing
  // bracket included, counts as one component.
  if (!opens(it->type))
    return it + 1;
  // The closers still expected, innermost last. A closer that does not match the innermost one is
  // passed over as content: in "(a[b)]c)" the first ")" is ignored because "]" is expected. With a
  // block that is never closed the result is the end of the range, so callers that need the closer
  // check the last token.
  std::vector<T> stack{closing(it->type)};
  for (++it; it != end && !stack.empty(); ++it) {
    if (opens(it->type))
      stack.push_back(closing(it->type));
    else if (it->type == stack.back())
      stack.pop_back();
  }
  return it;
}

// Text in a normal form, used for comparing and storing values: runs of whitespace shrink to one
// space, none is left at either end, and strings get double quotes whatever they were written
// with.
std::string serialise(It begin, It end)
{
  std::string out;
  for (It it = begin; it != end; ++it) {
    switch (it->type) {
      case T::Ident: out += it->value; break;
      case T::Function: out += it->value + "("; break;
      case T::AtKeyword: out += "@" + it->value; break;
      case T::Hash: out += "#" + it->value; break;
      case T::String: out += "\"" + it->value + "\""; break;
      case T::Url: out += "url(" + it->value + ")"; break;
      case T::Delim: out += it->value; break;
      case T::Number: case T::Percentage: case T::Dimension: {
        char buf[32];
        // At most six significant digits and no trailing zeros: 1.50 becomes "1.5" and 700 stays
        // "700".
        std::snprintf(buf, sizeof buf, "%g", it->number);
        out += buf;
        if (it->type == T::Percentage) out += "%";
        if (it->type == T::Dimension) out += it->value;
        break;
      }
      case T::Whitespace: if (!out.empty() && out.back() != ' ') out += ' '; break;
      case T::Colon: out += ":"; break;
      case T::Semicolon: out += ";"; break;
      case T::Comma: out += ","; break;
      case T::LeftBracket: out += "["; break;
      case T::RightBracket: out += "]"; break;
      case T::LeftParen: out += "("; break;
      case T::RightParen: out += ")"; break;
      case T::LeftBrace: out += "{"; break;
      case T::RightBrace: out += "}"; break;
      // BadString, BadUrl, Cdo and Cdc leave no text.
      default: break;
    }
  }
  while (!out.empty() && out.back() == ' ')
    out.pop_back();
  return out;
}

/* ------------------------------------------------------------------
 * Selectors
 * ---------------------------------------------------------------- */

void skip_ws(It &it, It end)
{
  while (it != end && it->type == T::Whitespace) ++it;
}

// Takes the tokens between the brackets, without the brackets. Accepted are a name alone, or a
// name, an operator, an identifier or string and an optional case flag, such as [voice="Ann" i].
// Anything left over rejects the selector.
std::optional<SimpleSelector> attribute_selector(It begin, It end)
{
  It it = begin;
  skip_ws(it, end);
  if (it == end || it->type != T::Ident)
    return std::nullopt;
  SimpleSelector s;
  s.kind = SimpleSelector::Kind::Attribute;
  s.name = it->value;
  ++it;
  skip_ws(it, end);
  // A name alone asks for presence only, so the match kind stays as SimpleSelector sets it up.
  if (it == end)
    return s;
  // The tokenizer gives "~=" as two Delim tokens, so the table holds the first character and the
  // loop checks that "=" follows directly. With whitespace between them the second token is not
  // "=", and the selector is refused.
  static const struct { const char *op; SimpleSelector::Match match; } kOps[] = {
    {"~", SimpleSelector::Match::Includes}, {"|", SimpleSelector::Match::DashMatch},
    {"^", SimpleSelector::Match::Prefix},   {"$", SimpleSelector::Match::Suffix},
    {"*", SimpleSelector::Match::Substring},
  };
  if (it->type != T::Delim)
    return std::nullopt;
  if (it->value == "=") {
    s.match = SimpleSelector::Match::Equals;
    ++it;
  } else {
    bool found = false;
    for (const auto &op : kOps)
      if (it->value == op.op && it + 1 != end && (it + 1)->type == T::Delim && (it + 1)->value == "=") {
        s.match = op.match;
        it += 2;
        found = true;
        break;
      }
    if (!found)
      return std::nullopt;
  }
  skip_ws(it, end);
  if (it == end || (it->type != T::Ident && it->type != T::String))
    return std::nullopt;
  s.value = it->value;
  ++it;
  skip_ws(it, end);
  // "i" asks for a comparison that ignores case; "s" names the case-sensitive one that applies
  // anyway, so it is consumed without effect.
  if (it != end && it->type == T::Ident && ieq(it->value, "i")) {
    s.ignore_case = true;
    ++it;
  } else if (it != end && it->type == T::Ident && ieq(it->value, "s")) {
    ++it;
  }
  skip_ws(it, end);
  return it == end ? std::optional<SimpleSelector>(s) : std::nullopt;
}

/* A complex selector of ::cue()'s argument: compounds and combinators. */
bool complex_selector(It it, It end, Selector &out)
{
  // Compounds are appended to out from left to right, each with the combinator that ties it to the
  // one before. In "b > i", the space after b closes that compound, ">" is noted in pending, and i
  // is closed at the end as a Child. On failure out may be partly filled; parse_selector() then
  // discards it.
  skip_ws(it, end);
  Compound current;
  // The combinator read since the last closed compound. It takes effect when the next compound is
  // closed, because it is stored with the right-hand side.
  Compound::Combinator pending = Compound::Combinator::None;
  // Closes the current compound and starts an empty one. The first compound gets None whatever
  // pending holds, since there is nothing to its left; matches_from() stops there.
  auto flush = [&]() -> bool {
    if (current.simple.empty())
      return false;
    current.combinator = out.compounds.empty() ? Compound::Combinator::None : pending;
    out.compounds.push_back(std::move(current));
    current = Compound();
    pending = Compound::Combinator::None;
    return true;
  };
  while (it != end) {
    const Token &t = *it;
    if (t.type == T::Whitespace || (t.type == T::Delim && (t.value == ">" || t.value == "+" || t.value == "~"))) {
      if (!current.simple.empty() && !flush())
        return false;
      // A combinator with nothing to its left, as in "::cue(> b)", makes the selector invalid.
      if (out.compounds.empty())
        return false;
      skip_ws(it, end);
      // Whitespace before the closing parenthesis is not a combinator.
      if (it == end)
        break;
      // Whitespace alone means descendant. If a ">", "+" or "~" follows the whitespace, it takes
      // over, so "b > i" and "b>i" give the same compounds.
      Compound::Combinator c = Compound::Combinator::Descendant;
      if (it->type == T::Delim && it->value == ">") c = Compound::Combinator::Child;
      else if (it->type == T::Delim && it->value == "+") c = Compound::Combinator::NextSibling;
      else if (it->type == T::Delim && it->value == "~") c = Compound::Combinator::SubsequentSibling;
      if (c != Compound::Combinator::Descendant) {
        // Two explicit combinators in a row, as in "b > > i", are refused.
        if (pending != Compound::Combinator::None && pending != Compound::Combinator::Descendant)
          return false;
        ++it;
        skip_ws(it, end);
      }
      if (pending != Compound::Combinator::None && c == Compound::Combinator::Descendant)
        c = pending;
      pending = c;
      continue;
    }
    SimpleSelector s;
    if (t.type == T::Ident || (t.type == T::Delim && t.value == "*")) {
      if (!current.simple.empty())
        return false;   // a type selector comes first in its compound
      s.kind = t.type == T::Ident ? SimpleSelector::Kind::Type : SimpleSelector::Kind::Universal;
      // Type names are lowered here and compared exactly in compound_matches(). Class and ID names
      // keep their case.
      s.name = t.type == T::Ident ? lower(t.value) : "";
      // "*" adds nothing to the specificity.
      if (t.type == T::Ident) ++out.specificity.types;
      ++it;
    } else if (t.type == T::Delim && t.value == "." && it + 1 != end && (it + 1)->type == T::Ident) {
      s.kind = SimpleSelector::Kind::Class;
      s.name = (it + 1)->value;
      ++out.specificity.classes;
      it += 2;
    } else if (t.type == T::Hash && t.hash_id) {
      s.kind = SimpleSelector::Kind::Id;
      s.name = t.value;
      ++out.specificity.ids;
      ++it;
    } else if (t.type == T::LeftBracket) {
      // Finds the matching bracket, so brackets nested inside do not end the selector. If nothing
      // closes it, the last token is not a RightBracket; if "[" is the last token of all, close -
      // 1 would be "[" itself.
      const It close = skip_component(it, end);
      if (close == it + 1 || (close - 1)->type != T::RightBracket)
        return false;
      auto a = attribute_selector(it + 1, close - 1);
      if (!a)
        return false;
      s = *a;
      // Attribute selectors weigh as much as classes, and so do the pseudo-classes below.
      ++out.specificity.classes;
      it = close;
    } else if (t.type == T::Colon && it + 1 != end && (it + 1)->type == T::Ident) {
      const std::string name = lower((it + 1)->value);
      if (name == "past") s.kind = SimpleSelector::Kind::Past;
      else if (name == "future") s.kind = SimpleSelector::Kind::Future;
      else if (name == "root") s.kind = SimpleSelector::Kind::Root;
      else return false;   // other pseudo-classes match nothing WebVTT defines
      // One :past or :future anywhere in the selector marks it as a whole; cascaded_declarations()
      // then leaves out the properties whose time_allowed is false.
      out.has_time = out.has_time || s.kind != SimpleSelector::Kind::Root;
      ++out.specificity.classes;
      it += 2;
    } else if (t.type == T::Colon && it + 1 != end && (it + 1)->type == T::Function &&
               ieq((it + 1)->value, "lang")) {
      // The iterator is at the colon, so the function to skip is the token after it; close ends up
      // one past the closing parenthesis.
      const It close = skip_component(it + 1, end);
      It arg = it + 2;
      skip_ws(arg, close);
      if (arg == close || (arg->type != T::Ident && arg->type != T::String))
        return false;
      s.kind = SimpleSelector::Kind::Lang;
      s.name = arg->value;
      ++arg;
      skip_ws(arg, close);
      // Exactly one argument is taken: in ":lang(en, fr)" a comma stands where the parenthesis
      // must be, and the selector is refused. The last test ensures that this parenthesis is the
      // one that ended the function.
      if (arg == close || arg->type != T::RightParen || arg + 1 != close)
        return false;
      ++out.specificity.classes;
      it = close;
    } else {
      return false;
    }
    current.simple.push_back(std::move(s));
  }
  // An explicit combinator with no right-hand side, as in "b >", is an error, whereas a pending
  // descendant combinator is just trailing whitespace.
  if (pending != Compound::Combinator::None && pending != Compound::Combinator::Descendant && current.simple.empty())
    return false;
  if (!current.simple.empty() && !flush())
    return false;
  return !out.compounds.empty();
}

/* One selector of a rule's prelude: "::cue", "::cue(sel)", "::cue-region",
 * "::cue-region(#id)". Anything else makes the whole list invalid
 * (Selectors Level 4 section 4.1). */
std::optional<Selector> parse_selector(It it, It end)
{
  skip_ws(it, end);
  while (end != it && (end - 1)->type == T::Whitespace) --end;
  // The shortest selector is two colons and a name. The test also covers an empty range, such as
  // the one between two commas, before any token is read.
  if (end - it < 3 || it->type != T::Colon || (it + 1)->type != T::Colon)
    return std::nullopt;
  it += 2;
  Selector sel;
  // The argument's own parts are added on top by complex_selector(): "::cue(b.x)" ends with two
  // types and one class, so it beats both "::cue(b)" and "::cue".
  sel.specificity.types = 1;   // the pseudo-element
  if (it->type == T::Ident && end == it + 1) {
    if (ieq(it->value, "cue")) return sel;
    if (ieq(it->value, "cue-region")) { sel.region = true; return sel; }
    return std::nullopt;
  }
  if (it->type != T::Function)
    return std::nullopt;
  const bool region = ieq(it->value, "cue-region");
  if (!region && !ieq(it->value, "cue"))
    return std::nullopt;
  // The parenthesis has to close at the very end: "::cue(b) i" stops short of it, and in "::cue(b"
  // the last token is not the closing one.
  const It close = skip_component(it, end);
  if (close != end || (end - 1)->type != T::RightParen)
    return std::nullopt;
  sel.region = region;
  if (!complex_selector(it + 1, end - 1, sel))
    return std::nullopt;
  if (region) {   // only an ID selector is defined for ::cue-region()
    // cascaded_region_declarations() reads compounds[0].simple[0] as the region's identifier
    // without looking further, so nothing else may get past this test.
    if (sel.compounds.size() != 1 || sel.compounds[0].simple.size() != 1 ||
        sel.compounds[0].simple[0].kind != SimpleSelector::Kind::Id)
      return std::nullopt;
  }
  return sel;
}

/* ------------------------------------------------------------------
 * Properties
 * ---------------------------------------------------------------- */

/* The properties that apply ("Applying CSS properties to WebVTT Node
 * Objects"): group A to ::cue, ::cue() and ::cue-region; group B only
 * when the selector has no :past / :future. Shorthands are expanded. */
struct PropertyRow {
  const char *name;
  bool time_allowed;   // applies under :past / :future
  bool inherited;      // CSS's "Inherited" of the property
};
// The position of a row is the property's index in Declaration::index, ComputedStyle::values,
// property_names() and the cascade's winners, so the four places move together when rows are
// reordered. Shorthands have no row: expand() turns them into these longhands first.
constexpr PropertyRow kProperties[] = {
  {"color", true, true},
  {"opacity", true, false},
  {"visibility", true, true},
  {"text-decoration-line", true, false},
  {"text-decoration-color", true, false},
  {"text-decoration-style", true, false},
  {"text-decoration-thickness", true, false},
  {"text-shadow", true, true},
  {"background-color", true, false},
  {"background-image", true, false},
  {"background-repeat", true, false},
  {"background-attachment", true, false},
  {"background-position", true, false},
  {"background-size", true, false},
  {"background-origin", true, false},
  {"background-clip", true, false},
  {"outline-color", true, false},
  {"outline-style", true, false},
  {"outline-width", true, false},
  {"font-style", false, true},
  {"font-variant", false, true},
  {"font-weight", false, true},
  {"font-stretch", false, true},
  {"font-size", false, true},
  {"line-height", false, true},
  {"font-family", false, true},
  {"white-space", false, true},
  {"text-combine-upright", false, true},
  {"ruby-position", false, true},
};

// The comparison is exact, so the name must be in lower case already; declarations() sees to that.
// Shorthands and unknown properties give null.
const PropertyRow *property_row(std::string_view name)
{
  for (const PropertyRow &row : kProperties)
    if (name == row.name)
      return &row;
  return nullptr;
}

// Arrays of kPropertyCount entries are indexed with row numbers throughout, so a row added without
// raising the count has to fail the build.
static_assert(sizeof kProperties / sizeof kProperties[0] == kPropertyCount, "one row per property");

}  // namespace

// The table is filled on the first call, which C++ makes once even with several threads calling.
// It has kPropertyCount entries in row order and no null at its end.
const char *const *property_names()
{
  static const auto names = [] {
    std::array<const char *, kPropertyCount> n{};
    for (std::size_t i = 0; i < kPropertyCount; ++i)
      n[i] = kProperties[i].name;
    return n;
  }();
  return names.data();
}

// Gives -1 for a name without a row, which ComputedStyle::get() relies on to answer null for
// unknown properties.
int property_index(std::string_view name)
{
  for (std::size_t i = 0; i < kPropertyCount; ++i)
    if (name == kProperties[i].name)
      return static_cast<int>(i);
  return -1;
}

namespace {

// These keywords are valid for each property and carry no value of their own: they stay as text in
// the declaration until computed_style() resolves them against the parent.
bool is_global_keyword(std::string_view v)
{
  return ieq(v, "inherit") || ieq(v, "initial") || ieq(v, "unset") || ieq(v, "revert");
}

/* The values this library reads are checked as CSS parses them, so that
 * an invalid one leaves the earlier declaration standing. */
bool valid_value(std::string_view property, const std::string &value)
{
  // One test for two cases: an empty value is refused, a global keyword accepted.
  if (is_global_keyword(value) || value.empty())
    return !value.empty();
  // "currentcolor" is valid although parse_color() has no number for it, so its declaration has
  // the text but no argb.
  if (property == "color" || property == "background-color" || property == "outline-color" ||
      property == "text-decoration-color")
    return parse_color(value).has_value() || ieq(value, "currentcolor");
  if (property == "font-weight")
    return parse_font_weight(value).has_value();
  if (property == "font-style")
    return parse_font_style(value).has_value();
  // Lengths in px, pt and vw are kept as valid declarations although parse_font_size() cannot turn
  // them into a number. Whether a value parses does not depend on the parent size of 5.0 passed
  // here.
  if (property == "font-size")
    return parse_font_size(value, 5.0).has_value() || value.find("px") != std::string::npos ||
           value.find("pt") != std::string::npos || value.find("vw") != std::string::npos;
  // The values of the remaining properties are kept as text without a check.
  return true;
}

/* Shorthands (CSS Backgrounds 3, Fonts 4, Text Decoration 3, UI 4): the
 * longhands a value sets. A component's role is told by its form, as
 * the shorthands' grammars allow; what is not given resets to initial
 * (an "initial" declaration). */
void expand(const std::string &property, It begin, It end, bool important, std::vector<Declaration> &out)
{
  // Each longhand goes through here, so the check, the index and the importance are handled in one
  // place. Colours, weight and style are parsed once, here; for a global keyword the parse gives
  // nothing, and argb or number stays empty.
  auto add = [&](const char *name, std::string value) {
    if (!valid_value(name, value))
      return;   // an invalid value drops the declaration (CSS Syntax 3 section 5.4.5)
    Declaration d;
    d.property = name;
    // Never -1: the names passed in come from the property table or from the longhand lists below.
    d.index = property_index(name);
    d.important = important;
    if (d.property == "color" || d.property == "background-color")
      d.argb = parse_color(value);
    else if (d.property == "font-weight")
      d.number = parse_font_weight(value);
    else if (d.property == "font-style")
      d.number = parse_font_style(value);
    d.value = std::move(value);
    out.push_back(std::move(d));
  };
  const std::string whole = serialise(begin, end);
  if (property == "background" || property == "outline" || property == "text-decoration") {
    // A global keyword as the whole value applies to each longhand in the list; mixed with other
    // components it would have no such meaning.
    if (is_global_keyword(whole)) {
      const char *const *names = nullptr;
      static const char *const kBg[] = {"background-color", "background-image", nullptr};
      static const char *const kOutline[] = {"outline-color", "outline-style", "outline-width", nullptr};
      static const char *const kDecoration[] = {"text-decoration-line", "text-decoration-color",
                                                "text-decoration-style", "text-decoration-thickness",
                                                nullptr};
      names = property == "background" ? kBg : property == "outline" ? kOutline : kDecoration;
      for (; *names; ++names) add(*names, whole);
      return;
    }
    // What starts as "initial" is reset unless a component replaces it. The decoration lines start
    // empty instead because several may be joined, as in "underline overline".
    std::string color = "initial", lines, style = "initial", width = "initial", image = "initial",
                thickness = "initial";
    const bool decoration = property == "text-decoration";
    for (It it = begin; it != end;) {
      // One component at a time, so that "rgb(1, 2, 3)" is judged whole and not by its arguments.
      const It next = skip_component(it, end);
      const std::string part = serialise(it, next);
      const std::string l = lower(part);
      if (it->type == T::Whitespace) {
      } else if (parse_color(part) || l == "currentcolor") {
        // Colours are tried first: "rgb(...)" is a Function token and would otherwise be taken for
        // an image further down.
        color = part;
      } else if (l == "underline" || l == "overline" || l == "line-through" || l == "none" || l == "blink") {
        // "none" is the one word shared by all three shorthands: for an outline it is the style,
        // for a background the image, for a text decoration the line.
        if (property == "outline" && l == "none") style = part;
        else if (property == "background" && l == "none") image = part;
        else lines += (lines.empty() ? "" : " ") + l;
      } else if (decoration && (l == "auto" || l == "from-font" || it->type == T::Dimension ||
                                it->type == T::Percentage || it->type == T::Number)) {
        /* CSS Text Decoration 4: line || style || color || thickness */
        thickness = part;
      } else if (l == "solid" || l == "double" || l == "dotted" || l == "dashed" || l == "wavy" ||
                 l == "groove" || l == "ridge" || l == "inset" || l == "outset" || l == "auto") {
        style = part;
      } else if (it->type == T::Dimension || it->type == T::Number || l == "thin" || l == "medium" ||
                 l == "thick") {
        // A length gets here only for an outline or background, since the text decoration branch
        // above has already taken it as thickness. So "underline red 2px" gives the line
        // "underline", the colour "red" and the thickness "2px", with the style reset.
        width = part;
      } else if (it->type == T::Url || it->type == T::Function) {
        image = part;
      }
      it = next;
    }
    if (property == "background") {
      add("background-color", color);
      add("background-image", image);
    } else if (property == "outline") {
      add("outline-color", color);
      add("outline-style", style);
      add("outline-width", width);
    } else {
      add("text-decoration-line", lines.empty() ? "initial" : lines);
      add("text-decoration-color", color);
      add("text-decoration-style", style);
      add("text-decoration-thickness", thickness);
    }
    return;
  }
  if (property == "font") {
    // In the same order as values[] below; the two are paired by position when the longhands are
    // added.
    static const char *const kFont[] = {"font-style", "font-variant", "font-weight", "font-stretch",
                                        "font-size", "line-height", "font-family"};
    if (is_global_keyword(whole)) {
      for (const char *name : kFont) add(name, whole);
      return;
    }
    /* [style || variant || weight || stretch]? size [/ line-height]? family */
    std::string values[7] = {"initial", "initial", "initial", "initial", "", "initial", ""};
    // The leading keywords may come in any order. The first token that fits none of them ends the
    // loop and has to be the size. Example: "italic 700 5vh/1.2 Arial" sets style and weight,
    // stops at 5vh, reads 1.2 after the slash as the line height and takes the rest as the family.
    It it = begin;
    for (; it != end; ++it) {
      if (it->type == T::Whitespace) continue;
      const std::string l = lower(serialise(it, it + 1));
      // "normal" fits several of the longhands and changes none: they stand at "initial" already.
      if (l == "normal") continue;
      if (parse_font_style(l) && l != "normal") { values[0] = l; continue; }
      if (l == "small-caps") { values[1] = l; continue; }
      // A bare number can only be the weight here, because a size needs a unit, a percent sign or
      // a keyword.
      if ((it->type == T::Number && it->number >= 1 && it->number <= 1000) || l == "bold" ||
          l == "bolder" || l == "lighter") { values[2] = l; continue; }
      if (l.find("condensed") != std::string::npos || l.find("expanded") != std::string::npos) {
        values[3] = l;
        continue;
      }
      break;
    }
    if (it == end || !parse_font_size(serialise(it, it + 1), 5.0))
      return;   // no size: the declaration is invalid
    values[4] = serialise(it, it + 1);
    ++it;
    skip_ws(it, end);
    if (it != end && it->type == T::Delim && it->value == "/") {
      ++it;
      skip_ws(it, end);
      if (it == end) return;
      values[5] = serialise(it, it + 1);
      ++it;
    }
    // The rest is the family list, commas included.
    values[6] = serialise(it, end);
    if (values[6].empty())
      return;
    // The longhands are added only now, after size and family have been found, so a shorthand that
    // breaks off earlier sets nothing at all.
    for (std::size_t k = 0; k < 7; ++k) add(kFont[k], values[k]);
    return;
  }
  if (const PropertyRow *row = property_row(property))
    add(row->name, whole);
}

/* A declaration list (section 5.4.5); nested rules are skipped. */
std::vector<Declaration> declarations(It begin, It end)
{
  std::vector<Declaration> out;
  It it = begin;
  while (it != end) {
    if (it->type == T::Whitespace || it->type == T::Semicolon) {
      ++it;
      continue;
    }
    // The end of this declaration. Whole components are skipped, so a semicolon inside parentheses
    // or a nested block does not count.
    It stop = it;
    while (stop != end && stop->type != T::Semicolon) stop = skip_component(stop, end);
    if (it->type == T::Ident) {
      const std::string name = lower(it->value);
      It v = it + 1;
      skip_ws(v, stop);
      if (v != stop && v->type == T::Colon) {
        ++v;
        // Cut off from the end: first the trailing whitespace, then "!important", which may have
        // whitespace between its two tokens.
        It vend = stop;
        while (vend != v && (vend - 1)->type == T::Whitespace) --vend;
        bool important = false;
        if (vend - v >= 2 && (vend - 1)->type == T::Ident && ieq((vend - 1)->value, "important")) {
          It bang = vend - 2;
          while (bang != v && bang->type == T::Whitespace) --bang;
          if (bang->type == T::Delim && bang->value == "!") {
            important = true;
            // Whitespace in front of the "!" stays in the range; serialise() drops it.
            vend = bang;
          }
        }
        while (v != vend && v->type == T::Whitespace) ++v;
        // An unknown property or an empty value is passed over here, and the declarations around
        // it are still read.
        if (v != vend && (property_row(name) || name == "background" || name == "outline" ||
                          name == "text-decoration" || name == "font"))
          expand(name, v, vend, important, out);
      }
    }
    // Resumes at the semicolon whatever became of this declaration, so an error does not spread to
    // the next one.
    it = stop;
  }
  return out;
}

}  // namespace

std::vector<Token> tokenize(std::string_view css)
{
  return Tokenizer(css).run();
}

// False for an unknown property, the same answer as for one that is not inherited.
bool inherited(std::string_view property)
{
  const PropertyRow *row = property_row(property);
  return row && row->inherited;
}

namespace {

/* Bounds: real sheets have tens of rules of a few tokens. Past them the
 * rest is read and dropped, so that the rules held and the work per cue
 * (every rule against every element) stay small whatever a file holds. */
constexpr std::size_t kMaxRules = 1024;
// Counted on the tokens of one top-level construct, selectors and block together.
// parse_style_sheets() drops a construct that goes past it and reads on after its end.
constexpr std::size_t kMaxRuleTokens = 4096;

/* The rules in @tokens: one top-level construct (or the rest of a sheet). */
void parse_rules(const Tokens &tokens, StyleSheet &out)
{
  {
    const It end = tokens.end();
    It it = tokens.begin();
    while (it != end) {
      // The HTML comment marks "<!--" and "-->" are ignored between rules, as whitespace is.
      if (it->type == T::Whitespace || it->type == T::Cdo || it->type == T::Cdc) {
        ++it;
        continue;
      }
      if (it->type == T::AtKeyword) {   // no at-rule applies to cues: skipped whole
        while (it != end && it->type != T::Semicolon && it->type != T::LeftBrace)
          it = skip_component(it, end);
        // Steps over either the semicolon or the block with everything in it, so the rules inside
        // an "@media" block are not read.
        if (it != end) it = skip_component(it, end);
        continue;
      }
      It prelude_end = it;
      while (prelude_end != end && prelude_end->type != T::LeftBrace)
        prelude_end = skip_component(prelude_end, end);
      if (prelude_end == end)
        break;   // a prelude without a block: dropped (section 5.4.3)
      const It block_end = skip_component(prelude_end, end);
      // Leaves the closing brace out of the body if there is one. A block still open at the end of
      // the sheet keeps its declarations: "::cue{color:red" works as if it had been closed.
      const It body_end = (block_end - 1)->type == T::RightBrace && block_end - 1 != prelude_end
                              ? block_end - 1 : block_end;
      Rule rule;
      bool valid = true;
      // Splits the prelude at commas outside parentheses and brackets. One selector that fails to
      // parse drops the rule with its whole list.
      for (It s = it; s != prelude_end && valid;) {
        It comma = s;
        while (comma != prelude_end && comma->type != T::Comma) comma = skip_component(comma, prelude_end);
        auto sel = parse_selector(s, comma);
        if (sel) rule.selectors.push_back(std::move(*sel));
        else valid = false;
        s = comma == prelude_end ? comma : comma + 1;
        // A comma right before the block leaves an empty last selector, which the loop would
        // otherwise end on without noticing.
        if (comma != prelude_end && s == prelude_end) valid = false;
      }
      if (valid && !rule.selectors.empty()) {
        rule.declarations = declarations(prelude_end + 1, body_end);
        // A rule that ends up with no usable declaration is not stored and does not count towards
        // the limit. The position in out.rules is the source order by which the cascade settles
        // ties.
        if (!rule.declarations.empty() && out.rules.size() < kMaxRules)
          out.rules.push_back(std::move(rule));
      }
      it = block_end;
    }
  }
}

}  // namespace

/* Token by token, one top-level rule at a time: the tokens held are one
 * rule's, never a whole sheet's. */
StyleSheet parse_style_sheets(const std::vector<std::string> &sheets)
{
  StyleSheet out;
  Tokens rule;
  // The sheets share one rule list, so a rule of a later sheet counts as later in the cascade.
  // Tokenizer and bracket stack start afresh for each text: a block left open in one sheet does
  // not swallow the next.
  for (const std::string &text : sheets) {
    Tokenizer tokenizer(text);
    // The closers still expected, as in skip_component(), but kept up token by token so that the
    // end of a rule is known as soon as it is read.
    std::vector<T> stack;
    bool oversized = false;
    // Hands the collected tokens over and starts the next rule. The tokens of an oversized rule
    // are only its tail by now, so they are thrown away.
    auto finish = [&] {
      if (!oversized)
        parse_rules(rule, out);
      rule.clear();
      oversized = false;
    };
    while (!tokenizer.done()) {
      const std::size_t before = rule.size();
      tokenizer.next(rule);
      if (rule.size() == before)
        continue;   // a comment
      const T type = rule.back().type;
      // Skipped before they are stored, so the first token held is the construct's own. The test
      // for an at-rule below looks at that first token.
      if (stack.empty() && before == 0 && (type == T::Whitespace || type == T::Cdo || type == T::Cdc)) {
        rule.clear();
        continue;
      }
      if (opens(type)) {
        stack.push_back(closing(type));
      } else if (!stack.empty() && type == stack.back()) {
        // Only a brace that closes the outermost block ends a rule; the ")" of "::cue(b)" empties
        // the stack too, but the block is still to come.
        stack.pop_back();
        if (stack.empty() && type == T::RightBrace)
          finish();
      } else if (stack.empty() && type == T::Semicolon && rule.front().type == T::AtKeyword) {
        // An at-rule without a block, such as "@import", ends at its semicolon.
        finish();
      }
      // Frees the tokens at once but leaves the stack alone: the brackets are still followed, so
      // that the end of the oversized rule is found and the rule after it is read normally.
      if (rule.size() > kMaxRuleTokens) {
        oversized = true;
        rule.clear();
      }
    }
    // Covers a last rule whose block is never closed; with no tokens left it does nothing.
    finish();
    stack.clear();
  }
  // Last, because the index refers to rules and selectors by their positions.
  out.index();
  return out;
}

// Sorts the cue selectors by what their rightmost compound asks for. An element has to satisfy
// that compound first, so cascaded_declarations() needs to try only the buckets that fit the
// element's name and classes. Each selector goes into exactly one bucket, identified by its rule
// and its place in the rule's list.
void StyleSheet::index()
{
  // Finds the entry for a name or adds it. The reference is good until the list grows again, so it
  // is used at once and not kept.
  auto bucket = [](std::vector<std::pair<std::string, Candidates>> &list, const std::string &key) -> Candidates & {
    for (auto &entry : list)
      if (entry.first == key)
        return entry.second;
    list.emplace_back(key, Candidates());
    return list.back().second;
  };
  for (std::uint32_t r = 0; r < rules.size(); ++r) {
    for (std::uint32_t k = 0; k < rules[r].selectors.size(); ++k) {
      const Selector &sel = rules[r].selectors[k];
      // Region selectors are not indexed; cascaded_region_declarations() goes through the rules
      // itself.
      if (sel.region)
        continue;
      const std::pair<std::uint32_t, std::uint32_t> candidate{r, k};
      // Set once some selector of the sheet uses :past or :future.
      timed = timed || sel.has_time;
      // Names are collected from all compounds, not just the last: a class on an ancestor or
      // sibling can decide a match as well, so the cache key has to include it.
      for (const Compound &compound : sel.compounds)
        for (const SimpleSelector &simple : compound.simple)
          if (simple.kind == SimpleSelector::Kind::Id)
            ids.push_back(simple.name);
          else if (simple.kind == SimpleSelector::Kind::Class)
            classes.push_back(simple.name);
      if (sel.compounds.empty()) {
        // A plain "::cue" has no compounds and matches nothing but the root.
        root_only.push_back(candidate);
        continue;
      }
      const SimpleSelector *key = nullptr;
      for (const SimpleSelector &simple : sel.compounds.back().simple)
        if (simple.kind == SimpleSelector::Kind::Id || simple.kind == SimpleSelector::Kind::Root) {
          // An ID or :root settles it, since both match only the root element. Otherwise the first
          // class or type is the key: "b.x" goes under the type b, ".x" under the class, while
          // "*", "[lang]" and ":past" have no key and are tried on each element.
          key = &simple;
          break;
        } else if (!key && (simple.kind == SimpleSelector::Kind::Class || simple.kind == SimpleSelector::Kind::Type)) {
          key = &simple;
        }
      if (!key)
        any.push_back(candidate);
      else if (key->kind == SimpleSelector::Kind::Id || key->kind == SimpleSelector::Kind::Root)
        root_only.push_back(candidate);
      else
        bucket(key->kind == SimpleSelector::Kind::Type ? by_type : by_class, key->name).push_back(candidate);
    }
  }
  // CascadeCache::lookup() uses a binary search on these lists, which needs them sorted.
  for (auto *names : {&ids, &classes}) {
    std::sort(names->begin(), names->end());
    names->erase(std::unique(names->begin(), names->end()), names->end());
  }
}

// Gives the number of the entry with the element's styles, computing them on first sight. parent
// and previous are numbers this function returned for the element's parent and previous sibling,
// or kNone, so elements have to be looked up parents first and siblings in order.
std::uint32_t
CascadeCache::lookup(const std::shared_ptr<const StyleSheet> &held, const Element &element,
                     std::uint32_t parent, std::uint32_t previous)
{
  const StyleSheet &sheet = *held;
  /* Starts again at a cue's root only: a cue's entries refer to each other. */
  if ((sheet_ != held || entries_.size() >= kEntries) && parent == kNone && previous == kNone) {
    // Holding the sheet is necessary, not just convenient: the entries contain pointers to its
    // declarations. It also keeps its address from being reused, so comparing pointers does tell
    // sheets apart.
    sheet_ = held;
    entries_.clear();
    index_.clear();
  }
  auto named = [](const std::vector<std::string> &names, std::string_view name) {
    return std::binary_search(names.begin(), names.end(), name);
  };
  // The key lists what can influence matching. The two entry numbers sum up the ancestors and
  // earlier siblings, as those entries were found by keys of the same kind. The separators keep
  // neighbouring fields from running together.
  key_.clear();
  key_.append(reinterpret_cast<const char *>(&parent), sizeof parent);
  key_.append(reinterpret_cast<const char *>(&previous), sizeof previous);
  key_.append(element.name).push_back('\x1f');
  std::size_t at = 0;
  // Classes that no selector mentions are left out, so "x loud" and "x" share an entry in a sheet
  // that has no ".loud".
  while (at < element.classes.size()) {
    std::size_t space = element.classes.find(' ', at);
    if (space == std::string_view::npos)
      space = element.classes.size();
    const std::string_view c = element.classes.substr(at, space - at);
    if (named(sheet.classes, c))
      key_.append(c).push_back(' ');
    at = space + 1;
  }
  key_.push_back('\x1f');
  // An ID matches on the root only, as in compound_matches(), so elsewhere it would just split
  // entries that are equal.
  if (!element.parent && named(sheet.ids, element.id))
    key_.append(element.id);
  key_.push_back('\x1f');
  key_.append(element.voice).push_back('\x1f');
  // The flag distinguishes an element that has a lang attribute from one that merely has a
  // language: [lang] asks for the attribute, :lang() does not.
  key_.append(element.lang).push_back(element.has_lang_attribute ? '1' : '0');
  key_.push_back(element.past ? '1' : '0');
  key_.push_back(element.future ? '1' : '0');
  const auto found = index_.find(key_);
  if (found != index_.end())
    return found->second;
  Styles styles;
  styles.own = cascaded_declarations(sheet, element);
  // Inheritance starts from the parent's finished styles, which is why its entry must exist
  // already.
  styles.computed = computed_style(styles.own, parent == kNone ? nullptr : &entries_[parent].computed);
  entries_.push_back(styles);
  const auto entry = static_cast<std::uint32_t>(entries_.size() - 1);
  index_.emplace(key_, entry);
  return entry;
}

// A process-wide store by identifier. The callback that supplies the texts runs only on a miss, so
// one identifier has to stand for the same sheets for as long as it is in use.
std::shared_ptr<const StyleSheet>
cached_style_sheet(std::uint64_t id, const std::function<std::vector<std::string>()> &sheets)
{
  /* A stream has one identifier at a time: a few entries are enough;
   * past them the oldest go. */
  static std::mutex mutex;
  static std::vector<std::pair<std::uint64_t, std::shared_ptr<const StyleSheet>>> cache;
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto &entry : cache)
      if (entry.first == id)
        return entry.second;
  }
  // Parsed without the lock, so lookups on other threads do not wait for it. Two threads that miss
  // on one identifier at the same time both parse and both store; later lookups find the earlier
  // entry first.
  auto parsed = std::make_shared<const StyleSheet>(parse_style_sheets(sheets()));
  std::lock_guard<std::mutex> lock(mutex);
  constexpr std::size_t kEntries = 8;
  // The entry stored first goes, however recently it was used. Whoever still holds that sheet
  // keeps it alive through the shared pointer.
  if (cache.size() == kEntries)
    cache.erase(cache.begin());
  cache.emplace_back(id, parsed);
  return parsed;
}

/* ------------------------------------------------------------------
 * Matching and cascade
 * ---------------------------------------------------------------- */

namespace {

// Compares whole words of a space-separated list: "loud x" contains "loud" but not "lou". An empty
// name would match an empty list, so callers with a free value rule that out first.
bool has_class(std::string_view classes, std::string_view name)
{
  std::size_t at = 0;
  while (at <= classes.size()) {
    std::size_t space = classes.find(' ', at);
    if (space == std::string_view::npos) space = classes.size();
    if (classes.substr(at, space - at) == name)
      return true;
    at = space + 1;
  }
  return false;
}

// Two attributes exist for selectors: voice on a "v" element, and lang on an element that has the
// attribute. Any other name matches nothing, even when only presence is asked for.
bool attribute_matches(const SimpleSelector &s, const Element &e)
{
  std::string_view value;
  if (s.name == "voice" && e.name == "v") value = e.voice;
  else if (s.name == "lang" && e.has_lang_attribute) value = e.lang;
  else return false;
  std::string a(value), b(s.value);
  if (s.ignore_case) {
    a = lower(a);
    b = lower(b);
  }
  switch (s.match) {
    case SimpleSelector::Match::Exists: return true;
    case SimpleSelector::Match::Equals: return a == b;
    // An empty value, or one with a space in it, cannot be a single word of the list.
    case SimpleSelector::Match::Includes: return !b.empty() && b.find(' ') == std::string::npos && has_class(a, b);
    // The value itself or the value followed by a hyphen: "en" matches "en" and "en-US" but not
    // "eng".
    case SimpleSelector::Match::DashMatch: return a == b || (a.size() > b.size() && a.compare(0, b.size(), b) == 0 && a[b.size()] == '-');
    case SimpleSelector::Match::Prefix: return !b.empty() && a.compare(0, b.size(), b) == 0;
    // The sizes are compared first because the unsigned subtraction would wrap around if the value
    // were longer than the attribute.
    case SimpleSelector::Match::Suffix: return !b.empty() && a.size() >= b.size() && a.compare(a.size() - b.size(), b.size(), b) == 0;
    case SimpleSelector::Match::Substring: return !b.empty() && a.find(b) != std::string::npos;
  }
  return false;
}

// All parts must hold; the first that fails decides. Elements without a name never match a type,
// and an ID is looked for on the root alone, which index() relies on when it puts ID selectors
// into root_only.
bool compound_matches(const Compound &c, const Element &e)
{
  for (const SimpleSelector &s : c.simple) {
    switch (s.kind) {
      case SimpleSelector::Kind::Universal: break;
      case SimpleSelector::Kind::Type: if (e.name.empty() || e.name != s.name) return false; break;
      case SimpleSelector::Kind::Class: if (!has_class(e.classes, s.name)) return false; break;
      case SimpleSelector::Kind::Id: if (e.parent || e.id.empty() || e.id != s.name) return false; break;
      case SimpleSelector::Kind::Attribute: if (!attribute_matches(s, e)) return false; break;
      case SimpleSelector::Kind::Past: if (!e.past) return false; break;
      case SimpleSelector::Kind::Future: if (!e.future) return false; break;
      case SimpleSelector::Kind::Root: if (e.parent) return false; break;
      case SimpleSelector::Kind::Lang: {
        // The same prefix rule as DashMatch, ignoring case: ":lang(EN)" matches "en-gb". It reads
        // the element's language whether or not the element has the attribute itself.
        const std::string l = lower(e.lang), r = lower(s.name);
        if (!(l == r || (l.size() > r.size() && l.compare(0, r.size(), r) == 0 && l[r.size()] == '-')))
          return false;
        break;
      }
    }
  }
  return true;
}

/* Right to left, backtracking over ancestors and siblings. */
bool matches_from(const Selector &sel, std::size_t index, const Element &e)
{
  // The combinator stored with a compound says where the one to its left, index - 1, has to be
  // found.
  const Compound &c = sel.compounds[index];
  if (!compound_matches(c, e))
    return false;
  if (index == 0)
    return true;
  switch (c.combinator) {
    case Compound::Combinator::Child:
      return e.parent && matches_from(sel, index - 1, *e.parent);
    // Goes on to farther ancestors when a nearer one fails further left. For "c > b i" and an i
    // inside b inside b inside c, the inner b fails because its parent is not c, and the outer one
    // matches.
    case Compound::Combinator::Descendant:
      for (const Element *p = e.parent; p; p = p->parent)
        if (matches_from(sel, index - 1, *p)) return true;
      return false;
    case Compound::Combinator::NextSibling:
      return e.previous_sibling && matches_from(sel, index - 1, *e.previous_sibling);
    case Compound::Combinator::SubsequentSibling:
      for (const Element *p = e.previous_sibling; p; p = p->previous_sibling)
        if (matches_from(sel, index - 1, *p)) return true;
      return false;
    // Only the first compound has no combinator, and index 0 has returned above.
    case Compound::Combinator::None:
      return false;
  }
  return false;
}

}  // namespace

// The entry point for one selector. Matching starts at the last compound, the one that describes
// the element itself.
bool matches(const Selector &selector, const Element &element)
{
  if (selector.region)
    return false;
  if (selector.compounds.empty())
    return element.parent == nullptr;   // ::cue: the root list of the cue
  return matches_from(selector, selector.compounds.size() - 1, element);
}

// Null both for an unknown property and for one that is not set. The string belongs to the style
// sheet's declaration, so it lasts only as long as the sheet.
const std::string *ComputedStyle::get(std::string_view property) const
{
  const int i = property_index(property);
  return i >= 0 && values[static_cast<std::size_t>(i)] ? &values[static_cast<std::size_t>(i)]->value : nullptr;
}

bool ComputedStyle::empty() const
{
  return std::all_of(values.begin(), values.end(), [](const Declaration *d) { return d == nullptr; });
}

// The element's own declarations after the cascade, before inheritance. The result points into the
// sheet, which must outlive it.
ComputedStyle cascaded_declarations(const StyleSheet &sheet, const Element &element)
{
  struct Winner {
    bool important = false;
    Specificity specificity;
  };
  // How the declaration now standing for each property got there; an entry means something only
  // where out.values is set.
  std::array<Winner, kPropertyCount> winners{};
  ComputedStyle out;
  /* The candidates of the node's buckets, in rule order. */
  static thread_local StyleSheet::Candidates candidates;
  // The list is kept per thread between calls to reuse its memory, so what the last element left
  // has to go first.
  candidates.clear();
  auto add = [&](const StyleSheet::Candidates &c) { candidates.insert(candidates.end(), c.begin(), c.end()); };
  auto add_bucket = [&](const std::vector<std::pair<std::string, StyleSheet::Candidates>> &list, std::string_view key) {
    for (const auto &entry : list)
      if (entry.first == key)
        add(entry.second);
  };
  if (!element.parent)
    add(sheet.root_only);
  add(sheet.any);
  if (!element.name.empty())
    add_bucket(sheet.by_type, element.name);
  if (!sheet.by_class.empty() && !element.classes.empty()) {
    std::size_t at = 0;
    while (at <= element.classes.size()) {
      std::size_t space = element.classes.find(' ', at);
      if (space == std::string_view::npos) space = element.classes.size();
      add_bucket(sheet.by_class, element.classes.substr(at, space - at));
      at = space + 1;
    }
  }
  if (candidates.empty())
    return out;
  // Sorting the pairs restores source order across the buckets, which the tie rule below depends
  // on, and brings the selectors of one rule together. Duplicates come from a class named twice on
  // the element.
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  // Without an increment of its own: the inner loop moves c past all candidates of the current
  // rule.
  for (std::size_t c = 0; c < candidates.size();) {
    const Rule &rule = sheet.rules[candidates[c].first];
    const Selector *best = nullptr;
    for (const std::uint32_t r = candidates[c].first; c < candidates.size() && candidates[c].first == r; ++c) {
      const Selector &sel = rule.selectors[candidates[c].second];
      // A rule applies once, with the highest specificity among its matching selectors.
      if (matches(sel, element) && (!best || best->specificity < sel.specificity))
        best = &sel;
    }
    if (!best)
      continue;
    for (const Declaration &d : rule.declarations) {
      const auto i = static_cast<std::size_t>(d.index);
      if (best->has_time && !kProperties[i].time_allowed)
        continue;
      /* Later declarations come later in order: they win ties. */
      const Winner &o = winners[i];
      // Importance decides first, then specificity, then order. After "::cue(b.x){color:red}", a
      // later "::cue(b){color:blue}" loses on an element that matches both, because it is less
      // specific; with !important it wins.
      const bool wins = !out.values[i] ||
                        (d.important != o.important ? d.important : !(best->specificity < o.specificity));
      if (wins) {
        out.values[i] = &d;
        winners[i] = Winner{d.important, best->specificity};
      }
    }
  }
  return out;
}

// The same cascade for a region. There are few such selectors and no index, so each rule is
// examined. "::cue-region" applies to any region, "::cue-region(#id)" to the one with that
// identifier, and the latter is the more specific.
ComputedStyle cascaded_region_declarations(const StyleSheet &sheet, std::string_view region_id)
{
  std::array<std::pair<bool, Specificity>, kPropertyCount> winners{};   // important, specificity
  ComputedStyle out;
  for (const Rule &rule : sheet.rules) {
    const Selector *best = nullptr;
    for (const Selector &sel : rule.selectors)
      if (sel.region && (sel.compounds.empty() || sel.compounds[0].simple[0].name == region_id) &&
          (!best || best->specificity < sel.specificity))
        best = &sel;
    if (!best)
      continue;
    // No test for time_allowed is needed: a region selector consists of at most an ID and so never
    // has :past or :future.
    for (const Declaration &d : rule.declarations) {
      const auto i = static_cast<std::size_t>(d.index);
      const bool wins = !out.values[i] || (d.important != winners[i].first
                                               ? d.important
                                               : !(best->specificity < winners[i].second));
      if (wins) {
        out.values[i] = &d;
        winners[i] = {d.important, best->specificity};
      }
    }
  }
  return out;
}

// Resolves the global keywords and inheritance; null in the result means the initial value. With
// red on the parent, an element without a colour gets red, while a missing background-color stays
// null. "unset" acts as "inherit" for color and as "initial" for opacity. Without a parent,
// inheriting gives null.
ComputedStyle computed_style(const ComputedStyle &own, const ComputedStyle *parent)
{
  ComputedStyle out;
  for (std::size_t i = 0; i < kPropertyCount; ++i) {
    const Declaration *d = own.values[i];
    const Declaration *from_parent = parent ? parent->values[i] : nullptr;
    const bool inherits = kProperties[i].inherited;
    if (d && (ieq(d->value, "inherit") || (ieq(d->value, "unset") && inherits)))
      d = from_parent;
    else if (d && (ieq(d->value, "initial") || ieq(d->value, "unset") || ieq(d->value, "revert")))
      d = nullptr;
    else if (!d && inherits)
      d = from_parent;
    out.values[i] = d;
  }
  return out;
}

// The two steps for a single element; CascadeCache::lookup() calls them separately because it
// stores both results.
ComputedStyle cascade(const StyleSheet &sheet, const Element &element, const ComputedStyle *parent)
{
  return computed_style(cascaded_declarations(sheet, element), parent);
}

/* ------------------------------------------------------------------
 * Values
 * ---------------------------------------------------------------- */

namespace {

/* CSS Color 4 section 6.1, the named colours. */
struct NamedColor { const char *name; std::uint32_t rgb; };
// Names in lower case, searched from the start, with red in the high byte and no alpha:
// parse_color() adds the opaque alpha. "transparent" is not here since its alpha is zero.
constexpr NamedColor kNamedColors[] = {
  {"aliceblue", 0xf0f8ff}, {"antiquewhite", 0xfaebd7}, {"aqua", 0x00ffff}, {"aquamarine", 0x7fffd4},
  {"azure", 0xf0ffff}, {"beige", 0xf5f5dc}, {"bisque", 0xffe4c4}, {"black", 0x000000},
  {"blanchedalmond", 0xffebcd}, {"blue", 0x0000ff}, {"blueviolet", 0x8a2be2}, {"brown", 0xa52a2a},
  {"burlywood", 0xdeb887}, {"cadetblue", 0x5f9ea0}, {"chartreuse", 0x7fff00}, {"chocolate", 0xd2691e},
  {"coral", 0xff7f50}, {"cornflowerblue", 0x6495ed}, {"cornsilk", 0xfff8dc}, {"crimson", 0xdc143c},
  {"cyan", 0x00ffff}, {"darkblue", 0x00008b}, {"darkcyan", 0x008b8b}, {"darkgoldenrod", 0xb8860b},
  {"darkgray", 0xa9a9a9}, {"darkgreen", 0x006400}, {"darkgrey", 0xa9a9a9}, {"darkkhaki", 0xbdb76b},
  {"darkmagenta", 0x8b008b}, {"darkolivegreen", 0x556b2f}, {"darkorange", 0xff8c00}, {"darkorchid", 0x9932cc},
  {"darkred", 0x8b0000}, {"darksalmon", 0xe9967a}, {"darkseagreen", 0x8fbc8f}, {"darkslateblue", 0x483d8b},
  {"darkslategray", 0x2f4f4f}, {"darkslategrey", 0x2f4f4f}, {"darkturquoise", 0x00ced1}, {"darkviolet", 0x9400d3},
  {"deeppink", 0xff1493}, {"deepskyblue", 0x00bfff}, {"dimgray", 0x696969}, {"dimgrey", 0x696969},
  {"dodgerblue", 0x1e90ff}, {"firebrick", 0xb22222}, {"floralwhite", 0xfffaf0}, {"forestgreen", 0x228b22},
  {"fuchsia", 0xff00ff}, {"gainsboro", 0xdcdcdc}, {"ghostwhite", 0xf8f8ff}, {"gold", 0xffd700},
  {"goldenrod", 0xdaa520}, {"gray", 0x808080}, {"green", 0x008000}, {"greenyellow", 0xadff2f},
  {"grey", 0x808080}, {"honeydew", 0xf0fff0}, {"hotpink", 0xff69b4}, {"indianred", 0xcd5c5c},
  {"indigo", 0x4b0082}, {"ivory", 0xfffff0}, {"khaki", 0xf0e68c}, {"lavender", 0xe6e6fa},
  {"lavenderblush", 0xfff0f5}, {"lawngreen", 0x7cfc00}, {"lemonchiffon", 0xfffacd}, {"lightblue", 0xadd8e6},
  {"lightcoral", 0xf08080}, {"lightcyan", 0xe0ffff}, {"lightgoldenrodyellow", 0xfafad2}, {"lightgray", 0xd3d3d3},
  {"lightgreen", 0x90ee90}, {"lightgrey", 0xd3d3d3}, {"lightpink", 0xffb6c1}, {"lightsalmon", 0xffa07a},
  {"lightseagreen", 0x20b2aa}, {"lightskyblue", 0x87cefa}, {"lightslategray", 0x778899}, {"lightslategrey", 0x778899},
  {"lightsteelblue", 0xb0c4de}, {"lightyellow", 0xffffe0}, {"lime", 0x00ff00}, {"limegreen", 0x32cd32},
  {"linen", 0xfaf0e6}, {"magenta", 0xff00ff}, {"maroon", 0x800000}, {"mediumaquamarine", 0x66cdaa},
  {"mediumblue", 0x0000cd}, {"mediumorchid", 0xba55d3}, {"mediumpurple", 0x9370db}, {"mediumseagreen", 0x3cb371},
  {"mediumslateblue", 0x7b68ee}, {"mediumspringgreen", 0x00fa9a}, {"mediumturquoise", 0x48d1cc}, {"mediumvioletred", 0xc71585},
  {"midnightblue", 0x191970}, {"mintcream", 0xf5fffa}, {"mistyrose", 0xffe4e1}, {"moccasin", 0xffe4b5},
  {"navajowhite", 0xffdead}, {"navy", 0x000080}, {"oldlace", 0xfdf5e6}, {"olive", 0x808000},
  {"olivedrab", 0x6b8e23}, {"orange", 0xffa500}, {"orangered", 0xff4500}, {"orchid", 0xda70d6},
  {"palegoldenrod", 0xeee8aa}, {"palegreen", 0x98fb98}, {"paleturquoise", 0xafeeee}, {"palevioletred", 0xdb7093},
  {"papayawhip", 0xffefd5}, {"peachpuff", 0xffdab9}, {"peru", 0xcd853f}, {"pink", 0xffc0cb},
  {"plum", 0xdda0dd}, {"powderblue", 0xb0e0e6}, {"purple", 0x800080}, {"rebeccapurple", 0x663399},
  {"red", 0xff0000}, {"rosybrown", 0xbc8f8f}, {"royalblue", 0x4169e1}, {"saddlebrown", 0x8b4513},
  {"salmon", 0xfa8072}, {"sandybrown", 0xf4a460}, {"seagreen", 0x2e8b57}, {"seashell", 0xfff5ee},
  {"sienna", 0xa0522d}, {"silver", 0xc0c0c0}, {"skyblue", 0x87ceeb}, {"slateblue", 0x6a5acd},
  {"slategray", 0x708090}, {"slategrey", 0x708090}, {"snow", 0xfffafa}, {"springgreen", 0x00ff7f},
  {"steelblue", 0x4682b4}, {"tan", 0xd2b48c}, {"teal", 0x008080}, {"thistle", 0xd8bfd8},
  {"tomato", 0xff6347}, {"turquoise", 0x40e0d0}, {"violet", 0xee82ee}, {"wheat", 0xf5deb3},
  {"white", 0xffffff}, {"whitesmoke", 0xf5f5f5}, {"yellow", 0xffff00}, {"yellowgreen", 0x9acd32},
};

// The negated test also sends NaN to 0. Both bounds are checked before rounding, so lround() never
// sees a value out of range. 127.5 becomes 128.
std::uint32_t clamp_byte(double v)
{
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return static_cast<std::uint32_t>(std::lround(v));
}

// h is a fraction of a full turn. Callers pass a hue shifted by up to a third, so one correction
// either way brings it back into range. m1 and m2 are the lowest and highest value a channel can
// take; for pure red they are 0 and 1.
double hue_to_rgb(double m1, double m2, double h)
{
  if (h < 0) h += 1;
  if (h > 1) h -= 1;
  if (h * 6 < 1) return m1 + (m2 - m1) * h * 6;
  if (h * 2 < 1) return m2;
  if (h * 3 < 2) return m1 + (m2 - m1) * (2.0 / 3 - h) * 6;
  return m1;
}

}  // namespace

// The result is 0xAARRGGBB, not premultiplied. Nothing is returned for invalid text, nor for
// "currentcolor" and the global keywords, which callers handle by their text.
std::optional<std::uint32_t> parse_color(std::string_view value)
{
  const Tokens tokens = tokenize(value);
  It it = tokens.begin(), end = tokens.end();
  skip_ws(it, end);
  while (end != it && (end - 1)->type == T::Whitespace) --end;
  if (it == end)
    return std::nullopt;
  if (it + 1 == end && it->type == T::Ident) {
    const std::string l = lower(it->value);
    // Zero is a valid colour here and differs from the empty result.
    if (l == "transparent") return 0x00000000u;
    for (const NamedColor &c : kNamedColors)
      if (l == c.name) return 0xff000000u | c.rgb;
    return std::nullopt;
  }
  if (it + 1 == end && it->type == T::Hash) {
    const std::string &h = it->value;
    // A Hash token may hold any name, such as "#ghost". Checking first matters because stoul()
    // throws when it finds no digit and stops early at a wrong one.
    if (!std::all_of(h.begin(), h.end(), [](unsigned char c) { return std::isxdigit(c); }))
      return std::nullopt;
    auto digit = [](char c) { return static_cast<std::uint32_t>(std::stoul(std::string(1, c), nullptr, 16)); };
    std::uint32_t r, g, b, a = 255;
    if (h.size() == 3 || h.size() == 4) {
      // Multiplying by 17 doubles a hex digit, f to ff: "#f80" gives 255, 136 and 0.
      r = digit(h[0]) * 17; g = digit(h[1]) * 17; b = digit(h[2]) * 17;
      if (h.size() == 4) a = digit(h[3]) * 17;
    } else if (h.size() == 6 || h.size() == 8) {
      // CSS writes alpha last and the result has it first, so "#11223380" becomes 0x80112233.
      const std::uint32_t v = static_cast<std::uint32_t>(std::stoul(h, nullptr, 16));
      if (h.size() == 6) { r = v >> 16 & 0xff; g = v >> 8 & 0xff; b = v & 0xff; }
      else { r = v >> 24; g = v >> 16 & 0xff; b = v >> 8 & 0xff; a = v & 0xff; }
    } else {
      return std::nullopt;
    }
    return a << 24 | r << 16 | g << 8 | b;
  }
  // The function has to be the whole value: in "rgb(1, 2, 3) x" it ends before the last token.
  if (it->type != T::Function || (end - 1)->type != T::RightParen || skip_component(it, end) != end)
    return std::nullopt;
  const std::string fn = lower(it->value);
  const bool rgb = fn == "rgb" || fn == "rgba", hsl = fn == "hsl" || fn == "hsla";
  if (!rgb && !hsl)
    return std::nullopt;
  /* Arguments: three numbers (commas or spaces), then an optional alpha
   * after a comma or "/". Legacy comma form and modern form alike. */
  std::vector<const Token *> args;
  // Both are noted because the comma form and the slash form may not be mixed.
  bool commas = false, slash = false;
  for (It a = it + 1; a != end - 1; ++a) {
    if (a->type == T::Whitespace) continue;
    if (a->type == T::Comma) { commas = true; continue; }
    if (a->type == T::Delim && a->value == "/") { if (args.size() != 3) return std::nullopt; slash = true; continue; }
    // A number with a unit is accepted only as the first argument of hsl(), the hue. "none" is
    // taken as a component and counts as zero.
    if (a->type != T::Number && a->type != T::Percentage && !(a->type == T::Dimension && hsl && args.empty()) &&
        !(a->type == T::Ident && ieq(a->value, "none")))
      return std::nullopt;
    args.push_back(&*a);
  }
  if (commas && slash)
    return std::nullopt;
  if (args.size() != 3 && args.size() != 4)
    return std::nullopt;
  auto num = [](const Token *t) { return t->type == T::Ident ? 0.0 : t->number; };
  double alpha = 1.0;
  if (args.size() == 4)
    alpha = args[3]->type == T::Percentage ? num(args[3]) / 100 : num(args[3]);
  // "50%" and "0.5" both arrive here as 0.5, which ends as the byte 128: "rgb(255 0 0 / 50%)"
  // gives 0x80ff0000.
  alpha = std::clamp(std::isfinite(alpha) ? alpha : 0.0, 0.0, 1.0);
  double r, g, b;
  if (rgb) {
    // 100% stands for 255, hence the factor; clamp_byte() takes care of rounding and excess.
    auto channel = [&](const Token *t) { return t->type == T::Percentage ? num(t) * 2.55 : num(t); };
    r = channel(args[0]); g = channel(args[1]); b = channel(args[2]);
  } else {
    double h = num(args[0]);
    // The hue is brought to degrees; a plain number is in degrees already, and an unknown unit
    // makes the colour invalid.
    if (args[0]->type == T::Dimension) {
      const std::string unit = lower(args[0]->value);
      if (unit == "rad") h = h * 180 / M_PI;
      else if (unit == "grad") h = h * 0.9;
      else if (unit == "turn") h = h * 360;
      else if (unit != "deg") return std::nullopt;
    }
    if (!std::isfinite(h)) h = 0;
    // The first fmod() keeps the sign, so a full turn is added and the remainder taken again: -90
    // becomes 270 and then 0.75 of a turn.
    h = std::fmod(std::fmod(h, 360.0) + 360.0, 360.0) / 360.0;
    const double s = std::clamp(num(args[1]) / 100, 0.0, 1.0), l = std::clamp(num(args[2]) / 100, 0.0, 1.0);
    const double m2 = l <= 0.5 ? l * (s + 1) : l + s - l * s, m1 = l * 2 - m2;
    // Red, green and blue read the same curve a third of a turn apart.
    r = hue_to_rgb(m1, m2, h + 1.0 / 3) * 255;
    g = hue_to_rgb(m1, m2, h) * 255;
    b = hue_to_rgb(m1, m2, h - 1.0 / 3) * 255;
  }
  return clamp_byte(alpha * 255) << 24 | clamp_byte(r) << 16 | clamp_byte(g) << 8 | clamp_byte(b);
}

// Keywords and numbers from 1 to 1000 on one scale. A number must be the sole token, so
// surrounding whitespace is not accepted; the values of declarations come trimmed from
// serialise().
std::optional<int> parse_font_weight(std::string_view value)
{
  const std::string l = lower(value);
  if (l == "normal") return 400;
  if (l == "bold") return 700;
  if (l == "bolder") return 700;    // against the normal weight a cue inherits
  if (l == "lighter") return 100;
  const Tokens t = tokenize(value);
  if (t.size() == 1 && t[0].type == T::Number && t[0].number >= 1 && t[0].number <= 1000)
    return static_cast<int>(std::lround(t[0].number));
  return std::nullopt;
}

// The codes are 0 for normal, 1 for oblique and 2 for italic. "oblique" may be followed by an
// angle, which is not kept.
std::optional<int> parse_font_style(std::string_view value)
{
  const std::string l = lower(value);
  if (l == "normal") return 0;
  if (l == "oblique" || l.rfind("oblique ", 0) == 0) return 1;
  if (l == "italic") return 2;
  return std::nullopt;
}

// Sizes are in hundredths of the viewport height, as the vh branch shows by returning its number
// unchanged. With a parent of 5, "1.5em" and "150%" both give 7.5, and "xx-small" gives 5 * 3/5 =
// 3 whatever the parent.
std::optional<double> parse_font_size(std::string_view value, double parent_size)
{
  /* Absolute keywords: CSS Fonts 4's scale around medium, medium being
   * the cue's default size. */
  static const struct { const char *name; double factor; } kKeywords[] = {
    {"xx-small", 3.0 / 5}, {"x-small", 3.0 / 4}, {"small", 8.0 / 9}, {"medium", 1.0},
    {"large", 6.0 / 5}, {"x-large", 3.0 / 2}, {"xx-large", 2.0}, {"xxx-large", 3.0},
    {"smaller", 0}, {"larger", 0},
  };
  const std::string l = lower(value);
  for (const auto &k : kKeywords)
    if (l == k.name) {
      // These two depend on the parent, so they return before the factor is used; their 0 in the
      // table is never applied.
      if (l == "smaller") return parent_size / 1.2;
      if (l == "larger") return parent_size * 1.2;
      return 5.0 * k.factor;
    }
  const Tokens t = tokenize(value);
  // Rejects an empty value, several tokens and negative numbers. A token that is not numeric has
  // the number 0 and passes, to be refused by its type below.
  if (t.size() != 1 || !(t[0].number >= 0) || !std::isfinite(t[0].number))
    return std::nullopt;
  if (t[0].type == T::Percentage)
    return parent_size * t[0].number / 100;
  // Zero is the one number allowed without a unit.
  if (t[0].type != T::Dimension)
    return t[0].type == T::Number && t[0].number == 0 ? std::optional<double>(0.0) : std::nullopt;
  const std::string unit = lower(t[0].value);
  if (unit == "em") return parent_size * t[0].number;
  if (unit == "vh") return t[0].number;
  return std::nullopt;   // px, pt, vw ...: relative to a viewport the attributes do not know
}

}  // namespace webvtt::css
