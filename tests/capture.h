/* Test fixture that captures every diagnostic the library can emit:
 * GStreamer debug log lines, GLib messages (criticals from preconditions)
 * and g_print() output. Installing a Capture replaces the handlers for
 * its lifetime; Captures nest (only the innermost one records, and the
 * outer one records again once it is gone), and the library may emit from
 * several threads at once while one is installed. */

#pragma once

#include <gst/gst.h>

#include <atomic>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

struct LogLine
{
  GstDebugLevel level;
  std::string text;
  std::string category = "default";
  bool has_object = false;

  bool operator== (const LogLine &o) const
  {
    return level == o.level && text == o.text && category == o.category
        && has_object == o.has_object;
  }
};

inline void
PrintTo (const LogLine &line, std::ostream *os)
{
  *os << "{" << gst_debug_level_get_name (line.level) << ", \"" << line.text
      << "\", " << line.category << (line.has_object ? ", object}" : "}");
}

struct GlibMessage
{
  std::string domain;           /* empty for no domain */
  GLogLevelFlags level;
  std::string text;

  bool operator== (const GlibMessage &o) const
  {
    return domain == o.domain && level == o.level && text == o.text;
  }
};

inline void
PrintTo (const GlibMessage &m, std::ostream *os)
{
  *os << "{domain \"" << m.domain << "\", level " << m.level << ", \""
      << m.text << "\"}";
}

/* A critical as g_return_val_if_fail() prints it from C, no log domain. */
inline GlibMessage
precondition (const std::string &function, const std::string &expression)
{
  return {"", G_LOG_LEVEL_CRITICAL,
      function + ": assertion '" + expression + "' failed"};
}

class Capture
{
public:
  explicit Capture (GstDebugLevel threshold = GST_LEVEL_DEBUG)
  {
    saved_threshold_ = gst_debug_category_get_threshold (GST_CAT_DEFAULT);
    gst_debug_category_set_threshold (GST_CAT_DEFAULT, threshold);
    gst_debug_add_log_function (on_log, this, nullptr);
    outer_ = current ().exchange (this);
    saved_log_handler_ = g_log_set_default_handler (on_glib, nullptr);
    saved_print_handler_ = g_set_print_handler (on_print);
  }

  ~Capture ()
  {
    current () = outer_;
    g_set_print_handler (saved_print_handler_);
    g_log_set_default_handler (saved_log_handler_, nullptr);
    gst_debug_remove_log_function_by_data (this);
    gst_debug_category_set_threshold (GST_CAT_DEFAULT, saved_threshold_);
  }

  Capture (const Capture &) = delete;
  Capture &operator= (const Capture &) = delete;

  std::vector<LogLine> logs () const
  {
    std::lock_guard<std::mutex> lock (mutex_);
    return logs_;
  }

  std::vector<GlibMessage> messages () const
  {
    std::lock_guard<std::mutex> lock (mutex_);
    return messages_;
  }

  std::string printed () const
  {
    std::lock_guard<std::mutex> lock (mutex_);
    return printed_;
  }

  void clear ()
  {
    std::lock_guard<std::mutex> lock (mutex_);
    logs_.clear ();
    messages_.clear ();
    printed_.clear ();
  }

private:
  /* The innermost Capture: the one that records. */
  static std::atomic<Capture *> &current ()
  {
    static std::atomic<Capture *> capture {nullptr};
    return capture;
  }

  static void on_log (GstDebugCategory *category, GstDebugLevel level,
      const gchar *, const gchar *, gint, GObject *object,
      GstDebugMessage *message, gpointer user_data)
  {
    auto *self = static_cast<Capture *> (user_data);
    if (current () != self)
      return;
    std::lock_guard<std::mutex> lock (self->mutex_);
    self->logs_.push_back ({level, gst_debug_message_get (message),
        gst_debug_category_get_name (category), object != nullptr});
  }

  static void on_glib (const gchar *domain, GLogLevelFlags level,
      const gchar *text, gpointer)
  {
    Capture *self = current ();
    if (self == nullptr)
      return;
    std::lock_guard<std::mutex> lock (self->mutex_);
    self->messages_.push_back ({domain ? domain : "",
        (GLogLevelFlags) (level & G_LOG_LEVEL_MASK), text});
  }

  static void on_print (const gchar *text)
  {
    Capture *self = current ();
    if (self == nullptr)
      return;
    std::lock_guard<std::mutex> lock (self->mutex_);
    self->printed_ += text;
  }

  mutable std::mutex mutex_;
  std::vector<LogLine> logs_;
  std::vector<GlibMessage> messages_;
  std::string printed_;
  Capture *outer_;
  GstDebugLevel saved_threshold_;
  GLogFunc saved_log_handler_;
  GPrintFunc saved_print_handler_;
};
