#include "webvtt-parser.h"

namespace webvtt {

struct Parser::State {
  Handler handler;
};

Node parse_cue_text(std::string_view) { return Node{}; }

Parser::Parser(Handler handler) : state_(std::make_unique<State>()) { state_->handler = std::move(handler); }
Parser::~Parser() = default;
void Parser::feed(const char *, std::size_t) {}
void Parser::finish() {}
void Parser::reset() {}
bool Parser::signature_ok() const { return true; }
bool Parser::signature_seen() const { return false; }

}  // namespace webvtt
