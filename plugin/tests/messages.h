/* Records every GLib message (warnings and criticals included) for the
 * lifetime of a MessageCapture, from any thread. */
#pragma once

#include <glib.h>

#include <mutex>
#include <string>
#include <vector>

/* Replaces GLib's default log handler while an instance lives and stores each message that reaches
   it as "domain: text", except those at debug or info level. The handler and messages () share one
   list under a mutex, and callers get a copy, so other threads may go on logging while a test
   reads it. */
class MessageCapture {
 public:
  MessageCapture() { saved_ = g_log_set_default_handler(on_message, this); }
  ~MessageCapture() { g_log_set_default_handler(saved_, nullptr); }
  MessageCapture(const MessageCapture &) = delete;
  MessageCapture &operator=(const MessageCapture &) = delete;

  std::vector<std::string> messages() {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

 private:
  static void on_message(const gchar *domain, GLogLevelFlags level, const gchar *text, gpointer data) {
    if (level & (G_LOG_LEVEL_DEBUG | G_LOG_LEVEL_INFO)) return;
    auto *self = static_cast<MessageCapture *>(data);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->messages_.push_back(std::string(domain ? domain : "") + ": " + text);
  }
  GLogFunc saved_;
  std::mutex mutex_;
  std::vector<std::string> messages_;
};
