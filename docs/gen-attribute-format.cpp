/* Writes the "Attribute format" page of the API reference from the
 * library's own kind descriptions: this file is compiled together with
 * src/gstsubattributes.cpp (included below), so the page lists exactly the
 * names, fields, order and types that the builders write and the readers
 * take. Built and run at build time; never installed.
 *
 * Usage: gen-attribute-format OUTPUT.md */

#include "gstsubattributes.cpp"

#include <fstream>
#include <iostream>

namespace {

// Ties a GType to its two spellings, so the field table and the text example in main() take their
// type names from the same row.
struct TypeNames {
  GType gtype;
  const char *macro;      // as C code names it
  const char *text_form;  // as gst_structure_to_string() writes it
};

// Needs a row for every GType that a FieldType can map to. A missing row compiles; it shows only
// when the generator runs and names_of() finds no match.
const TypeNames kTypeNames[] = {
  {G_TYPE_FLOAT, "G_TYPE_FLOAT", "float"},
  {G_TYPE_INT, "G_TYPE_INT", "int"},
  {G_TYPE_UINT, "G_TYPE_UINT", "uint"},
  {G_TYPE_STRING, "G_TYPE_STRING", "string"},
};

const TypeNames &
names_of (FieldType type)
{
  // The visitor passes a traits object only for its type; the GType is read from that type's
  // static member. The mapping from FieldType to GType thus stays in the library source, with no
  // second copy here.
  GType gtype = visit_field_type (type, [] (auto traits) {
    return decltype (traits)::gtype;
  });
  for (const TypeNames &names : kTypeNames)
    if (names.gtype == gtype)
      return names;
  // Reached when no row matches: the run dies here instead of writing a page with a wrong type
  // name.
  std::abort ();
}

const char *
c_type_of (FieldType type)
{
  // String leaves the switch for the final return, as would any value without a case. A new
  // numeric FieldType therefore needs its own case, or the page would give its C type as a string.
  switch (type) {
    case FieldType::Float: return "gfloat";
    case FieldType::Int: return "gint";
    case FieldType::UInt: return "guint";
    case FieldType::String: break;
  }
  return "const gchar *";
}

// Raw string, copied to the page as it stands, starting with the "Title:" line. The text must not
// contain a closing parenthesis directly followed by a double quote, which would end the literal.
// This prose is written by hand, so a change in reader behaviour has to be carried over here.
const char kIntroduction[] = R"(Title: Attribute format

# Attribute format

What producers and consumers exchange, for code that does not link
`libgstsubattributes-1.0` (a Rust element, an application that reads
`GstStructure`s itself, a file written in GStreamer's structure text
form). This page is generated from the library's own description of its
kinds, so it lists exactly what the builders write and the readers take.

## The envelope

- Every attribute is a `GstStructure`. Its **name** says its kind; the
  names are exchanged byte for byte (`shotcut`, and the WebVTT field
  `positon`, included). The name `sub-attri/unknown` is recognised as
  kind 12 by `gst_sub_attributes_get_attri_type()` but never built.
- Its **fields** are the kind's, in the order listed below, each with
  exactly the type listed. Builders always write all of them.
- **"sibling"** (`GST_TYPE_STRUCTURE`, optional, after the kind's
  fields) holds a deep copy of an earlier attribute of the same name;
  that copy may hold its own "sibling". The outermost attribute is the
  newest; following "sibling" visits the chain newest first. Freeing the
  outermost frees the chain.
- Other fields (for example the `webvtt-…` fields of the WebVTT mapping)
  may follow; the readers ignore them.

## What a reader does

- A structure whose name is not the reader's kind is refused: no output
  is written, the reader returns `NULL` and logs the kind's "wrong kind"
  message at ERROR (listed per kind; some kinds also print it on
  standard output).
- A **missing field** leaves the caller's output as the caller set it.
- A field with **another type** than listed (a double where the kind
  has a float, as `gst_structure_from_string()` yields for an untyped
  number such as `x-pos=1.5`; a string where it has an integer) counts
  as missing. Write the types explicitly in text form: `x-pos=(float)1.5`.
- "sibling" is returned when it holds a structure of the same name (the
  library logs at DEBUG and prints "we got a valid sibling!" on standard
  output); a structure of another name gives `NULL` with the ERROR and
  standard-output line "error: we got an invalid sibling!"; a "sibling"
  that holds no structure, or none at all, gives `NULL` silently.
- Texts are UTF-8; GStreamer drops any other string.

## Kinds
)";

}  // namespace

int
main (int argc, char **argv)
{
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " OUTPUT.md\n";
    return 2;
  }
  // Truncates an existing file. A failed open is not reported here: it sets the stream's error
  // state, later writes do nothing, and the flush at the end returns the failure.
  std::ofstream out (argv[1]);
  out << kIntroduction;
  // Sections follow the order of kKinds; the name is looked up by the kind's type, not by i, so
  // the two arrays need not share an order.
  for (std::size_t i = 0; i < kKindCount; ++i) {
    const Kind &kind = *kKinds[i];
    const char *name = type_table[kind.type].name;
    out << "\n### " << name << "\n\n"
        << "`GstSubAttriType` value " << static_cast<int> (kind.type) << ".\n\n"
        << "| Order | Field | GType | C type |\n|---|---|---|---|\n";
    // Grows by one entry per field in the loop below: a float "a" and a string "b" append `,
    // a=(float)0, b=(string)"…"` to the name.
    std::string example = name;
    for (std::size_t f = 0; f < kind.fields.count; ++f) {
      const Field &field = kind.fields.items[f];
      const TypeNames &names = names_of (field.type);
      out << "| " << f + 1 << " | \"" << field.name << "\" | `" << names.macro << "` | `"
          << c_type_of (field.type) << "` |\n";
      example += std::string (", ") + field.name + "=(" + names.text_form + ")"
          + (field.type == FieldType::String ? "\"…\"" : "0");
    }
    // "sibling" is numbered after the last field: with four fields, numbered 1 to 4, it gets 5.
    out << "| " << kind.fields.count + 1
        << " | \"sibling\" (optional) | `GST_TYPE_STRUCTURE` | `GstStructure *` |\n\n"
        << "Text form: `" << example << ";`\n\n"
        << "Wrong kind: ERROR \"" << kind.reader.wrong_kind << "\""
        << (kind.reader.wrong_kind_on_stdout ? ", also printed on standard output.\n"
                                             : ", nothing on standard output.\n");
  }
  // Stream errors persist, so this one check covers the open and every write. The explicit flush
  // matters because an error while the destructor writes out the buffer would go unnoticed.
  if (!out.flush ()) {
    std::cerr << "cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
